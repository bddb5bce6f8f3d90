// Compressors, expanders, the peak limiter and the look-ahead ducker: the gain law against the
// formula, the fixed constants, lengths and steps per rate, and the parameter answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/blocks/dynamics/compressor_blocks.h"
#include "kernel/blocks/dynamics/expander_blocks.h"
#include "kernel/blocks/dynamics/lookahead_ducker_block.h"
#include "kernel/blocks/dynamics/peak_limiter_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/factory/block_type_table.h"

namespace {

using kz_test::BlockRig;
using kz_test::kNanBits;
using kz_test::SetFloat;

constexpr double kTwoPi = 6.283185307179586;

std::unique_ptr<KzBlock> Create(std::uint32_t type, BlockRig& rig, bool bindSecondInput = true) {
    KzBlockCreateArgs args;
    args.host = &rig.ctx;
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        args.inputs[k] = rig.inputs[k];
        args.outputs[k] = rig.outputs[k];
    }
    if (!bindSecondInput) {
        args.inputs[1] = nullptr;
    }
    const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
    if (row == nullptr || row->create == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<KzBlock>(row->create(args));
}

// ---- Compressors ----

// (envelope / threshold) ^ ((1 - ratio) / ratio) above the threshold, 1 below; the threshold
// parameter sits 1.5 dB below the threshold used.
double ReferenceGain(double envelope, double thresholdDb, double ratio) {
    const double threshold = std::pow(10.0, (thresholdDb + 1.5) / 20.0);
    if (envelope <= threshold) {
        return 1.0;
    }
    return std::pow(envelope / threshold, (1.0 - ratio) / ratio);
}

TEST(KzCompressorTest, GainOfAKnownEnvelopeFollowsTheLaw) {
    struct Case {
        float thresholdDb;
        float ratio;
        float level;  // constant detection level = the settled envelope
    };
    const Case cases[] = {
        {-21.5f, 4.0f, 1.0f},   // the stated point: 10^-0.75 = 0.17783
        {-21.5f, 4.0f, 0.05f},  // below the threshold: no reduction
        {-31.5f, 2.0f, 0.5f},  {-11.5f, 10.0f, 0.9f}, {-41.5f, 1.5f, 0.25f},
    };
    for (const Case& c : cases) {
        BlockRig rig;
        auto block = Create(0x21f, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(SetFloat(*block, 1, c.thresholdDb), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(*block, 2, c.ratio), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(*block, 3, 0.0f), KZ_ENGINE_OK);  // attack 0: coefficient 0
        rig.FillInput(0, 0.5f);
        rig.FillInput(1, c.level);
        block->Process(KZ_BLOCK_FRAMES);
        const double expected = 0.5 * ReferenceGain(c.level, c.thresholdDb, c.ratio);
        EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], expected, 1e-5 * expected)
            << c.thresholdDb << " " << c.ratio << " " << c.level;
    }
    // The stated value.
    EXPECT_NEAR(ReferenceGain(1.0, -21.5, 4.0), 0.17783, 1e-5);
}

TEST(KzCompressorTest, EveryTypeAppliesTheSameComputer) {
    // Constant input 1.0 with pass-through sections: the sectioned forms see 1.0 plus the
    // sections' 1e-15 offsets.
    for (std::uint32_t type : {0x243u, 0x1001du, 0x21fu, 0x10022u}) {
        BlockRig rig;
        auto block = Create(type, rig);
        ASSERT_NE(block, nullptr);
        const KzParamId base = type == 0x243     ? KzMakeParamId(3, 0)
                               : type == 0x1001d ? KzMakeParamId(5, 0)
                                                 : 0;
        ASSERT_EQ(SetFloat(*block, base + 1, -21.5f), KZ_ENGINE_OK) << std::hex << type;
        ASSERT_EQ(SetFloat(*block, base + 2, 4.0f), KZ_ENGINE_OK);
        ASSERT_EQ(SetFloat(*block, base + 3, 0.0f), KZ_ENGINE_OK);
        for (std::uint32_t k = 0; k < 3; ++k) {
            rig.FillInput(k, 1.0f);
        }
        block->Process(KZ_BLOCK_FRAMES);
        block->Process(KZ_BLOCK_FRAMES);
        EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], std::pow(10.0, -0.75), 2e-5)
            << std::hex << type;
        if (type == 0x10022) {
            EXPECT_NEAR(rig.Out(2)[KZ_BLOCK_FRAMES - 1], std::pow(10.0, -0.75), 2e-5);
        }
    }
}

