// The composite modulation's fused sine stepped ahead beside the staged line (the loops built for
// AVX-512) for the next call's plan, against a block on the SSE2 loops, which steps it in the plan
// every call: every output (the LFO buses included) and the whole state the call leaves (the
// shared comparer of the block's identity tests) bit for bit after every run of 1 to 128 frames,
// with the sine's frequency changed between calls without its state being reset (a new increment
// from the same sine and cosine), a negative frequency (the runner keeps the step it had), the
// sine restarted, another LFO taking the fused sine over and giving it back, and a chunk that goes
// frame by frame (nothing stepped ahead). The six smoothers (four weights, depth, base) are taken
// ahead the same way: their targets moved between calls (a new increment from the same state), a
// glide changed where the target is 0 (a new coefficient, the same increment), the block reset (new
// states), smoothers that settle on their targets, and a call on the SSE2 loops that takes the
// steps the wide one left.
//
// The line is heard: the settings change without the block's Update (which gives the line a new,
// silent ring), so that its reads, up to some 300 samples back, take the noise written calls before
// and a read time off by a fraction of a sample changes the audio outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/composite_modulation_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace composite_modulation_sine_ahead {

using kz_test::SetBits;
using kz_test::SetFloat;

struct Side {
    explicit Side(bool wide) : rig(48000.0f), block(kz_test::CreateOnRig(0x10019, rig)) {
        static_cast<KzCompositeModulationBlock&>(*block).AllowWideVectors(wide);
        SetBits(*block, KzMakeParamId(1, 0x10), KzLfoRunner::kSine);
        SetFloat(*block, KzMakeParamId(1, 0x40), 0.8f);
        SetFloat(*block, KzMakeParamId(2, 0), 0.0f);
        SetFloat(*block, KzMakeParamId(3, 1), 1.0f);
        SetFloat(*block, KzMakeParamId(4, 64), 0.004f);
        SetFloat(*block, KzMakeParamId(4, 192), 0.001f);
        block->Update();
    }
    kz_test::BlockRig rig;
    std::unique_ptr<KzBlock> block;
};

// What changes before run `run` (the same on a block and the one it is held to; a little apart on
// the second block of a pair, channel 1).
void Change(KzBlock& block, std::uint32_t run, std::uint32_t channel) {
    switch (run % 9) {
        case 1:
        case 4:
            SetFloat(block, KzMakeParamId(1, 0x20),
                     2.0f + 0.37f * static_cast<float>(run) + 0.5f * static_cast<float>(channel));
            break;
        case 2:
            SetFloat(block, KzMakeParamId(1, 0x20), -1.0f);
            break;
        case 5:
            SetBits(block, KzMakeParamId(1, 0x10), KzLfoRunner::kSine);  // restarts it
            break;
        case 6:
            SetBits(block, KzMakeParamId(1, 0x11), KzLfoRunner::kSine);  // the second LFO's turn
            break;
        case 7:
            // (The silent waveform is not one a parameter sets: the triangle gives it back.)
            SetBits(block, KzMakeParamId(1, 0x11), KzLfoRunner::kTriangle);
            SetFloat(block, KzMakeParamId(4, 64), 0.00002f);  // reads beside the write
            break;
        case 8:
            SetFloat(block, KzMakeParamId(4, 64), 0.004f);
            break;
        default:
            break;
    }
}

// What changes in the smoothers before run `run` (as Change): only on runs after a whole block,
// whose steps taken ahead cover any run, so that each change meets steps taken from the words
// before it; on every other such run nothing changes, and the steps are taken.
void ChangeGlides(KzBlock& block, std::uint32_t run, std::uint32_t channel) {
    if (run % 3 != 1) {
        return;
    }
    const bool even = (run / 30) % 2 == 0;
    const float apart = static_cast<float>(channel);
    switch ((run / 3) % 10) {
        case 1:  // the base glides towards 0 (its reads come near the write)
            SetFloat(block, KzMakeParamId(4, 64), 0.0f);
            break;
        case 2:  // a new glide for the base, whose target is 0: only its coefficient moves
            SetFloat(block, KzMakeParamId(4, 320), (even ? 24.0f : 30.0f) + apart);
            break;
        case 4:
            SetFloat(block, KzMakeParamId(2, 0), -9.0f + static_cast<float>(run % 7) - apart);
            SetFloat(block, KzMakeParamId(2, run % 4), -3.0f);
            SetFloat(block, KzMakeParamId(4, 64), (even ? 0.0035f : 0.0045f) + 0.0002f * apart);
            break;
        case 6:
            SetFloat(block, KzMakeParamId(4, 192), (even ? 0.0015f : 0.0005f) + 0.0001f * apart);
            SetFloat(block, KzMakeParamId(4, 64), even ? 0.003f : 0.005f);
            SetFloat(block, KzMakeParamId(4, 448), (even ? 12.0f : 18.0f) + apart);
            break;
        case 8:  // new states, mid-glide, from the same increments
            block.Reset();
            break;
        default:
            break;
    }
}

