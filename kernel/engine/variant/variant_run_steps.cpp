#include <cstdint>
#include <cstring>

#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variant/variant_run_plan.h"

namespace {

// The slot that, of those that ran and write working buffer i, lies last in slot order.
struct KzLastWriters {
    void Ran(std::uint32_t slot, std::uint8_t working) {
        for (std::uint32_t i = 0; working != 0; ++i, working >>= 1) {
            if ((working & 1u) != 0 && (last[i] == kNoSlot || slot > last[i])) {
                last[i] = slot;
            }
        }
    }
    std::uint32_t last[kOwnBuffers] = {kNoSlot, kNoSlot, kNoSlot, kNoSlot,
                                       kNoSlot, kNoSlot, kNoSlot, kNoSlot};
};

}  // namespace

template <bool kWatch>
void KzEngineVariant::RunSteps(std::uint32_t frames, std::uint32_t first, std::uint32_t watch,
                               bool* watched) {
    RunPlan& plan = *plan_;
    const KzRunStep* const steps = plan.steps;
    const std::uint32_t count = plan.stepCount;
    KzLastWriters writers;
    // The blocks two steps on fetched while this one runs (the step after it is already on its
    // way): two steps cover what a light block takes to run.
    constexpr std::uint32_t kAhead = 2;
    for (std::uint32_t k = 0; k < count && k < kAhead; ++k) {
        KzFetchBlockHead(steps[k].block);
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const KzRunStep& step = steps[k];
        if (k + kAhead < count) {
            KzFetchBlockHead(steps[k + kAhead].block);
        }
        if (step.half != kWholeBlock) {
            RunHalf<kWatch>(k, frames, first, watch, watched, writers);
            continue;
        }
        if (step.slot < first || KzReadSwitch(*step.enabled) == 0) {
            continue;
        }
        if (step.pairedNext != 0) {
            const KzRunStep& next = steps[k + 1];
            const bool ran = KzReadSwitch(*next.enabled) != 0 &&
                             (step.partsEnd == 0 ? step.block->ProcessPair(*next.block, frames)
                                                 : step.block->ProcessPairFrom(
                                                       *next.block, step.partsEnd, frames));
            if (ran) {
                if (kWatch && (step.slot == watch || next.slot == watch)) {
                    *watched = true;
                }
                if ((step.working | next.working) != 0) {
                    writers.Ran(step.slot, step.working);
                    writers.Ran(next.slot, next.working);
                }
                ++k;
                continue;
            }
        }
        step.block->Process(frames);
        if (kWatch && step.slot == watch) {
            *watched = true;
        }
        if (step.working != 0) {
            writers.Ran(step.slot, step.working);
        }
    }
    // A working buffer holds what its last writer in slot order left: when that block works on
    // its own copy, the copy's frames go to the shared buffer.
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    for (std::uint32_t i = 0; i < kOwnBuffers; ++i) {
        const std::uint32_t w = writers.last[i];
        if (w == kNoSlot || ((plan.movedToOwn[w] >> i) & 1u) == 0) {
            continue;
        }
        const float* copy = plan.own[i];
        if (plan.splitOf[w] != 0xFF) {
            // A split block's whole may work on a buffer of its own in place of the own copy.
            const KzHeadSplit& split = plan.splits[plan.splitOf[w]];
            for (std::uint32_t m = 0; m < split.moves; ++m) {
                copy = split.ownIndex[m] == i ? plan.splitBuffers[plan.splitOf[w]].buffer[m] : copy;
            }
        }
        std::memcpy(buses->Buffer(plan.shared[i]), copy, n * sizeof(float));
    }
}

template <bool kWatch, typename Writers>
void KzEngineVariant::RunHalf(std::uint32_t k, std::uint32_t frames, std::uint32_t first,
                              std::uint32_t watch, bool* watched, Writers& writers) {
    RunPlan& plan = *plan_;
    const KzRunStep& step = plan.steps[k];
    const bool on = step.slot >= first && KzReadSwitch(*step.enabled) != 0;
    if (step.half == kTail) {
        // Its head ran (or did not) at the earlier block's step: the block runs whole or not.
        if (plan.headRan[k] != 0) {
            plan.headRan[k] = 0;
            step.block->ProcessParts(step.partsEnd, step.block->PartCount(), frames);
            if (kWatch && step.slot == watch) {
                *watched = true;
            }
        }
        return;
    }
    const std::uint32_t h = plan.headStep[k];
    const KzRunStep& later = plan.steps[h];
    const bool laterOn = later.slot >= first && KzReadSwitch(*later.enabled) != 0;
    if (!(on && laterOn && step.block->ProcessPartsPair(*later.block, step.partsEnd, frames))) {
        if (on) {
            step.block->Process(frames);
        }
        if (laterOn) {
            later.block->ProcessParts(0, step.partsEnd, frames);
        }
    }
    plan.headRan[h] = laterOn ? 1 : 0;
    if (on) {
        if (kWatch && step.slot == watch) {
            *watched = true;
        }
        writers.Ran(step.slot, step.working);
    }
    if (laterOn) {
        writers.Ran(later.slot, later.working);
    }
}

void KzEngineVariant::RunPlanned(std::uint32_t frames, std::uint32_t first, std::uint32_t watch,
                                 bool* watched) {
    if (plan_ == nullptr) {
        // No memory for a run order: slot order.
        for (std::uint32_t s = first; s < slotCount; ++s) {
            if (RunSlot(s, frames) && watched != nullptr && s == watch) {
                *watched = true;
            }
        }
        return;
    }
    if (watched != nullptr) {
        RunSteps<true>(frames, first, watch, watched);
    } else {
        RunSteps<false>(frames, first, watch, watched);
    }
}
