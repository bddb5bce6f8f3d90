// Compressors, expanders, the peak limiter and the look-ahead ducker: the gain law against the
// formula, the fixed constants, lengths and steps per rate, and the parameter answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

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

// The keyed compressor's envelope against its recurrence with the time coefficients
// exp(-2 pi / (t fs)): the detection steps from 1 to 0.05 and back, and the output shows the
// gain of the envelope through the law (threshold -60 dB, ratio 2: every level is above it).
bool FollowsTheEnvelope(KzBlock& block, BlockRig& rig, double attack, double release, double& env,
                        int calls) {
    const double ca = std::exp(-kTwoPi / (attack * rig.ctx.rate));
    const double cr = std::exp(-kTwoPi / (release * rig.ctx.rate));
    rig.FillInput(0, 0.5f);
    for (int call = 0; call < calls; ++call) {
        const double level = (call / 20) % 2 == 0 ? 1.0 : 0.05;
        rig.FillInput(1, static_cast<float>(level));
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double r = level + 1e-15;
            env = env > r ? cr * env + (1.0 - cr) * r : ca * env + (1.0 - ca) * r;
            const double expected = 0.5 * ReferenceGain(env, -61.5, 2.0);
            if (std::fabs(rig.Out(0)[i] - expected) > 2e-4 * expected) {
                ADD_FAILURE() << "call " << call << " frame " << i << ": " << rig.Out(0)[i]
                              << " against " << expected;
                return false;
            }
        }
    }
    return true;
}

TEST(KzCompressorTest, AttackAndReleaseFollowTheirTimes) {
    for (float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        KzKeyedCompressorBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, 1, -61.5f), KZ_ENGINE_OK);  // the law's threshold: -60 dB
        ASSERT_EQ(SetFloat(block, 2, 2.0f), KZ_ENGINE_OK);
        double env = 1e-15;
        // Defaults 10 ms and 1 s, computed at construction: a slow release.
        EXPECT_TRUE(FollowsTheEnvelope(block, rig, 0.01, 1.0, env, 60)) << rate;
        ASSERT_EQ(SetFloat(block, 4, 0.25f), KZ_ENGINE_OK);
        // A negative time would put the coefficient above 1: refused, nothing changes.
        EXPECT_EQ(SetFloat(block, 3, -0.01f), KZ_ENGINE_ERR_BAD_VALUE);
        EXPECT_TRUE(FollowsTheEnvelope(block, rig, 0.01, 0.25, env, 60)) << rate;
    }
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

// The expander's envelope (output 1 of 0x20d), one frame per call: y = (y - t) c + t.
std::vector<double> EnvelopeFrames(KzBlock& block, BlockRig& rig, float input, int frames) {
    rig.FillInput(0, input);
    std::vector<double> envelope;
    for (int n = 0; n < frames; ++n) {
        block.Process(1);
        envelope.push_back(rig.Out(1)[0]);
    }
    return envelope;
}

// The release pole measured on a decay toward silence: y[n] / y[n-1] with t ~ 0.
double ReleasePole(KzBlock& block, BlockRig& rig) {
    EnvelopeFrames(block, rig, 1.0f, 8000);  // opened fully by the attack
    const std::vector<double> y = EnvelopeFrames(block, rig, 0.0f, 3);
    return y[2] / y[1];
}

TEST(KzExpanderTest, AttackAndReleasePerRateWithTheDefaultThreshold) {
    for (float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        KzExpanderBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(block.SetEnabled(1), 0u);
        // Threshold -96 dB: an input gain of 10^4.8, so -40 dB saturates the detector (t = 1)
        // and the envelope opens with the 18.68 Hz attack pole from 1e-15.
        const double ca = std::exp(-kTwoPi * 18.68 / rate);
        const std::vector<double> rise = EnvelopeFrames(block, rig, 0.01f, 400);
        for (int n : {1, 100, 400}) {
            EXPECT_NEAR(rise[n - 1], 1.0 - std::pow(ca, n), 1e-4) << rate << " " << n;
        }
        // 1e-7 gives s = 10^4.8 x 1e-7 and t = s (2 - s): the envelope releases toward it with
        // the pole of 0.25007078 Hz.
        const double s = std::pow(10.0, 4.8) * 1e-7;
        const double t = s * (2.0 - s);
        const double cr = std::exp(-kTwoPi * 0.25007078 / rate);
        const std::vector<double> fall = EnvelopeFrames(block, rig, 1e-7f, 3);
        EXPECT_NEAR((fall[2] - t) / (fall[1] - t), cr, 1e-6) << rate;
    }
}