// Whole blocks, then whole groups of four frames (the plan's end state taken from its last group),
// then any count.
std::uint32_t FramesOf(std::uint32_t run) {
    return run % 3 == 0   ? KZ_BLOCK_FRAMES
           : run % 3 == 1 ? 4 * (1 + (run * 13) % 32)
                          : 1 + (run * 53) % 128;
}

// Run `run`'s changes and input (the noise from frame `at`) on a block of channel `channel`.
void Prepare(Side& s, std::uint32_t run, std::uint32_t at, std::uint32_t channel) {
    Change(*s.block, run, channel);
    ChangeGlides(*s.block, run, channel);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        s.rig.In(0)[i] =
            kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, at + i, channel);
    }
}

// Every output of the run and the whole state `got` leaves, as `want`'s; counts the frames where
// got's output 0 is heard.
void ExpectSameRun(Side& got, Side& want, std::uint32_t frames, std::uint32_t& heard) {
    for (std::uint32_t k = 0; k < 7; ++k) {
        EXPECT_TRUE(kz_test::SameBits(got.rig.Out(k), want.rig.Out(k), frames)) << "output " << k;
    }
    KzCompositeModulationReferenceLoop::ExpectSameState(*got.block, *want.block);
    for (std::uint32_t i = 0; i < frames; ++i) {
        heard += std::fabs(got.rig.Out(0)[i]) > 1e-3f ? 1u : 0u;
    }
}

TEST(CompositeModulationSineAhead, StepsTakenAheadMatchThePlansOwn) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    Side ahead(true), inPlan(false);
    auto& wideBlock = static_cast<KzCompositeModulationBlock&>(*ahead.block);
    std::uint32_t at = 0;
    std::uint32_t heard = 0;
    for (std::uint32_t run = 0; run < 300; ++run) {
        wideBlock.AllowWideVectors(run % 17 != 16);  // now and then the SSE2 plan takes them
        const std::uint32_t frames = FramesOf(run);
        for (Side* s : {&ahead, &inPlan}) {
            Prepare(*s, run, at, 0);
            s->block->Process(frames);
        }
        ExpectSameRun(ahead, inPlan, frames, heard);
        ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames << " frames";
        at += frames;
    }
    // Most frames carry the line's reads (the others follow a reset, whose line is silent).
    EXPECT_GT(heard, at * 3 / 4) << "of " << at << " frames";
}

// The pair's lines take both blocks' steps ahead as a single call's line does: two wide blocks as
// a pair (every fifth run one after the other with Process, every seventeenth as a pair on the
// SSE2 loops, each taking the steps the other way left) against two blocks on the SSE2 loops with
// Process, the second block's settings and input a little apart from the first's.
TEST(CompositeModulationSineAhead, PairTakesStepsAheadAsTheSinglesDo) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    Side pairA(true), pairB(true), singleA(false), singleB(false);
    std::uint32_t at = 0;
    std::uint32_t heard[2] = {0, 0};
    for (std::uint32_t run = 0; run < 300; ++run) {
        for (Side* s : {&pairA, &pairB}) {
            static_cast<KzCompositeModulationBlock&>(*s->block).AllowWideVectors(run % 17 != 16);
        }
        const std::uint32_t frames = FramesOf(run);
        for (Side* s : {&pairA, &singleA}) {
            Prepare(*s, run, at, 0);
        }
        for (Side* s : {&pairB, &singleB}) {
            Prepare(*s, run, at, 1);
        }
        if (run % 5 == 4) {
            pairA.block->Process(frames);
            pairB.block->Process(frames);
        } else {
            ASSERT_TRUE(pairA.block->ProcessPair(*pairB.block, frames)) << "run " << run;
        }
        singleA.block->Process(frames);
        singleB.block->Process(frames);
        ExpectSameRun(pairA, singleA, frames, heard[0]);
        ExpectSameRun(pairB, singleB, frames, heard[1]);
        ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames << " frames";
        at += frames;
    }
    EXPECT_GT(heard[0], at * 3 / 4) << "of " << at << " frames";
    EXPECT_GT(heard[1], at * 3 / 4) << "of " << at << " frames";
}

}  // namespace composite_modulation_sine_ahead
