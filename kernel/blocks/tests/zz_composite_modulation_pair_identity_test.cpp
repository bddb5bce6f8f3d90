// Two composite modulations run as one pair against the same two run one after the other with
// Process: every output (the two signal outputs and the five LFO buses), the shared generator and
// the states left behind (one more block through Process) must match bit for bit over every run
// length, with reads near the write (the frame-by-frame path) on one block, far (the staged line)
// on the other or both, random LFOs drawing on both, settings changed between runs. The pair on
// the wide loops is held to singles on the SSE2 loops and the other way round, which holds the two
// loops to each other too. Where the lines' buses meet the other block's the pair refuses and runs
// nothing.
//
// The lines are heard: the settings change without the blocks' Update (which gives a line a new,
// silent ring), so that reads up to 50 ms back take the signal written calls before, and the whole
// state each call leaves (the shared comparer of the block's identity tests) is held to the
// singles' after every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/composite_modulation_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace composite_modulation_pair_identity {

using kz_test::BlockRig;
using kz_test::IdentitySignal;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr std::uint32_t kType = 0x10019;
constexpr std::uint32_t kOutputs = 7;

struct Side {
    explicit Side(bool wide) : rig(48000.0f), block(kz_test::CreateOnRig(kType, rig)) {
        static_cast<KzCompositeModulationBlock&>(*block).AllowWideVectors(wide);
    }
    BlockRig rig;
    std::unique_ptr<KzBlock> block;
};

// Settings of run `run` for the block of channel `channel`, changed every seventh run: base times
// of a fraction of a sample (reads near the write: frame by frame), 4 ms and 50 ms (the staged
// line), the two channels a step apart so that one goes frame by frame while the other is staged;
// the band-pass, the drive modes and random LFOs in turn. Each takes effect without Update: only
// the first settings are followed by one.
void Settings(KzBlock& block, std::uint32_t run, std::uint32_t channel) {
    const std::uint32_t r = run / 7 + channel;
    for (std::uint32_t k = 0; k < KzCompositeModulationBlock::kMixedLfos; ++k) {
        SetBits(block, KzMakeParamId(1, 0x10 | k),
                r % 3 == 2 && k == 1 ? KzLfoRunner::kRandomStep : KzLfoRunner::kSine);
        SetFloat(block, KzMakeParamId(1, 0x20 | k), 0.7f + 1.9f * static_cast<float>(k + r));
        SetFloat(block, KzMakeParamId(1, 0x40 | k), r % 2 == 0 ? 0.8f : 0.3f);
        SetFloat(block, KzMakeParamId(1, 0x30 | k), 2.0f);
        SetFloat(block, KzMakeParamId(2, k), r % 2 == 0 ? -3.0f : -9.0f - static_cast<float>(k));
    }
    // The sweep's LFO random on both blocks at once every fourth group of runs: the pair must
    // draw in the singles' order.
    const bool bothDraw = run / 7 % 4 == 1;
    SetBits(block, KzMakeParamId(5, 0x10),
            bothDraw ? KzLfoRunner::kRandomStepAlt : KzLfoRunner::kTriangle);
    SetFloat(block, KzMakeParamId(5, 0x20), bothDraw ? 1500.0f : 2.5f);
    SetFloat(block, KzMakeParamId(5, 0x40), 0.7f);
    SetFloat(block, KzMakeParamId(5, 0x30), 2.0f);  // the random steps' glide, 200 Hz
    const float shaper[5] = {r % 4 == 0 ? -0.9f : 0.1f, 0.9f, -0.2f, 0.05f,
                             r % 2 == 0 ? 0.3f : -0.4f};
    for (std::uint32_t c = 0; c < 5; ++c) {
        SetFloat(block, KzMakeParamId(3, c), shaper[c]);
    }
    // With the shaper's offset at -0.9 and 2 ms of depth every read of the near runs falls to
    // one sample behind the write.
    const float baseSeconds[4] = {0.00002f, 0.004f, 0.05f, 0.004f};
    SetFloat(block, KzMakeParamId(4, 64), baseSeconds[r % 4]);
    SetFloat(block, KzMakeParamId(4, 192), r % 2 == 0 ? 0.002f : 0.0001f);
    const float glide = r % 4 == 0 ? 1000.0f : 18.0f;
    SetFloat(block, KzMakeParamId(4, 320), glide);
    SetFloat(block, KzMakeParamId(4, 448), glide);
    SetFloat(block, KzMakeParamId(6, 1), 3.0f);
    SetFloat(block, KzMakeParamId(6, 2), 2.0f);
    SetFloat(block, KzMakeParamId(6, 3), 800.0f);
    SetFloat(block, KzMakeParamId(6, 4), 1500.0f);
    SetBits(block, KzMakeParamId(6, 5), r % 3 != 1 ? 1u : 0u);
    SetBits(block, KzMakeParamId(7, 0), KZ_BIQUAD_LOWPASS2);
    SetFloat(block, KzMakeParamId(7, 2), r % 2 == 0 ? 3000.0f : 900.0f);
    SetBits(block, KzMakeParamId(8, 0), KZ_BIQUAD_PEAK_CONSTANT_Q);
    SetFloat(block, KzMakeParamId(8, 3), 6.0f);
    SetBits(block, KzMakeParamId(9, 0), KZ_BIQUAD_HIGHPASS1);
    SetFloat(block, KzMakeParamId(9, 2), 120.0f);
    SetBits(block, KzMakeParamId(11, 1), r % 3 == 0 ? 0u : (r % 3 == 1 ? 1u : 5u));
    SetFloat(block, KzMakeParamId(11, 2), r % 2 == 0 ? 9.0f : -3.0f);
    SetBits(block, KzMakeParamId(12, 0), KZ_BIQUAD_LOWPASS1);
    SetFloat(block, KzMakeParamId(12, 2), 5000.0f);
    SetFloat(block, KzMakeParamId(13, 1), 0.0f);
    SetFloat(block, KzMakeParamId(13, 2), -2.0f);
    SetFloat(block, KzMakeParamId(13, 3), 4000.0f);
    SetFloat(block, KzMakeParamId(17, 2), r % 2 == 0 ? -1.0f : -8.0f);
    if (run == 0) {
        block.Update();
    }
}

