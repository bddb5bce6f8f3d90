// Controlled state-variable filters that would run one after another (consecutive filters of a
// chain, or those of two paired chains in turn) in one frame loop, so that their recursions (each
// bound by its own chain of dependent operations) overlap: two with the second a group of four
// frames behind the first, four as the lanes of one vector, each a group behind those it depends
// on.
//
// Why this gives the bits of the filters run one after the other: a filter's work on frame n
// reads and writes index n of its buses only, and its state. In the joint loop every index is
// still worked on by each filter entirely before the next reaches it, and each filter still works
// through its own frames in order; what the lag moves past each other is work on different
// indexes, which touches different memory as long as any two buses of two filters are either
// the same bus or lie wholly apart (a filter that neither reads nor writes a bus an earlier one
// writes may also run beside it on the same group: the vector step reads every filter's group
// before it writes any). So every bus sees the same reads and the same final writes,
// whether a later filter reads an earlier one's outputs, writes an earlier one's input or control
// bus, or writes a bus an earlier one writes too. Where the buses overlap otherwise, or a filter
// would not filter (switched off, disabled, a bus unbound), the loop takes the filters before it
// (the first alone, where it is the second).
#include <cstdint>
#include <type_traits>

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

// Kept in ProcessSeries, as this loop was before four filters came: as a call of its own, the same
// loop measured about 8% slower (two chains' pairs one after the other, pair_loops_bench).
__attribute__((always_inline)) inline void KzControlledSvfBlock::RunTwo(
    KzControlledSvfBlock* first, KzControlledSvfBlock* second, std::uint32_t frames) {
    const KzSvfLoop a = first->Loop();
    const KzSvfLoop b = second->Loop();
    float bandA = first->band_;
    float lowA = first->low_;
    float bandB = second->band_;
    float lowB = second->low_;
    bool exactA = false;
    bool exactB = false;
    const std::uint32_t groups = frames / kGroup;
    if (groups > 0) {
        KzSvfGroup<KzFloat4>(a, 0, bandA, lowA, exactA);
    }
    // The first filter's group g beside the second's group g - 1, each on the fast path or
    // stepped with the addition on every frame (ModeA, ModeB: std::bool_constant, true for the
    // latter), for as long as neither changes its way.
    std::uint32_t g = 1;
    const auto joint = [&](auto modeA, auto modeB) {
        constexpr bool kExactA = decltype(modeA)::value;
        constexpr bool kExactB = decltype(modeB)::value;
        for (; g < groups && exactA == kExactA && exactB == kExactB; ++g) {
            const std::uint32_t i = g * kGroup;
            const std::uint32_t j = i - kGroup;
            float tuningA[kGroup];
            float scaledA[kGroup];
            float tuningB[kGroup];
            float scaledB[kGroup];
            KzSvfPrepare<KzFloat4>(a, i, tuningA, scaledA);
            // The first filter's writes to the frames at j are final: the second may read them.
            KzSvfPrepare<KzFloat4>(b, j, tuningB, scaledB);
            float changeA = 0.0f;
            float changeB = 0.0f;
            for (std::uint32_t k = 0; k < kGroup; ++k) {
                KzSvfStepFrame<kExactA>(a, i + k, tuningA[k], scaledA[k], bandA, lowA, changeA);
                KzSvfStepFrame<kExactB>(b, j + k, tuningB[k], scaledB[k], bandB, lowB, changeB);
            }
            // Where a group is stepped again, its starting state is the one it wrote out
            // first: nothing has written those outputs since.
            if (!kExactA && changeA != 0.0f) {
                KzSvfSettleGroup(a, changeA, a.bandOut[i], a.lowOut[i], i, kGroup, tuningA, scaledA,
                                 bandA, lowA, exactA);
            }
            if (!kExactB && changeB != 0.0f) {
                KzSvfSettleGroup(b, changeB, b.bandOut[j], b.lowOut[j], j, kGroup, tuningB, scaledB,
                                 bandB, lowB, exactB);
            }
        }
    };
    // A filter leaves the fast path at most once, so each way runs at most once, in this order.
    constexpr std::true_type kExact;
    constexpr std::false_type kFast;
    joint(kFast, kFast);
    joint(kFast, kExact);
    joint(kExact, kFast);
    joint(kExact, kExact);
    // The last frames one after the other: the first filter's groups from g on (none where there
    // were groups to pair), then the second's from g - 1 on.
    for (std::uint32_t k = g; k < groups; ++k) {
        KzSvfGroup<KzFloat4>(a, k * kGroup, bandA, lowA, exactA);
    }
    for (std::uint32_t i = groups * kGroup; i < frames; ++i) {
        KzSvfGroup<float>(a, i, bandA, lowA, exactA);
    }
    for (std::uint32_t k = g - 1; k < groups; ++k) {
        KzSvfGroup<KzFloat4>(b, k * kGroup, bandB, lowB, exactB);
    }
    for (std::uint32_t i = groups * kGroup; i < frames; ++i) {
        KzSvfGroup<float>(b, i, bandB, lowB, exactB);
    }
    first->band_ = bandA;
    first->low_ = lowA;
    second->band_ = bandB;
    second->low_ = lowB;
}

