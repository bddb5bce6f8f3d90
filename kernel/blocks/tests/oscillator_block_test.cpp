#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

constexpr double kOscillatorPi = 3.14159265358979323846;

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
        EXPECT_NEAR(q.increment, 2.0 * kOscillatorPi * 440.0 / rate, 1e-7);
        // The recursion's sine has frequency asin(e/2)/pi per sample; it tracks sin(2 pi f t)
        // within e/2 (the orbit is a slightly tilted ellipse).
        const double e = q.increment;
        for (int n = 1; n <= 1000; ++n) {
            q.Advance();
            ASSERT_NEAR(q.sine, std::sin(2.0 * kOscillatorPi * 440.0 * n / rate), e) << n;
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
    EXPECT_EQ(SetFloat(block, 2, -180.0f), KZ_ENGINE_OK);    // offset -1: half a period back
    EXPECT_EQ(SetFloat(block, 64, 30000.0f), KZ_ENGINE_OK);  // above rate/2: ignored
    block.Process(50);
    block.Reset();  // the phase restarts at 0
    block.Process(3);
    const double step = 200.0 / 48000.0;  // still 100 Hz
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(rig.Out(0)[k], (k + 1) * step, 1e-6) << k;
        EXPECT_NEAR(rig.Out(1)[k], 1.0 - (k + 1) * step, 1e-6) << k;
    }
}

// The shaped oscillator's gain curve in double from its three points, at ramp phase m.
double ShapedCurve(double p1, double p2, double p3, double m) {
    const double a1 = 1.0 / (p2 - p1);
    const double a2 = 1.0 / (1.0 - p3);
    const double u = std::clamp(a1 * m + (1.0 - 2.0 * p1) * a1 - 1.0, -1.0, 1.0);
    const double v = std::clamp(a2 * m + (1.0 - 2.0 * p3) * a2 - 1.0, -1.0, 1.0);
    const double w = u - v - 1.0;
    return ((2.0 - std::fabs(w)) * w + 1.0) * 0.5;
}

// The phases of a ramp from -1 with the block's float step (so the wrap falls on the same frame).
std::vector<double> RampPhases(float step, std::uint32_t count) {
    std::vector<double> phases;
    float phase = -1.0f;
    for (std::uint32_t n = 0; n < count; ++n) {
        phase += step;
        if (phase > 1.0f) {
            phase -= 2.0f;
        }
        phases.push_back(phase);
    }
    return phases;
}

const double kRise = KzFloatFromBits(KzShapedOscillatorBlock::kRiseBits);
const double kFall = KzFloatFromBits(KzShapedOscillatorBlock::kFallBits);
const double kThird = KzFloatFromBits(KzShapedOscillatorBlock::kThirdBits);

TEST(KzShapedOscillatorBlockTest, GainCurveOverAWholePeriod) {
    BlockRig rig;
    KzShapedOscillatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 1.0f);
    // A whole period at 100 Hz (441 frames) from the reset phase -1; both outputs agree.
    ASSERT_EQ(SetFloat(block, 4, 100.0f), KZ_ENGINE_OK);
    block.Reset();
    const std::vector<double> phases = RampPhases(100.0f * 2.0f / 44100.0f, 4 * KZ_BLOCK_FRAMES);
    for (std::uint32_t call = 0; call < 4; ++call) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double m = phases[call * KZ_BLOCK_FRAMES + i];
            ASSERT_NEAR(rig.Out(0)[i], ShapedCurve(kRise, kFall, kThird, m), 1e-5) << m;
            ASSERT_EQ(rig.Out(0)[i], rig.Out(1)[i]);
        }
    }
}

