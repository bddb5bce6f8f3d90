// Up to four controlled state-variable filters that would run one after another (consecutive
// filters of a chain, or those of two paired chains in turn) in one frame loop, each a group of
// four frames behind the one before, so that their recursions (each bound by its own chain of
// dependent operations) overlap.
//
// Why this gives the bits of the filters run one after the other: a filter's work on frame n
// reads and writes index n of its buses only, and its state. In the joint loop every index is
// still worked on by each filter entirely before the next reaches it, and each filter still works
// through its own frames in order; what the lag moves past each other is work on different
// indexes, which touches different memory as long as any two buses of two filters are either
// the same bus or lie wholly apart. So every bus sees the same reads and the same final writes,
// whether a later filter reads an earlier one's outputs, writes an earlier one's input or control
// bus, or writes a bus an earlier one writes too. Where the buses overlap otherwise, or a filter
// would not filter (switched off, disabled, a bus unbound), the loop takes the filters before it
// (the first alone, where it is the second).
#include <array>
#include <cstdint>
#include <utility>

#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/blocks/filters/controlled_svf_steps.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr std::uint32_t kGroup = 4;
constexpr std::uint32_t kMaxLagged = 4;

// The filters' pair loop: its address is what PairLoop answers.
constexpr char kSvfPairLoop = 0;

// True when a and b are the same bus or their first `frames` samples do not meet.
bool SameOrApart(const float* a, const float* b, std::uint32_t frames) {
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t span = static_cast<std::uintptr_t>(frames) * sizeof(float);
    return pa == pb || pa + span <= pb || pb + span <= pa;
}

// The two outputs of a filter on buses of their own.
bool OutputsApart(const KzBlock& filter, std::uint32_t frames) {
    return filter.out[0] != filter.out[1] && SameOrApart(filter.out[0], filter.out[1], frames);
}

// Every pair of buses, one from each filter, of which at least one is written: the same bus or
// apart. (Inputs 0 and 1 are read, outputs 0 and 1 written.)
bool BusesAllowLag(const KzBlock& first, const KzBlock& second, std::uint32_t frames) {
    const float* const a[] = {first.in[0], first.in[1], first.out[0], first.out[1]};
    const float* const b[] = {second.in[0], second.in[1], second.out[0], second.out[1]};
    for (std::uint32_t i = 0; i < 4; ++i) {
        for (std::uint32_t j = 0; j < 4; ++j) {
            if ((i >= 2 || j >= 2) && !SameOrApart(a[i], b[j], frames)) {
                return false;
            }
        }
    }
    return true;
}

// The least lag of a later filter behind an earlier one (whose lag is `earlier`, buses as
// BusesAllowLag allows): a group behind where it reads or writes a bus the earlier one writes
// (it must see, or come after, the earlier one's final writes there); beside it where it only
// writes a bus the earlier one reads (a step reads every group before it writes one, and the
// later filter must not write a group before the earlier one has read it); any lag otherwise.
std::uint32_t Lag(const KzBlock& first, const KzBlock& second, std::uint32_t earlier) {
    const float* const a[] = {first.in[0], first.in[1], first.out[0], first.out[1]};
    const float* const b[] = {second.in[0], second.in[1], second.out[0], second.out[1]};
    std::uint32_t need = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        for (std::uint32_t j = 0; j < 4; ++j) {
            if (a[i] != b[j]) {
                continue;
            }
            if (i >= 2) {
                return earlier + 1;
            }
            if (j >= 2) {
                need = earlier;
            }
        }
    }
    return need;
}