TEST(KzCompressorTest, AttackAndReleaseCoefficientsFromTheirTimes) {
    for (float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        KzKeyedCompressorBlock block(&rig.ctx, rig.inputs, rig.outputs);
        // Defaults 10 ms and 1 s, computed at construction.
        EXPECT_NEAR(block.attackCoefficient, std::exp(-kTwoPi / (0.01 * rate)), 1e-6);
        EXPECT_NEAR(block.releaseCoefficient, std::exp(-kTwoPi / (1.0 * rate)), 1e-7);
        ASSERT_EQ(SetFloat(block, 4, 0.25f), KZ_ENGINE_OK);
        EXPECT_NEAR(block.releaseCoefficient, std::exp(-kTwoPi / (0.25 * rate)), 1e-7);
        // A negative time would put the coefficient above 1: refused, nothing changes.
        EXPECT_EQ(SetFloat(block, 3, -0.01f), KZ_ENGINE_ERR_BAD_VALUE);
        EXPECT_EQ(block.attackTime, 0.01f);
        EXPECT_LT(block.attackCoefficient, 1.0f);
    }
}

TEST(KzCompressorTest, EnvelopeReleasesSlowlyAndSettlesOnTheFloor) {
    BlockRig rig;
    KzKeyedCompressorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 0.0f);
    rig.FillInput(1, 1.0f);
    for (int i = 0; i < 40; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
    EXPECT_NEAR(block.envelope.state, 1.0f, 1e-4);
    rig.FillInput(1, 0.0f);
    block.Process(KZ_BLOCK_FRAMES);
    const double c = std::exp(-kTwoPi / 44100.0);
    EXPECT_NEAR(block.envelope.state, std::pow(c, 128), 1e-4);
}