TEST(KzExpanderTest, ParameterAnswersAndTheReleaseFrequency) {
    BlockRig rig;
    KzExpanderBlock block(&rig.ctx, rig.inputs, rig.outputs);
    block.SetEnabled(1);
    EXPECT_EQ(SetFloat(block, 0, 3.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 0, -30.0f), KZ_ENGINE_OK);
    EXPECT_EQ(SetFloat(block, 2, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(kz_test::SetBits(block, 2, kNanBits), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(kz_test::SetBits(block, 1, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 4, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    // Release frequency: negative refused; accepted values set the pole but keep the stored
    // frequency, to which Update returns.
    const double tenHz = std::exp(-kTwoPi * 10.0 / 44100.0);
    EXPECT_EQ(SetFloat(block, 1, -1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 10.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(ReleasePole(block, rig), tenHz, 1e-6);
    EXPECT_EQ(SetFloat(block, 1, 20.0f), KZ_ENGINE_OK);
    EXPECT_EQ(SetFloat(block, 3, 0.09f), KZ_ENGINE_OK);  // f = 1 / (0.09 + 0.01) = 10 Hz
    EXPECT_NEAR(ReleasePole(block, rig), tenHz, 1e-6);
    EXPECT_EQ(SetFloat(block, 3, -0.01f), KZ_ENGINE_ERR_BAD_VALUE);  // infinite frequency
    EXPECT_EQ(SetFloat(block, 3, -0.5f), KZ_ENGINE_ERR_BAD_VALUE);   // negative frequency
    block.Update();
    EXPECT_NEAR(ReleasePole(block, rig), std::exp(-kTwoPi * 0.25007078 / 44100.0), 1e-7);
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

// The settled gain a stereo input of constant amplitude `a` receives (the output two frames
// late over the input).
double SettledLimiterGain(KzBlock& block, BlockRig& rig, float a) {
    rig.FillInput(0, a);
    rig.FillInput(1, a);
    for (int i = 0; i < 60; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
    return rig.Out(0)[KZ_BLOCK_FRAMES - 1] / a;
}

TEST(KzPeakLimiterTest, TheKneeJoinsTheMakeupGain) {
    // The cubic meets the makeup gain at the knee, and the path gain below the knee is 1.
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kKnee, 0.595662f);
    EXPECT_FLOAT_EQ(KzPeakLimiterBlock::kMakeup, 1.678804f);
    EXPECT_NEAR(KzPeakLimiterBlock::KneeGain(KzPeakLimiterBlock::kKnee), 1.678804, 1e-5);
    EXPECT_NEAR(KzPeakLimiterBlock::kKnee * KzPeakLimiterBlock::kMakeup, 1.0, 1e-6);
}

TEST(KzPeakLimiterTest, PassesHalfScaleTwoFramesLateAtUnity) {
    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 0.5f);
    rig.FillInput(1, 0.5f);
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_LT(std::fabs(rig.Out(0)[0]), 1e-12f);
    EXPECT_LT(std::fabs(rig.Out(0)[1]), 1e-12f);
    EXPECT_NEAR(rig.Out(0)[2], 0.5, 1e-6);
    EXPECT_NEAR(rig.Out(1)[KZ_BLOCK_FRAMES - 1], 0.5, 1e-6);
}

TEST(KzPeakLimiterTest, LimitingStartsWhereTheInputGainLiftsThePeakOverTheKnee) {
    // The peak times the input gain and the knee factor passes the knee at 1 / input gain:
    // -4.6 dB by default (input gain 10^0.23), -10 dB after parameter 7 = -10.
    const std::pair<float, double> cases[] = {{0.0f, std::pow(10.0, -0.23)},
                                              {-10.0f, std::pow(10.0, -0.5)}};
    for (const auto& [inputGainDb, onset] : cases) {
        for (const double factor : {0.98, 1.02}) {
            BlockRig rig;
            KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
            if (inputGainDb != 0.0f) {
                ASSERT_EQ(SetFloat(block, 7, inputGainDb), KZ_ENGINE_OK);
            }
            const double gain = SettledLimiterGain(block, rig, static_cast<float>(onset * factor));
            if (factor < 1.0) {
                EXPECT_NEAR(gain, 1.0, 1e-5) << inputGainDb;
            } else {
                EXPECT_LT(gain, 0.9999) << inputGainDb;
            }
        }
    }
}

TEST(KzPeakLimiterTest, LoudInputIsPulledDownAndNegativeInputNeverRaisesThePeak) {
    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    // Signed peak: negative samples are not folded, so -4 passes at unity.
    EXPECT_NEAR(SettledLimiterGain(block, rig, -4.0f), 1.0, 1e-6);
    // 4.0 drives the held peak to its limit of 1.3; the level settles there and the cubic sets
    // the gain of the delayed, knee-scaled input.
    const double expected = 0.595662 * KzPeakLimiterBlock::KneeGain(1.3f);
    EXPECT_NEAR(SettledLimiterGain(block, rig, 4.0f), expected, 1e-4);
}

TEST(KzPeakLimiterTest, ParameterAnswers) {
    BlockRig rig;
    KzPeakLimiterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 0, 2.0f), KZ_ENGINE_OK);
    EXPECT_EQ(SetFloat(block, 6, 80.0f), KZ_ENGINE_OK);
    EXPECT_EQ(SetFloat(block, 7, -4.6f), KZ_ENGINE_OK);
    EXPECT_EQ(kz_test::SetBits(block, 0, kNanBits), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_EQ(SetFloat(block, 8, 1.0f), KZ_ENGINE_ERR_UNSUPPORTED);
    // A negative release rate would put the coefficient above 1: refused.
    EXPECT_EQ(SetFloat(block, 1, -10.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 5, -0.5f), KZ_ENGINE_ERR_BAD_VALUE);
}

// ---- Look-ahead ducker ----

// Frames an impulse takes through the ducker's look-ahead line.
std::uint32_t LookaheadFrames(KzBlock& block, BlockRig& rig) {
    block.Reset();
    rig.FillInput(0, 0.0f);
    rig.In(0)[0] = 1.0f;
    for (std::uint32_t n = 0; n < 8; ++n) {
        block.Process(KZ_BLOCK_FRAMES);
        rig.In(0)[0] = 0.0f;
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            if (std::fabs(rig.Out(0)[i]) > 1e-6f) {
                return n * KZ_BLOCK_FRAMES + i;
            }
        }
    }
    return 0;
}

// Frames after a reset until a constant input leaves the look-ahead at full level: the gain
// rises from 0 by the release step per frame.
std::uint32_t RiseFrames(KzBlock& block, BlockRig& rig, std::uint32_t lookahead) {
    block.Reset();
    rig.FillInput(0, 0.5f);
    for (std::uint32_t n = 0; n < 2000; ++n) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const std::uint32_t frame = n * KZ_BLOCK_FRAMES + i;
            if (frame > lookahead && rig.Out(0)[i] >= 0.5f) {
                return frame;
            }
        }
    }
    return 0;
}

TEST(KzDuckerTest, LookaheadAndRiseTimePerRate) {
    struct Case {
        float rate;
        std::uint32_t lookahead;  // 12.8 ms
    };
    for (const Case& c : {Case{44100.0f, 564}, Case{48000.0f, 614}}) {
        BlockRig rig(c.rate);
        KzLookaheadDuckerBlock block(&rig.ctx, rig.inputs, rig.outputs);
        EXPECT_EQ(LookaheadFrames(block, rig), c.lookahead);
        // The gain climbs from 0 to 1 at 0.5 / fs per frame: 2 s (the float sum of the small
        // steps carries a rounding drift of a few parts in 10^4).
        EXPECT_NEAR(static_cast<double>(RiseFrames(block, rig, c.lookahead)), 2.0 * c.rate,
                    c.rate * 0.005);
    }
}

TEST(KzDuckerTest, ParameterAnswersAndAZeroReleaseTimeStaysFinite) {
    BlockRig rig;
    KzLookaheadDuckerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    // A depth of 12 dB puts the floor at 10^-0.6: the rise covers 1 - floor per second.
    EXPECT_EQ(SetFloat(block, 1, 12.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(static_cast<double>(RiseFrames(block, rig, 564)),
                44100.0 / (1.0 - std::pow(10.0, -0.6)), 200.0);
    EXPECT_EQ(SetFloat(block, 2, -1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 3, 1.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(kz_test::SetBits(block, 1, kNanBits), KZ_ENGINE_ERR_BAD_VALUE);
    // A release time of 0 rises within one frame instead of dividing by zero.
    EXPECT_EQ(SetFloat(block, 2, 0.0f), KZ_ENGINE_OK);
    block.Reset();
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
    EXPECT_EQ(log.locks, 1);
    EXPECT_EQ(log.unlocks, 1);
    EXPECT_EQ(LookaheadFrames(block, rig), 614u);
}

}  // namespace