void Fill(Side& s, std::uint32_t at, std::uint32_t run, std::uint32_t channel) {
    // Huge values, NaN and infinities fill the line with NaN for its three seconds, where every
    // path gives NaN alike: they come last.
    const IdentitySignal signals[] = {IdentitySignal::kNoise, IdentitySignal::kOverRange,
                                      IdentitySignal::kDenormals, IdentitySignal::kSilence};
    const IdentitySignal signal =
        run >= 300 ? IdentitySignal::kHuge : signals[(run / 30 + channel) % 4];
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        s.rig.In(0)[i] = kz_test::IdentitySignalAt(signal, at + i, channel);
    }
    if (run == 310 + channel) {
        s.rig.In(0)[3] = std::numeric_limits<float>::quiet_NaN();
        s.rig.In(0)[9] = std::numeric_limits<float>::infinity();
    }
}

::testing::AssertionResult SameOutputs(Side& x, Side& y) {
    for (std::uint32_t k = 0; k < kOutputs; ++k) {
        if (!kz_test::SameBits(x.rig.Out(k), y.rig.Out(k), KZ_BLOCK_FRAMES)) {
            return ::testing::AssertionFailure() << "output " << k;
        }
    }
    return ::testing::AssertionSuccess();
}

// The frames of `frames` where x's output 0 (the line's read, through the path) is heard.
std::uint32_t HeardFrames(Side& x, std::uint32_t frames) {
    std::uint32_t heard = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        heard += std::fabs(x.rig.Out(0)[i]) > 1e-3f ? 1u : 0u;
    }
    return heard;
}