TEST(KzCompressorTest, ParameterAnswers) {
    struct Case {
        std::uint32_t type;
        KzParamId id;
        float value;
        std::uint32_t expected;
    };
    const Case cases[] = {
        // Ratio: above 1 for the sectioned forms, at least 1 for the keyed forms.
        {0x243, KzMakeParamId(3, 2), 1.0f, 2},
        {0x1001d, KzMakeParamId(5, 2), 1.0f, 2},
        {0x21f, 2, 1.0f, 0},
        {0x10022, 2, 1.0f, 0},
        {0x243, KzMakeParamId(3, 2), 0.5f, 2},
        {0x1001d, KzMakeParamId(5, 2), 0.5f, 2},
        {0x21f, 2, 0.5f, 2},
        {0x10022, 2, 0.5f, 2},
        // Section routing.
        {0x243, 5, 1.0f, 0},                      // section 0: nothing
        {0x243, KzMakeParamId(3, 1), -20.0f, 0},  // id 3073
        {0x243, KzMakeParamId(3, 7), 1.0f, 3},
        {0x243, KzMakeParamId(6, 1), 1.0f, 1},
        {0x243, KzMakeParamId(1, 2), 500.0f, 0},  // section A's frequency
        {0x1001d, KzMakeParamId(5, 7), 1.0f, 1},  // id 5127
        {0x1001d, KzMakeParamId(4, 2), 500.0f, 0},
        // The embedded sections refuse cut-offs and Qs that would make them unstable.
        {0x243, KzMakeParamId(1, 2), 22050.0f, 2},
        {0x243, KzMakeParamId(2, 4), -0.5f, 2},
        {0x1001d, KzMakeParamId(4, 2), 30000.0f, 2},
        {0x1001d, KzMakeParamId(6, 1), 1.0f, 1},
        {0x21f, 7, 1.0f, 3},
        {0x10022, 0, 1.0f, 3},
        {0x21f, 5, 6.0f, 0},
        {0x21f, 6, -6.0f, 0},
        {0x21f, 4, -1.0f, 2},
    };
    for (const Case& c : cases) {
        BlockRig rig;
        auto block = Create(c.type, rig);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(SetFloat(*block, c.id, c.value), c.expected)
            << std::hex << c.type << " id 0x" << c.id;
    }
    BlockRig rig;
    auto keyed = Create(0x21f, rig);
    EXPECT_EQ(kz_test::SetBits(*keyed, 1, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    auto sectioned = Create(0x243, rig);
    EXPECT_EQ(kz_test::SetBits(*sectioned, KzMakeParamId(3, 1), kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    // Id 3073 sets the threshold of 0x243.
    auto* sc = static_cast<KzSidechainCompressorBlock*>(sectioned.get());
    ASSERT_EQ(SetFloat(*sc, KzMakeParamId(3, 1), -21.5f), KZ_ENGINE_OK);
    EXPECT_NEAR(sc->threshold, 0.1f, 1e-6);
    EXPECT_NEAR(sc->logThreshold, -1.0f, 1e-6);
}

TEST(KzCompressorTest, KeyedFormWithoutAKeyDetectsItsOwnInput) {
    BlockRig rig;
    auto block = Create(0x21f, rig, /*bindSecondInput=*/false);
    ASSERT_NE(block, nullptr);
    SetFloat(*block, 1, -21.5f);
    SetFloat(*block, 2, 4.0f);
    SetFloat(*block, 3, 0.0f);
    rig.FillInput(0, 1.0f);
    rig.FillInput(1, 0.0f);  // not bound: must not be read
    block->Process(KZ_BLOCK_FRAMES);
    EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], std::pow(10.0, -0.75), 2e-5);
}

// ---- Expanders ----

TEST(KzExpanderTest, ConstantsPerRate) {
    for (float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        KzExpanderBlock block(&rig.ctx, rig.inputs, rig.outputs);
        EXPECT_FLOAT_EQ(block.inputGain, 63095.734f);  // threshold -96 dB
        EXPECT_FLOAT_EQ(block.releaseFrequency, 0.25007078f);
        EXPECT_NEAR(block.attackCoefficient, std::exp(-kTwoPi * 18.68 / rate), 1e-6);
        EXPECT_NEAR(block.releaseCoefficient, std::exp(-kTwoPi * 0.25007078 / rate), 1e-7);
        EXPECT_EQ(block.enabled, 0u);
    }
}

TEST(KzExpanderTest, ParameterAnswersAndTheThresholdLaw) {
    BlockRig rig;
    KzExpanderBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 0, 3.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 0, -30.0f), KZ_ENGINE_OK);
    EXPECT_FLOAT_EQ(block.inputGain, 31.622776f);
    EXPECT_EQ(SetFloat(block, 2, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(kz_test::SetBits(block, 2, kNanBits), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(kz_test::SetBits(block, 1, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 4, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    // Release frequency: negative refused; accepted values set the coefficient but keep the
    // stored frequency, to which Update returns.
    EXPECT_EQ(SetFloat(block, 1, -1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 10.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(block.releaseCoefficient, std::exp(-kTwoPi * 10.0 / 44100.0), 1e-7);
    EXPECT_EQ(SetFloat(block, 3, 0.09f), KZ_ENGINE_OK);  // f = 1 / (0.09 + 0.01) = 10 Hz
    EXPECT_NEAR(block.releaseCoefficient, std::exp(-kTwoPi * 10.0 / 44100.0), 1e-6);
    EXPECT_EQ(SetFloat(block, 3, -0.01f), KZ_ENGINE_ERR_BAD_VALUE);  // infinite frequency
    EXPECT_EQ(SetFloat(block, 3, -0.5f), KZ_ENGINE_ERR_BAD_VALUE);   // negative frequency
    block.Update();
    EXPECT_NEAR(block.releaseCoefficient, std::exp(-kTwoPi * 0.25007078 / 44100.0), 1e-7);
}

TEST(KzExpanderTest, WritesNothingUntilEnabledThenPassesAudibleSignal) {
    for (std::uint32_t type : {0x20du, 0x10025u}) {
        BlockRig rig;
        auto block = Create(type, rig);
        ASSERT_NE(block, nullptr);
        for (std::uint32_t k = 0; k < 3; ++k) {
            rig.FillInput(k, 0.01f);  // -40 dB, far above the default -96 dB threshold
        }
        rig.FillOutputs(-7.0f);
        block->Process(KZ_BLOCK_FRAMES);
        EXPECT_EQ(rig.Out(0)[0], -7.0f) << std::hex << type;
        EXPECT_EQ(rig.Out(1)[KZ_BLOCK_FRAMES - 1], -7.0f);

        EXPECT_EQ(block->SetEnabled(1), 0u);
        // The attack corner of 18.68 Hz: a time constant of about 376 frames.
        for (int i = 0; i < 60; ++i) {
            block->Process(KZ_BLOCK_FRAMES);
        }
        // A float follower stalls within a few 1e-5 of its target once the step falls below
        // half an ulp.
        EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], 0.01, 1e-6);
        if (type == 0x20d) {
            EXPECT_NEAR(rig.Out(1)[KZ_BLOCK_FRAMES - 1], 1.0, 5e-5);  // the envelope itself
        } else {
            EXPECT_NEAR(rig.Out(2)[KZ_BLOCK_FRAMES - 1], 0.01, 1e-6);
        }
        EXPECT_EQ(block->SetEnabled(0), 0u);
        rig.FillOutputs(-7.0f);
        block->Process(KZ_BLOCK_FRAMES);
        EXPECT_EQ(rig.Out(0)[0], -7.0f);
    }
}

TEST(KzExpanderTest, ClosesBelowTheThresholdWithTheSoftKnee) {
    BlockRig rig;
    KzExpanderBlock block(&rig.ctx, rig.inputs, rig.outputs);
    block.SetEnabled(1);
    SetFloat(block, 0, -20.0f);  // input gain 10
    rig.FillInput(0, 0.05f);     // s = 0.5, t = 0.75
    for (int i = 0; i < 40; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
    EXPECT_NEAR(rig.Out(1)[KZ_BLOCK_FRAMES - 1], 0.75, 1e-4);
    EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], 0.05 * 0.75, 1e-5);
}

// ---- Peak limiter ----

TEST(KzPeakLimiterTest, ConstantsAndTheKneeJoin) {
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kKnee, 0.595662f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kMakeup, 1.678804f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kLevelFloor, 0.07445775f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kCubicA, 4.450716f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kCubicB, 0.8907364f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kCubicC, 7.0116968f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kCubicD, 4.464489f);
    // The cubic meets the makeup gain at the knee, and the path gain below the knee is 1.
    EXPECT_NEAR(KzPeakLimiterBlock::KneeGain(KzPeakLimiterBlock::kKnee), 1.678804, 1e-5);
    EXPECT_NEAR(KzPeakLimiterBlock::kKnee * KzPeakLimiterBlock::kMakeup, 1.0, 1e-6);

    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_FLOAT_EQ(block.threshold1, 1.6904409f);
    EXPECT_FLOAT_EQ(block.threshold2, 1.3551894f);
    EXPECT_FLOAT_EQ(block.threshold3, 1.1481537f);
    EXPECT_FLOAT_EQ(block.inputGain, 1.6982436f);
    EXPECT_EQ(block.releaseRate1, 1200.0f);
    EXPECT_EQ(block.releaseRate4, 40.0f);
}

TEST(KzPeakLimiterTest, PassesHalfScaleTwoFramesLateAtUnity) {
    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 0.5f);
    rig.FillInput(1, 0.5f);
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_NEAR(block.heldPeak, 0.5057902f, 1e-6);
    EXPECT_LT(std::fabs(rig.Out(0)[0]), 1e-12f);
    EXPECT_LT(std::fabs(rig.Out(0)[1]), 1e-12f);
    EXPECT_NEAR(rig.Out(0)[2], 0.5, 1e-6);
    EXPECT_NEAR(rig.Out(1)[KZ_BLOCK_FRAMES - 1], 0.5, 1e-6);
}

TEST(KzPeakLimiterTest, LoudInputIsPulledDownAndNegativeInputNeverRaisesThePeak) {
    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, -4.0f);
    rig.FillInput(1, -4.0f);
    for (int i = 0; i < 4; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
    EXPECT_LT(block.heldPeak, 0.08f);  // signed peak: negative samples are not folded
    EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], -4.0, 1e-5);

    rig.FillInput(0, 4.0f);
    rig.FillInput(1, 4.0f);
    for (int i = 0; i < 40; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
    EXPECT_NEAR(block.heldPeak, 1.3f, 1e-6);  // limited
    EXPECT_LT(rig.Out(0)[KZ_BLOCK_FRAMES - 1], 4.0f);
    EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1],
                4.0 * 0.595662 * KzPeakLimiterBlock::KneeGain(block.level), 1e-4);
}

