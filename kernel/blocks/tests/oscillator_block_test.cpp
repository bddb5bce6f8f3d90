#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernel/blocks/modulation/auto_pan_block.h"
#include "kernel/blocks/modulation/gated_modulator_block.h"
#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/blocks/modulation/oscillator_block.h"
#include "kernel/blocks/modulation/shaped_oscillator_block.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kPi = 3.14159265358979323846;

TEST(KzOscillatorTest, RampSetterLimits) {
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    KzOscillator::Ramp ramp;
    ramp.SetHost(&ctx);
    EXPECT_EQ(ramp.SetFrequency(0.00009f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(ramp.SetFrequency(24000.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(ramp.SetFrequency(NAN), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(ramp.frequency, 100.0f);
    // The lower limit is compared in double: the float nearest 0.0001 lies just below it.
    EXPECT_EQ(ramp.SetFrequency(0.0001f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(ramp.SetFrequency(0.00011f), KZ_ENGINE_OK);
    EXPECT_EQ(ramp.SetFrequency(24000.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(ramp.increment, 24000.0 * 2.0 / 48000.0, 1e-7);
}

TEST(KzOscillatorTest, QuadratureFollowsASine) {
    for (float rate : {44100.0f, 48000.0f}) {
        KzEngineContext ctx;
        ctx.rate = rate;
        ctx.invRate = 1.0f / rate;
        KzOscillator::Quadrature q;
        q.SetHost(&ctx);
        EXPECT_EQ(q.SetFrequency(-1.0f), KZ_ENGINE_ERR_BAD_VALUE);
        ASSERT_EQ(q.SetFrequency(440.0f), KZ_ENGINE_OK);
        EXPECT_NEAR(q.increment, 2.0 * kPi * 440.0 / rate, 1e-7);
        // The recursion's sine has frequency asin(e/2)/pi per sample; it tracks sin(2 pi f t)
        // within e/2 (the orbit is a slightly tilted ellipse).
        const double e = q.increment;
        for (int n = 1; n <= 1000; ++n) {
            q.Advance();
            ASSERT_NEAR(q.sine, std::sin(2.0 * kPi * 440.0 * n / rate), e) << n;
        }
    }
}

TEST(KzOscillatorTest, SanitizeZeroesBadFields) {
    KzOscillator::Ramp ramp;
    ramp.phase = NAN;
    ramp.range = INFINITY;
    EXPECT_EQ(ramp.Sanitize(), 2u);
    EXPECT_EQ(ramp.phase, 0.0f);
    KzOscillator::Quadrature q;
    q.cosine = 1e-40f;
    EXPECT_EQ(q.Sanitize(), 1u);
    EXPECT_EQ(q.cosine, 0.0f);
}

TEST(KzOscillatorBlockTest, TwoTrianglesAQuarterPeriodApart) {
    BlockRig rig(48000.0f);
    KzOscillatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, 375.0f), KZ_ENGINE_OK);  // 128 frames per period
    block.Process(KZ_BLOCK_FRAMES);
    // Triangle reference: phase n * 2f/fs wrapped into (-1, 1], output |phase|.
    const double inc = 2.0 * 375.0 / 48000.0;
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        double phase = (i + 1) * inc;
        if (phase > 1.0) {
            phase -= 2.0;
        }
        EXPECT_NEAR(rig.Out(0)[i], std::fabs(phase), 1e-5) << i;
        // Output 1 is output 0 a quarter period (32 frames) earlier in the cycle.
        double q = phase + 0.5;
        q = q > 1.0 ? q - 2.0 : q;
        EXPECT_NEAR(rig.Out(1)[i], std::fabs(q), 1e-5) << i;
    }
    EXPECT_NEAR(rig.Out(1)[10], rig.Out(0)[42], 1e-5);
}

TEST(KzOscillatorBlockTest, OffsetAndFrequencyLimits) {
    BlockRig rig(48000.0f);
    KzOscillatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 2, 200.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 2, -180.0f), KZ_ENGINE_OK);
    EXPECT_EQ(block.offset, -1.0f);
    EXPECT_EQ(SetFloat(block, 64, 30000.0f), KZ_ENGINE_OK);  // above rate/2: ignored
    EXPECT_EQ(block.ramp.frequency, 100.0f);
    EXPECT_NEAR(block.ramp.increment, 200.0 / 48000.0, 1e-9);
    block.ramp.phase = 0.7f;
    block.Reset();
    EXPECT_EQ(block.ramp.phase, 0.0f);
}

TEST(KzShapedOscillatorBlockTest, GainCurveAtKnownPhases) {
    BlockRig rig;
    KzShapedOscillatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 1.0f);
    // Reference curve in double from the point formulas.
    const double p1 = KzFloatFromBits(KzShapedOscillatorBlock::kRiseBits);
    const double p2 = KzFloatFromBits(KzShapedOscillatorBlock::kFallBits);
    const double p3 = KzFloatFromBits(KzShapedOscillatorBlock::kThirdBits);
    auto curve = [&](double m) {
        const double a1 = 1.0 / (p2 - p1);
        const double a2 = 1.0 / (1.0 - p3);
        const double u = std::clamp(a1 * m + (1.0 - 2.0 * p1) * a1 - 1.0, -1.0, 1.0);
        const double v = std::clamp(a2 * m + (1.0 - 2.0 * p3) * a2 - 1.0, -1.0, 1.0);
        const double w = u - v - 1.0;
        return ((2.0 - std::fabs(w)) * w + 1.0) * 0.5;
    };
    for (float phase : {-0.9f, -0.5f, 0.0f, 0.2f, 0.5f, 0.95f}) {
        block.ramp.phase = phase - block.ramp.increment;
        block.Process(1);
        EXPECT_NEAR(rig.Out(0)[0], curve(phase), 1e-5) << phase;
    }
    // A whole period at 100 Hz (441 frames) against the same curve; both outputs agree.
    ASSERT_EQ(SetFloat(block, 4, 100.0f), KZ_ENGINE_OK);
    block.Reset();
    block.ramp.phase = -0.99f;  // keeps the wrap clear of float rounding
    double phase = -0.99f;
    for (int call = 0; call < 4; ++call) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            phase += 2.0 * 100.0 / 44100.0;
            if (phase > 1.0) {
                phase -= 2.0;
            }
            ASSERT_NEAR(rig.Out(0)[i], curve(phase), 5e-4) << call << ":" << i;
            ASSERT_EQ(rig.Out(0)[i], rig.Out(1)[i]);
        }
    }
}

TEST(KzShapedOscillatorBlockTest, PointsAndFilterSwitch) {
    BlockRig rig;
    KzShapedOscillatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    const float a1 = block.a1;
    EXPECT_EQ(SetFloat(block, 1, block.p2), KZ_ENGINE_ERR_BAD_VALUE);  // p1 == p2
    EXPECT_EQ(block.a1, a1);
    EXPECT_EQ(SetFloat(block, 3, 1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    ASSERT_EQ(SetFloat(block, 2, 0.25f), KZ_ENGINE_OK);
    EXPECT_FLOAT_EQ(block.a1, 1.0f / (0.25f - block.p1));
    EXPECT_EQ(SetFloat(block, 4, 1e6f), KZ_ENGINE_OK);  // refused frequency: ignored
    EXPECT_EQ(block.ramp.frequency, 1.0f);
    EXPECT_EQ(SetBits(block, 9, 1), KZ_ENGINE_OK);
    EXPECT_EQ(block.filterOn, 1);
    EXPECT_EQ(SetBits(block, 9, kz_test::kNanBits), KZ_ENGINE_OK);
    EXPECT_EQ(block.filterOn, 0);
    // Filter coefficients from the corner formulas at 48000 Hz.
    BlockRig rig48(48000.0f);
    KzShapedOscillatorBlock b48(&rig48.ctx, rig48.inputs, rig48.outputs);
    EXPECT_NEAR(b48.k1, std::exp(-2.0 * kPi * 2000.0 / 48000.0), 1e-6);
    const double t2 = std::tan(kPi * 653.8 / 48000.0);
    EXPECT_NEAR(b48.k2, (t2 - 1.0) / (t2 + 1.0), 1e-6);
    const double t4 = std::tan(kPi * 800.0 / 48000.0);
    EXPECT_NEAR(b48.k4, (1.0 - t4) / (t4 + 1.0), 1e-6);
    EXPECT_EQ(b48.k3, 0.5f);
}

TEST(KzAutoPanBlockTest, OutputsSplitTheInputByTheSine) {
    BlockRig rig;
    KzAutoPanBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 0.8f);
    ASSERT_EQ(SetFloat(block, 1, 100.0f), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(block, 2, 0.0f), KZ_ENGINE_OK);  // depth 0.5
    block.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        EXPECT_NEAR(rig.Out(0)[i] + rig.Out(1)[i], 0.8f, 1e-6f);
        const double p = 0.5 * std::sin(2.0 * kPi * 100.0 * i / 44100.0);  // advanced after use
        EXPECT_NEAR(rig.Out(1)[i], (0.5 + p) * 0.8, 5e-3) << i;
    }
    // Depth 0.5 with s = 1: all to the right.
    block.lfo.sine = 1.0f;
    block.Process(1);
    EXPECT_EQ(rig.Out(0)[0], 0.0f);
    EXPECT_EQ(rig.Out(1)[0], 0.8f);
    EXPECT_EQ(SetFloat(block, 1, -1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    block.Reset();
    EXPECT_EQ(block.lfo.sine, 0.0f);
    EXPECT_EQ(block.lfo.cosine, 1.0f);
}

TEST(KzGatedModulatorBlockTest, QuietInputPassesLoudInputIsModulated) {
    BlockRig rig;
    KzGatedModulatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_NEAR(block.envelope.coefficient, std::exp(-4.0 * kPi / (0.1 * 44100.0)), 1e-6);
    ASSERT_EQ(SetFloat(block, 2, -20.0f), KZ_ENGINE_OK);  // threshold 0.1
    ASSERT_EQ(SetFloat(block, 3, 0.0f), KZ_ENGINE_OK);    // full depth
    rig.FillInput(0, 0.05f);
    block.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_NEAR(rig.Out(0)[i], 0.05f, 1e-7f);
    }
    // Above the threshold the depth glides toward 1 with the envelope's pole.
    rig.FillInput(0, 0.5f);
    float maxDeviation = 0.0f;
    for (int call = 0; call < 60; ++call) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            maxDeviation = std::max(maxDeviation, std::fabs(rig.Out(0)[i] - 0.5f));
        }
    }
    EXPECT_GT(maxDeviation, 0.4f);
    EXPECT_LE(maxDeviation, 0.5f + 5e-3f);
    block.Reset();
    EXPECT_EQ(block.envelope.state, KZ_ANTI_DENORMAL);
}

TEST(KzGatedModulatorBlockTest, ParameterRanges) {
    BlockRig rig;
    KzGatedModulatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 3, -50.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 2, 1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 0.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 18001.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 4, 5.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(block.depth, std::pow(10.0f, -2.0f));
    EXPECT_EQ(SetBits(block, 3, kz_test::kNanBits), KZ_ENGINE_OK);  // ignored
    EXPECT_EQ(SetFloat(block, 1, 250.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(block.carrier.increment, 2.0 * kPi * 250.0 / 44100.0, 1e-7);
    EXPECT_EQ(SetFloat(block, 4, 1.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(block.envelope.coefficient, std::exp(-4.0 * kPi / 44100.0), 1e-6);
    EXPECT_EQ(SetFloat(block, 77, 1.0f), KZ_ENGINE_OK);
}

}  // namespace