TEST(KzShapedOscillatorBlockTest, PointsFrequencyAndFilterSwitch) {
    BlockRig rig;
    KzShapedOscillatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 1.0f);
    EXPECT_EQ(SetFloat(block, 1, static_cast<float>(kFall)), KZ_ENGINE_ERR_BAD_VALUE);  // p1 == p2
    EXPECT_EQ(SetFloat(block, 3, 1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 4, 1e6f), KZ_ENGINE_OK);  // refused frequency: ignored (1 Hz)
    ASSERT_EQ(SetFloat(block, 2, 0.25f), KZ_ENGINE_OK);
    // The refused points left p1 and p3 as they were; the new p2 shapes line 1.
    block.Reset();
    block.Process(KZ_BLOCK_FRAMES);
    const std::vector<double> phases = RampPhases(2.0f / 44100.0f, KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_NEAR(rig.Out(0)[i], ShapedCurve(kRise, 0.25, kThird, phases[i]), 1e-5) << i;
    }

    // The filter path (integer switch: exactly 1 turns it on) against a double-precision
    // reference with the coefficients from the corner formulas, at 48000 Hz.
    BlockRig rig48(48000.0f);
    KzShapedOscillatorBlock b48(&rig48.ctx, rig48.inputs, rig48.outputs);
    ASSERT_EQ(SetBits(b48, 9, 1), KZ_ENGINE_OK);
    const double k1 = std::exp(-2.0 * kOscillatorPi * 2000.0 / 48000.0);
    const double t2 = std::tan(kOscillatorPi * 653.8 / 48000.0);
    const double k2 = (t2 - 1.0) / (t2 + 1.0);
    const double t4 = std::tan(kOscillatorPi * 800.0 / 48000.0);
    const double k4 = (1.0 - t4) / (t4 + 1.0);
    const std::vector<double> phases48 = RampPhases(2.0f / 48000.0f, KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        rig48.In(0)[i] = i == 0 ? 1.0f : 0.0f;  // an impulse through the filter
    }
    b48.Reset();  // the ramp from its minimum, the filter states at 1e-15
    b48.Process(KZ_BLOCK_FRAMES);
    double t[3] = {1e-15, 1e-15, 1e-15};
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        const double x = (i == 0 ? 1.0 : 0.0) + 1e-15;
        const double n1 = k1 * t[0] + x;
        const double n2 = k2 * n1 + t[0] - k2 * t[1];
        const double n3 = (n2 - t[1]) * 0.5 + k4 * t[2];
        t[0] = n1;
        t[1] = n2;
        t[2] = n3;
        const double expected = n3 * 1.6 * ShapedCurve(kRise, kFall, kThird, phases48[i]);
        ASSERT_NEAR(rig48.Out(0)[i], expected, 1e-5) << i;
    }
    // Any other word switches the filter off: the input times the curve again.
    ASSERT_EQ(SetBits(b48, 9, kz_test::kNanBits), KZ_ENGINE_OK);
    b48.Reset();
    rig48.FillInput(0, 1.0f);
    b48.Process(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(rig48.Out(0)[i], ShapedCurve(kRise, kFall, kThird, phases48[i]), 1e-5);
    }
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
        const double p =
            0.5 * std::sin(2.0 * kOscillatorPi * 100.0 * i / 44100.0);  // advanced after use
        EXPECT_NEAR(rig.Out(1)[i], (0.5 + p) * 0.8, 5e-3) << i;
    }
    EXPECT_EQ(SetFloat(block, 1, -1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    // A depth above 0.5 is limited: while the sine is above 1/2 the input is all to the right.
    ASSERT_EQ(SetFloat(block, 2, 6.0f), KZ_ENGINE_OK);  // depth 10^0.3 / 2, about 1
    block.Reset();  // sine 0, cosine 1: the first frame is centred
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_EQ(rig.Out(0)[0], 0.4f);
    EXPECT_EQ(rig.Out(1)[0], 0.4f);
    for (std::uint32_t i = 40; i < 128; ++i) {  // sin(2 pi 100 i / 44100) > 0.51 here
        EXPECT_EQ(rig.Out(0)[i], 0.0f) << i;
        EXPECT_EQ(rig.Out(1)[i], 0.8f) << i;
    }
}

TEST(KzGatedModulatorBlockTest, QuietInputPassesLoudInputIsModulated) {
    BlockRig rig;
    KzGatedModulatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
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
    // A reset closes the depth envelope: it glides up again from near silence.
    block.Reset();
    block.Process(1);
    EXPECT_NEAR(rig.Out(0)[0], 0.5f, 5e-3f);
}

TEST(KzGatedModulatorBlockTest, ParameterRanges) {
    BlockRig rig;
    KzGatedModulatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 3, -50.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 2, 1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 0.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 18001.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 4, 5.5f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetBits(block, 3, kz_test::kNanBits), KZ_ENGINE_OK);  // ignored
    EXPECT_EQ(SetFloat(block, 77, 1.0f), KZ_ENGINE_OK);
    // The refused values changed nothing: the default depth of 0.01 modulates an input above
    // the default threshold of 0 dB.
    rig.FillInput(0, 2.0f);
    float deviation = 0.0f;
    for (int call = 0; call < 60; ++call) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            deviation = std::max(deviation, std::fabs(rig.Out(0)[i] - 2.0f));
        }
    }
    EXPECT_NEAR(deviation, 0.02f, 2e-3f);
}

TEST(KzGatedModulatorBlockTest, CarrierFrequencyAndEnvelopeTime) {
    BlockRig rig;
    KzGatedModulatorBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, 250.0f), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(block, 2, -40.0f), KZ_ENGINE_OK);  // threshold 0.01
    ASSERT_EQ(SetFloat(block, 3, 0.0f), KZ_ENGINE_OK);    // full depth
    ASSERT_EQ(SetFloat(block, 4, 0.01f), KZ_ENGINE_OK);   // the depth opens within ~1 ms
    rig.FillInput(0, 0.5f);
    // out / x - 1 is the envelope times the carrier: 500 sign changes in one second.
    int changes = 0;
    float previous = 0.0f;
    for (std::uint32_t call = 0; call < 345; ++call) {  // 1 s and a little
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const float v = rig.Out(0)[i] / 0.5f - 1.0f;
            if (call * KZ_BLOCK_FRAMES + i < 44100 && (v > 0.0f) != (previous > 0.0f)) {
                ++changes;
            }
            previous = v;
        }
    }
    EXPECT_NEAR(changes, 500, 2);
}

}  // namespace