TEST(KzPeakLimiterTest, ParameterAnswers) {
    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 0, 2.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(block.threshold1, std::pow(10.0, 0.1), 1e-6);
    EXPECT_EQ(SetFloat(block, 6, 80.0f), KZ_ENGINE_OK);
    EXPECT_EQ(block.releaseRate4, 80.0f);
    EXPECT_EQ(SetFloat(block, 7, -4.6f), KZ_ENGINE_OK);
    EXPECT_NEAR(block.inputGain, std::pow(10.0, 0.23), 1e-5);
    EXPECT_EQ(kz_test::SetBits(block, 0, kNanBits), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_EQ(SetFloat(block, 8, 1.0f), KZ_ENGINE_ERR_UNSUPPORTED);
    // A negative release rate would put the coefficient above 1: refused.
    EXPECT_EQ(SetFloat(block, 1, -10.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(block.releaseRate1, 1200.0f);
}

// ---- Look-ahead ducker ----

TEST(KzDuckerTest, LengthsAndStepsPerRate) {
    struct Case {
        float rate;
        std::uint32_t lookahead;
        std::uint32_t hold;
    };
    for (const Case& c : {Case{44100.0f, 564, 7225}, Case{48000.0f, 614, 7864}}) {
        BlockRig rig(c.rate);
        KzLookaheadDuckerBlock block(&rig.ctx, rig.inputs, rig.outputs);
        EXPECT_EQ(block.line.Length(), c.lookahead);
        EXPECT_EQ(block.holdLength, c.hold);
        EXPECT_FLOAT_EQ(block.attackStep, -1.0f / static_cast<float>(c.lookahead));
        EXPECT_FLOAT_EQ(block.releaseStep, 0.5f / c.rate);
        EXPECT_NEAR(block.peakDecay, std::exp(-kTwoPi * 15.58 / c.rate), 1e-7);
        EXPECT_NEAR(block.triggerFactor, (1.0 - std::exp(-kTwoPi * 15.58 / c.rate)) * 5.0, 1e-6);
    }
}

TEST(KzDuckerTest, DelaysByTheLookaheadAndRisesFromSilenceInTwoSeconds) {
    BlockRig rig;
    KzLookaheadDuckerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    // An impulse at frame 0 leaves 564 frames later.
    rig.FillInput(0, 0.0f);
    rig.In(0)[0] = 1.0f;
    std::uint32_t arrival = 0;
    for (std::uint32_t n = 0; n < 6 && arrival == 0; ++n) {
        block.Process(KZ_BLOCK_FRAMES);
        rig.In(0)[0] = 0.0f;
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            if (std::fabs(rig.Out(0)[i]) > 1e-6f) {
                arrival = n * KZ_BLOCK_FRAMES + i;
                break;
            }
        }
    }
    EXPECT_EQ(arrival, 564u);

    // After Reset the gain climbs from 0 to 1 at 0.5 / 44100 per frame: 88200 frames (the
    // float sum of 88200 small steps carries a rounding drift of a few parts in 10^4).
    block.Reset();
    std::uint32_t frames = 0;
    while (block.gain < 1.0f && frames < 200000) {
        block.Process(1);
        ++frames;
    }
    EXPECT_NEAR(static_cast<double>(frames), 88200.0, 200.0);
}

TEST(KzDuckerTest, ParameterAnswersAndAZeroReleaseTimeStaysFinite) {
    BlockRig rig;
    KzLookaheadDuckerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 1, 12.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(block.floor, std::pow(10.0, -0.6), 1e-6);
    EXPECT_NEAR(block.releaseStep, (1.0 - std::pow(10.0, -0.6)) / 44100.0, 1e-9);
    EXPECT_EQ(SetFloat(block, 2, -1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 3, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(kz_test::SetBits(block, 1, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    // A release time of 0 rises within one frame instead of dividing by zero.
    EXPECT_EQ(SetFloat(block, 2, 0.0f), KZ_ENGINE_OK);
    EXPECT_TRUE(std::isfinite(block.releaseStep));
    rig.FillInput(0, 0.5f);
    for (int i = 0; i < 10; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t k = 0; k < KZ_BLOCK_FRAMES; ++k) {
            ASSERT_TRUE(std::isfinite(rig.Out(0)[k]));
        }
    }
}

TEST(KzDuckerTest, UpdateResizesTheLineUnderTheEngineLock) {
    struct LockLog {
        int locks = 0;
        int unlocks = 0;
    } log;
    BlockRig rig;
    KzLookaheadDuckerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.ctx.userData = &log;
    rig.ctx.lock = [](std::uint32_t, void* u) { ++static_cast<LockLog*>(u)->locks; };
    rig.ctx.unlock = [](void* u) { ++static_cast<LockLog*>(u)->unlocks; };
    rig.ctx.rate = 48000.0f;
    rig.ctx.invRate = 1.0f / 48000.0f;
    EXPECT_EQ(block.Update(), 0u);
    EXPECT_EQ(block.line.Length(), 614u);
    EXPECT_EQ(log.locks, 1);
    EXPECT_EQ(log.unlocks, 1);
}

}  // namespace