TEST(CompositeModulationPair, RunsAsTheTwoSingleRuns) {
    for (const bool pairWide : {true, false}) {
        SCOPED_TRACE(pairWide ? "wide pair, SSE2 singles" : "SSE2 pair, wide singles");
        Side pairA(pairWide), pairB(pairWide), singleA(!pairWide), singleB(!pairWide);
        ASSERT_NE(pairA.block->PairLoop(), nullptr);
        ASSERT_EQ(pairA.block->PairLoop(), pairB.block->PairLoop());
        std::uint32_t at = 0;
        std::uint32_t heard[2] = {0, 0};
        std::uint32_t heardOf = 0;
        for (std::uint32_t run = 0; run < 320; ++run) {
            const std::uint32_t frames = (run * 37) % 129;
            if (run % 7 == 0) {
                for (Side* s : {&pairA, &singleA}) {
                    Settings(*s->block, run, 0);
                }
                for (Side* s : {&pairB, &singleB}) {
                    Settings(*s->block, run, 1);
                }
            }
            for (Side* s : {&pairA, &singleA}) {
                Fill(*s, at, run, 0);
            }
            for (Side* s : {&pairB, &singleB}) {
                Fill(*s, at + 11, run, 1);
            }
            KzRandom::Shared().Seed(777u + run);
            ASSERT_TRUE(pairA.block->ProcessPair(*pairB.block, frames)) << "run " << run;
            const std::uint32_t drawn = KzRandom::Shared().State();
            KzRandom::Shared().Seed(777u + run);
            singleA.block->Process(frames);
            singleB.block->Process(frames);
            ASSERT_EQ(drawn, KzRandom::Shared().State()) << "run " << run;
            ASSERT_TRUE(SameOutputs(pairA, singleA)) << "run " << run << ", " << frames;
            ASSERT_TRUE(SameOutputs(pairB, singleB)) << "run " << run << ", " << frames;
            KzCompositeModulationReferenceLoop::ExpectSameState(*pairA.block, *singleA.block);
            KzCompositeModulationReferenceLoop::ExpectSameState(*pairB.block, *singleB.block);
            ASSERT_FALSE(HasFailure()) << "run " << run << ", " << frames;
            if (run < 300) {
                heard[0] += HeardFrames(pairA, frames);
                heard[1] += HeardFrames(pairB, frames);
                heardOf += frames;
            }
            at += frames;
        }
        // Most frames before the huge inputs (which fill the lines with NaN) carry the lines'
        // reads; the others follow the silent and denormal inputs.
        EXPECT_GT(heard[0], heardOf * 2 / 3) << "of " << heardOf << " frames";
        EXPECT_GT(heard[1], heardOf * 2 / 3) << "of " << heardOf << " frames";
        // The states left behind: one more block of each through Process.
        for (Side* s : {&pairA, &singleA, &pairB, &singleB}) {
            Fill(*s, at, 0, 0);
            KzRandom::Shared().Seed(5u);
            s->block->Process(KZ_BLOCK_FRAMES);
        }
        EXPECT_TRUE(SameOutputs(pairA, singleA));
        EXPECT_TRUE(SameOutputs(pairB, singleB));
    }
}

TEST(CompositeModulationPair, RefusesWhereALineMeetsTheOtherBlocksBuses) {
    BlockRig rig(48000.0f);
    std::unique_ptr<KzBlock> first = kz_test::CreateOnRig(kType, rig);
    // The second block's buses: input 1, inputs 2 to 7 and output 7 as its outputs (the first
    // has input 0 and outputs 0 to 6), then one bus replaced.
    struct Case {
        const char* name;
        bool input;  // the second's input (else output `index`) is replaced
        std::uint32_t index;
        float* bus;
        bool pairs;
    };
    const Case cases[] = {
        {"reads the first's output 0", true, 0, rig.Out(0), false},
        {"reads the first's output 1", true, 0, rig.Out(1), false},
        {"writes the first's input", false, 0, rig.In(0), false},
        {"an LFO on the first's input", false, 4, rig.In(0), false},
        {"an LFO on the first's output 1", false, 6, rig.Out(1), false},
        {"output 1 on the first's output 0", false, 1, rig.Out(0), false},
        {"shares the first's input", true, 0, rig.In(0), true},
        {"reads the first's LFO", true, 0, rig.Out(3), true},
        {"an LFO on the first's LFO", false, 2, rig.Out(5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KzBlockCreateArgs args;
        args.host = &rig.ctx;
        args.inputs[0] = c.input ? c.bus : rig.In(1);
        for (std::uint32_t k = 0; k < kOutputs; ++k) {
            float* const own = k < 6 ? rig.In(2 + k) : rig.Out(7);
            args.outputs[k] = !c.input && k == c.index ? c.bus : own;
        }
        std::unique_ptr<KzBlock> second = kz_test::CreateFromTable(kType, args);
        ASSERT_NE(second, nullptr);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        rig.FillOutputs(nan);
        rig.FillInput(0, 0.25f);
        rig.FillInput(1, -0.5f);
        for (std::uint32_t k = 2; k < KZ_BLOCK_BUSES; ++k) {
            rig.FillInput(k, nan);
        }
        EXPECT_EQ(first->ProcessPair(*second, KZ_BLOCK_FRAMES), c.pairs);
        if (!c.pairs) {
            // Neither ran.
            for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    ASSERT_TRUE(std::isnan(rig.Out(k)[i])) << "output bus " << k;
                }
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_EQ(rig.In(0)[i], 0.25f);
            }
        }
    }
}

}  // namespace composite_modulation_pair_identity
