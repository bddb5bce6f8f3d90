// Two consecutive controlled state-variable filters of a chain in one frame loop, the second a
// group of four frames behind the first, so that the two recursions (each bound by its own chain
// of dependent operations) overlap.
//
// Why this gives the bits of the two filters run one after the other: a filter's work on frame n
// reads and writes index n of its buses only, and its state. In the joint loop every index is
// still worked on by the first filter entirely before the second reaches it, and each filter
// still works through its own frames in order; what the lag moves past each other is work on
// different indexes, which touches different memory as long as any two buses of the pair are
// either the same bus or lie wholly apart. So every bus sees the same reads and the same final
// writes, whether the second filter reads the first one's outputs, writes the first one's input
// or control bus, or writes a bus the first writes too. Where the buses overlap otherwise, or
// either filter would not filter (switched off, disabled, a bus unbound), the first runs alone.
#include <cstdint>
#include <type_traits>

#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/blocks/filters/controlled_svf_steps.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr std::uint32_t kGroup = 4;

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

}  // namespace

std::uint32_t KzControlledSvfBlock::ProcessSeries(KzBlock* const* blocks, std::uint32_t count,
                                                  std::uint32_t frames) {
    auto* first = static_cast<KzControlledSvfBlock*>(blocks[0]);
    if (count < 2) {
        first->KzControlledSvfBlock::Process(frames);
        return 1;
    }
    auto* second = static_cast<KzControlledSvfBlock*>(blocks[1]);
    if (!first->FiltersWithAllBuses() || !second->FiltersWithAllBuses() ||
        !OutputsApart(*first, frames) || !OutputsApart(*second, frames) ||
        !BusesAllowLag(*first, *second, frames)) {
        first->KzControlledSvfBlock::Process(frames);
        return 1;
    }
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
    return 2;
}

// ---- Series runner (block type table) ----

std::uint32_t KzRunControlledSvfSeries(KzBlock* const* blocks, std::uint32_t count,
                                       std::uint32_t frames) {  // 0x22e, 0x22f
    return KzControlledSvfBlock::ProcessSeries(blocks, count, frames);
}
