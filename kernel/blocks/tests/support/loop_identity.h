// Runs a block's frame loop and a reference loop (the loop it replaced, kept in the test) side by
// side and checks they give the same bits: two blocks of one type on two rigs, the same input,
// the same settings between runs, and after every run each output bus compared whole and the
// state left behind compared by the case's own comparer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/block.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_test {

// One block type and its reference.
struct LoopCase {
    const char* name;
    std::uint32_t type;
    std::uint32_t inputs;
    std::uint32_t outputs;
    // The replaced loop, run on the reference block in place of Process.
    void (*reference)(KzBlock& block, std::uint32_t frames);
    // Settings for run `run`, applied to both blocks before it.
    void (*settings)(KzBlock& block, std::uint32_t run);
    // Adds a failure for any difference in the state the two blocks leave behind.
    void (*expectSameState)(KzBlock& fresh, KzBlock& reference);
};

inline void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

// A parameterised test's name for its case.
struct LoopCaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return info.param.name;
    }
};

inline void NoLoopSettings(KzBlock&, std::uint32_t) {}
inline void NoLoopState(KzBlock&, KzBlock&) {}

// Frames per run: full blocks, short and empty runs, and a run that leaves a block's lanes
// half used.
inline constexpr std::uint32_t kLoopRuns[] = {128, 7, 0, 1, 128, 65, 128, 128};

// Runs around every edge of a four-frame lane: empty, shorter than a lane, one lane and a frame
// either side, and full blocks either side.
inline constexpr std::uint32_t kLaneEdgeRuns[] = {128, 0, 1, 2, 3, 4, 5, 7, 31, 32, 33, 127, 128};

// Every run length from 0 to 128 frames (so that groups of eight, of four and single frames end a
// run every way), then whole blocks.
constexpr std::array<std::uint32_t, 136> EveryLengthRuns() {
    std::array<std::uint32_t, 136> runs{};
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r <= KZ_BLOCK_FRAMES ? (r * 37) % (KZ_BLOCK_FRAMES + 1) : KZ_BLOCK_FRAMES;
    }
    return runs;
}
inline constexpr std::array<std::uint32_t, 136> kEveryLengthRuns = EveryLengthRuns();

// A case's settings that also hold the block to its SSE2 loops, where the processor would run the
// ones built for AVX-512.
template <void (*kSettings)(KzBlock&, std::uint32_t)>
void NarrowLoopSettings(KzBlock& block, std::uint32_t run) {
    dynamic_cast<KzWideVectorChoice&>(block).AllowWideVectors(false);
    kSettings(block, run);
}

// The test signals by number; the first five are the identity signals.
struct LoopSignals {
    std::uint32_t count = 5;
    float (*at)(std::uint32_t signal, std::uint32_t i, std::uint32_t channel) =
        [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
            return IdentitySignalAt(static_cast<IdentitySignal>(signal), i, channel);
        };
    const char* (*name)(std::uint32_t signal) = [](std::uint32_t signal) {
        return IdentitySignalName(static_cast<IdentitySignal>(signal));
    };
};

struct LoopRunOptions {
    // A low rate keeps delay lines short enough to compare whole.
    float rate = 8000.0f;
    std::span<const std::uint32_t> runs = kLoopRuns;
    // Times the runs are repeated (for state that takes many blocks to reach).
    std::uint32_t passes = 1;
    // Whether both blocks get an Update after they are built.
    bool update = false;
    LoopSignals signals;
    // An output bus (its number) that is the input bus 0 itself, for a block that reads and
    // writes one bus; none where negative.
    int outputOnInput = -1;
    // Called on the new block after every run (to note what a run reached).
    std::function<void(KzBlock& fresh, std::uint32_t signal)> afterRun;
};

// Every signal, every pass over the runs.
inline void RunLoopIdentity(const LoopCase& c, const LoopRunOptions& options = {}) {
    for (std::uint32_t signal = 0; signal < options.signals.count; ++signal) {
        SCOPED_TRACE(options.signals.name(signal));
        BlockRig newRig(options.rate);
        BlockRig oldRig(options.rate);
        if (options.outputOnInput >= 0) {
            newRig.outputs[options.outputOnInput] = newRig.In(0);
            oldRig.outputs[options.outputOnInput] = oldRig.In(0);
        }
        std::unique_ptr<KzBlock> fresh = CreateOnRig(c.type, newRig);
        std::unique_ptr<KzBlock> reference = CreateOnRig(c.type, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        if (options.update) {
            fresh->Update();
            reference->Update();
        }
        std::uint32_t frame = 0;
        for (std::uint32_t pass = 0; pass < options.passes; ++pass) {
            for (std::uint32_t run = 0; run < options.runs.size(); ++run) {
                c.settings(*fresh, run);
                c.settings(*reference, run);
                const std::uint32_t frames = options.runs[run];
                for (std::uint32_t k = 0; k < c.inputs; ++k) {
                    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                        newRig.In(k)[i] = oldRig.In(k)[i] =
                            options.signals.at(signal, frame + i, k);
                    }
                }
                frame += frames;
                fresh->Process(frames);
                c.reference(*reference, frames);
                // Whole buses: a loop must also leave the frames past the run alone.
                for (std::uint32_t k = 0; k < c.outputs; ++k) {
                    ASSERT_TRUE(SameBits(newRig.outputs[k], oldRig.outputs[k], KZ_BLOCK_FRAMES))
                        << "pass " << pass << ", run " << run << ", output " << k;
                }
                c.expectSameState(*fresh, *reference);
                ASSERT_FALSE(testing::Test::HasFailure()) << "pass " << pass << ", run " << run;
                if (options.afterRun) {
                    options.afterRun(*fresh, signal);
                }
            }
        }
    }
}

}  // namespace kz_test