// The lagged loop of n filters (2 to kMaxLagged): filter f works on group `step - f`. Each filter
// is on the fast path or stepped with the addition on every frame (bit f of Modes set for the
// latter); the loop runs for as long as none changes its way. The state runs in locals, stored
// back once (see KzSvfLoop on why it stays out of a struct).
template <std::uint32_t N, unsigned Modes, std::uint32_t... F>
void JointSteps(const KzSvfLoop (&s)[N], float (&bandState)[N], float (&lowState)[N],
                bool (&exactState)[N], std::uint32_t& stepState, std::uint32_t groups,
                std::integer_sequence<std::uint32_t, F...> /*filters*/) {
    float band[N] = {bandState[F]...};
    float low[N] = {lowState[F]...};
    bool exact[N] = {exactState[F]...};
    const auto unchanged = [&] { return ((exact[F] == (((Modes >> F) & 1u) != 0)) && ...); };
    std::uint32_t step = stepState;
    for (; step < groups && unchanged(); ++step) {
        float tuning[N][kGroup];
        float scaled[N][kGroup];
        // Filter f's group was finished by filter f - 1 in the step before: its reads see that
        // filter's final writes, and within this step no other filter touches it.
        (KzSvfPrepare<KzFloat4>(s[F], (step - F) * kGroup, tuning[F], scaled[F]), ...);
        float change[N] = {};
        for (std::uint32_t k = 0; k < kGroup; ++k) {
            (KzSvfStepFrame<((Modes >> F) & 1u) != 0>(s[F], (step - F) * kGroup + k, tuning[F][k],
                                                      scaled[F][k], band[F], low[F], change[F]),
             ...);
        }
        // Where a group is stepped again, its starting state is the one it wrote out first:
        // nothing has written those outputs since.
        ((((Modes >> F) & 1u) == 0 && change[F] != 0.0f
              ? KzSvfSettleGroup(s[F], change[F], s[F].bandOut[(step - F) * kGroup],
                                 s[F].lowOut[(step - F) * kGroup], (step - F) * kGroup, kGroup,
                                 tuning[F], scaled[F], band[F], low[F], exact[F])
              : void()),
         ...);
    }
    ((bandState[F] = band[F], lowState[F] = low[F], exactState[F] = exact[F]), ...);
    stepState = step;
}

template <std::uint32_t N, unsigned... M>
constexpr auto JointTable(std::integer_sequence<unsigned, M...> /*modes*/) {
    using Fn = void (*)(const KzSvfLoop(&)[N], float(&)[N], float(&)[N], bool(&)[N], std::uint32_t&,
                        std::uint32_t, std::make_integer_sequence<std::uint32_t, N>);
    return std::array<Fn, sizeof...(M)>{&JointSteps<N, M>...};
}