// Out of line: inlined, it made ProcessSeries's two-filter loop slower.
__attribute__((noinline)) void KzControlledSvfBlock::RunFour(KzControlledSvfBlock* const* filters,
                                                             const std::uint32_t* lag,
                                                             std::uint32_t frames) {
    KzSvfLoop s[kMaxLagged];
    float band[kMaxLagged];
    float low[kMaxLagged];
    bool exact[kMaxLagged];
    std::uint32_t lagMax = 0;
    for (std::uint32_t f = 0; f < kMaxLagged; ++f) {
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
        for (std::uint32_t f = 0; f < kMaxLagged; ++f) {
            if (step >= lag[f] && step - lag[f] < groups) {
                KzSvfGroup<KzFloat4>(s[f], (step - lag[f]) * kGroup, band[f], low[f], exact[f]);
            }
        }
    }
    // Every filter a step, one way of stepping at a time. A filter leaves the fast path at most
    // once, so this takes at most five turns.
    std::uint32_t step = lagMax;
    while (step < groups) {
        unsigned modes = 0;
        for (std::uint32_t f = 0; f < kMaxLagged; ++f) {
            modes |= exact[f] ? 1u << f : 0u;
        }
        if (modes == 0) {
            JointLanes<0>(s, lag, band, low, exact, step, groups);
        } else if (modes == 15) {
            JointLanes<2>(s, lag, band, low, exact, step, groups);
        } else {
            JointLanes<1>(s, lag, band, low, exact, step, groups);
        }
    }
    // The last frames one filter after the other: each filter's groups from where it stopped
    // (none for a filter without lag where there were enough groups), then its single frames.
    // A filter that depends on an earlier one lags it, so it has done no group the earlier one
    // has not; filters that do not depend on each other may run in either order.
    for (std::uint32_t f = 0; f < kMaxLagged; ++f) {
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
    // A first filter at rest runs alone (its earlier filters have all run, so its inputs are
    // final); the runner hands the others over again, and each may rest the same way.
    if (filters[0]->RunAtRest(frames)) {
        return 1;
    }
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
    // Four as the lanes of one vector, each filter lagging only those it depends on (see Lag);
    // two or three: the first two, the second a group behind the first.
    if (n == 4) {
        std::uint32_t lag[kMaxLagged] = {};
        for (std::uint32_t f = 1; f < n; ++f) {
            for (std::uint32_t j = 0; j < f; ++j) {
                const std::uint32_t need = Lag(*filters[j], *filters[f], lag[j]);
                lag[f] = need > lag[f] ? need : lag[f];
            }
        }
        RunFour(filters, lag, frames);
        return 4;
    }
    if (n >= 2) {
        RunTwo(filters[0], filters[1], frames);
        return 2;
    }
    filters[0]->KzControlledSvfBlock::Process(frames);
    return 1;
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