// Four filters as the four lanes of one vector (lane f filter f, on its group `step - lag[f]`): the
// four recursions then take the time of one, where four scalar ones interleaved run out of
// registers. Each lane is the scalar step's operations in its order, so each gives the scalar
// bits. Mode: 0 every lane on the fast path, 2 every lane stepped with the addition, 1 some of
// each; the loop runs until a lane leaves the fast path (or the groups end).
template <int Mode>
void JointLanes(const KzSvfLoop (&s)[4], const std::uint32_t* lag, float (&bandState)[4],
                float (&lowState)[4], bool (&exact)[4], std::uint32_t& stepState,
                std::uint32_t groups) {
    KzFloat4 band = KzLoad<KzFloat4>(bandState);
    KzFloat4 low = KzLoad<KzFloat4>(lowState);
    const KzFloat4 damping = {s[0].damping, s[1].damping, s[2].damping, s[3].damping};
    const KzInt4 exactLanes = {exact[0] ? -1 : 0, exact[1] ? -1 : 0, exact[2] ? -1 : 0,
                               exact[3] ? -1 : 0};
    const KzFloat4 addition = KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
    std::uint32_t step = stepState;
    bool changed = false;
    while (step < groups && !changed) {
        float tuning[4][kGroup];
        float scaled[4][kGroup];
        KzFloat4 t[4];
        KzFloat4 x[4];
        for (std::uint32_t f = 0; f < 4; ++f) {
            KzSvfPrepare<KzFloat4>(s[f], (step - lag[f]) * kGroup, tuning[f], scaled[f]);
            t[f] = KzLoad<KzFloat4>(tuning[f]);
            x[f] = KzLoad<KzFloat4>(scaled[f]);
        }
        // Rows by filter to rows by frame.
        KzTranspose4(t);
        KzTranspose4(x);
        KzFloat4 bandOut[kGroup];
        KzFloat4 lowOut[kGroup];
        KzFloat4 change = {};
        for (std::uint32_t k = 0; k < kGroup; ++k) {
            bandOut[k] = band;
            lowOut[k] = low;
            const KzFloat4 hp = x[k] - band * damping - low;
            band = band + t[k] * hp;
            const KzFloat4 next = low + t[k] * band;
            if constexpr (Mode == 2) {
                low = next + addition;
            } else {
                low = Mode == 1 ? (exactLanes != 0 ? next + addition : next) : next;
                change += (next + addition) - next;
            }
        }
        KzTranspose4(bandOut);
        KzTranspose4(lowOut);
        for (std::uint32_t f = 0; f < 4; ++f) {
            KzStore(s[f].bandOut + (step - lag[f]) * kGroup, bandOut[f]);
            KzStore(s[f].lowOut + (step - lag[f]) * kGroup, lowOut[f]);
        }
        if constexpr (Mode != 2) {
            float changes[4];
            KzStore(changes, change);
            for (std::uint32_t f = 0; f < 4; ++f) {
                if (exact[f] || changes[f] == 0.0f) {
                    continue;
                }
                // That lane's group again from its starting state (the first outputs it
                // wrote), with the addition; its lane then carries on that way.
                float bands[4];
                float lows[4];
                KzStore(bands, band);
                KzStore(lows, low);
                const std::uint32_t i = (step - lag[f]) * kGroup;
                KzSvfSettleGroup(s[f], changes[f], s[f].bandOut[i], s[f].lowOut[i], i, kGroup,
                                 tuning[f], scaled[f], bands[f], lows[f], exact[f]);
                band = KzLoad<KzFloat4>(bands);
                low = KzLoad<KzFloat4>(lows);
                changed = true;
            }
        }
        ++step;
    }
    KzStore(bandState, band);
    KzStore(lowState, low);
    stepState = step;
}

}  // namespace

template <std::uint32_t N>
void KzControlledSvfBlock::RunLagged(KzControlledSvfBlock* const* filters, const std::uint32_t* lag,
                                     std::uint32_t frames) {
    KzSvfLoop s[N];
    float band[N];
    float low[N];
    bool exact[N];
    std::uint32_t lagMax = 0;
    for (std::uint32_t f = 0; f < N; ++f) {
        s[f] = filters[f]->Loop();
        band[f] = filters[f]->band_;
        low[f] = filters[f]->low_;
        exact[f] = false;
        lagMax = lag[f] > lagMax ? lag[f] : lagMax;
    }
    const std::uint32_t groups = frames / kGroup;
    // The first steps, while the lagging filters wait for their first group; within a step the
    // filters in their order.
    for (std::uint32_t step = 0; step < lagMax; ++step) {
        for (std::uint32_t f = 0; f < N; ++f) {
            if (step >= lag[f] && step - lag[f] < groups) {
                KzSvfGroup<KzFloat4>(s[f], (step - lag[f]) * kGroup, band[f], low[f], exact[f]);
            }
        }
    }
    // Every filter a step, one way of stepping at a time. A filter leaves the fast path at most
    // once, so this takes at most N + 1 turns.
    static constexpr auto kJoint = JointTable<N>(std::make_integer_sequence<unsigned, 1u << N>{});
    static_cast<void>(kJoint);
    std::uint32_t step = lagMax;
    while (step < groups) {
        unsigned modes = 0;
        for (std::uint32_t f = 0; f < N; ++f) {
            modes |= exact[f] ? 1u << f : 0u;
        }
        if constexpr (N == 4) {
            if (modes == 0) {
                JointLanes<0>(s, lag, band, low, exact, step, groups);
            } else if (modes == 15) {
                JointLanes<2>(s, lag, band, low, exact, step, groups);
            } else {
                JointLanes<1>(s, lag, band, low, exact, step, groups);
            }
        } else {
            kJoint[modes](s, band, low, exact, step, groups,
                          std::make_integer_sequence<std::uint32_t, N>{});
        }
    }
    // The last frames one filter after the other: each filter's groups from where it stopped
    // (none for a filter without lag where there were enough groups), then its single frames.
    // A filter that depends on an earlier one lags it, so it has done no group the earlier one
    // has not; filters that do not depend on each other may run in either order.
    for (std::uint32_t f = 0; f < N; ++f) {
        const std::uint32_t done = step - lag[f] < groups ? step - lag[f] : groups;
        for (std::uint32_t k = done; k < groups; ++k) {
            KzSvfGroup<KzFloat4>(s[f], k * kGroup, band[f], low[f], exact[f]);
        }
        for (std::uint32_t i = groups * kGroup; i < frames; ++i) {
            KzSvfGroup<float>(s[f], i, band[f], low[f], exact[f]);
        }
        filters[f]->band_ = band[f];
        filters[f]->low_ = low[f];
    }
}

std::uint32_t KzControlledSvfBlock::ProcessSeries(KzBlock* const* blocks, std::uint32_t count,
                                                  std::uint32_t frames) {
    KzControlledSvfBlock* filters[kMaxLagged];
    filters[0] = static_cast<KzControlledSvfBlock*>(blocks[0]);
    // The filters from the first on that run together: each filtering with all its buses, its
    // outputs apart, and every bus it shares with one before it the same bus or apart.
    std::uint32_t n = 0;
    while (n < count && n < kMaxLagged) {
        auto* next = static_cast<KzControlledSvfBlock*>(blocks[n]);
        bool joins = next->FiltersWithAllBuses() && OutputsApart(*next, frames);
        for (std::uint32_t j = 0; j < n && joins; ++j) {
            joins = BusesAllowLag(*filters[j], *next, frames);
        }
        if (!joins) {
            break;
        }
        filters[n++] = next;
    }
    // Each filter a group behind the one before, but four (two chains' pairs, say): there each
    // filter lags only those it depends on (see Lag), so that the lanes wait less.
    std::uint32_t lag[kMaxLagged] = {0, 1, 2, 3};
    if (n == 4) {
        for (std::uint32_t f = 1; f < n; ++f) {
            lag[f] = 0;
            for (std::uint32_t j = 0; j < f; ++j) {
                const std::uint32_t need = Lag(*filters[j], *filters[f], lag[j]);
                lag[f] = need > lag[f] ? need : lag[f];
            }
        }
    }
    switch (n) {
        case 2:
            RunLagged<2>(filters, lag, frames);
            return 2;
        case 3:
            RunLagged<3>(filters, lag, frames);
            return 3;
        case 4:
            RunLagged<4>(filters, lag, frames);
            return 4;
        default:
            filters[0]->KzControlledSvfBlock::Process(frames);
            return 1;
    }
}

const void* KzControlledSvfBlock::PairLoop() const {
    return &kSvfPairLoop;
}

bool KzControlledSvfBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 2, 2)) {
        return false;
    }
    KzBlock* const blocks[] = {this, &other};
    if (ProcessSeries(blocks, 2, frames) == 1) {
        ProcessSeries(blocks + 1, 1, frames);
    }
    return true;
}

// ---- Series runner (block type table) ----

std::uint32_t KzRunControlledSvfSeries(KzBlock* const* blocks, std::uint32_t count,
                                       std::uint32_t frames) {  // 0x22e, 0x22f
    return KzControlledSvfBlock::ProcessSeries(blocks, count, frames);
}
