// The block base answers, the parameter-id rule and the two parameter smoothers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

namespace {

class BareBlock : public KzBlock {};

KzEngineContext ContextAt(float rate) {
    KzEngineContext ctx;
    ctx.rate = rate;
    ctx.invRate = 1.0f / rate;
    return ctx;
}

TEST(BlockBase, BaseAnswers) {
    BareBlock block;
    const std::uint32_t value = 0x3F800000u;
    EXPECT_EQ(block.SetParam(KzMakeParamId(0, 1), &value), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_EQ(block.SetEnabled(1), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_EQ(block.Update(), 1u);
    EXPECT_EQ(block.Sanitize(), 0u);
    char buffer[8] = {};
    EXPECT_EQ(block.ReadData(buffer, sizeof(buffer)), 0u);

    float a[KZ_BLOCK_FRAMES] = {};
    float b[KZ_BLOCK_FRAMES];
    for (float& s : b) {
        s = 0.25f;
    }
    float* const ins[KZ_BLOCK_BUSES] = {a};
    float* const outs[KZ_BLOCK_BUSES] = {b};
    block.BindBuses(ins, outs);
    EXPECT_EQ(block.in[0], a);
    EXPECT_EQ(block.out[0], b);
    block.Process(KZ_BLOCK_FRAMES);
    for (float s : b) {
        ASSERT_EQ(s, 0.25f);  // outputs untouched
    }
    // An all-null output set unbinds every output.
    block.BindBuses(ins, nullptr);
    for (float* p : block.out) {
        EXPECT_EQ(p, nullptr);
    }

    KzEngineContext ctx = ContextAt(48000.0f);
    block.SetHost(&ctx);
    EXPECT_EQ(block.host, &ctx);
}

TEST(BlockBase, ParamIdRule) {
    EXPECT_EQ(KzMakeParamId(0, 1), 1u);
    EXPECT_EQ(KzMakeParamId(3, 5), (3u << 10) | 5u);
    EXPECT_EQ(KzParamSection(0xFFFFu), 63u);
    EXPECT_EQ(KzParamIndex(0xFFFFu), 1023u);
    EXPECT_EQ(KzParamSection(KzMakeParamId(63, 1023)), 63u);
}

// Before any host or setting: the glide starts from the anti-denormal value with the
// constructed pole, and the follower, whose pole is 0, passes its input straight through.
TEST(ParamSmoother, ConstructedSmoothersStep) {
    KzParamSmoother p;
    p.SetTarget(1.0f);
    const float c = std::bit_cast<float>(0x3F7FEF37u);
    EXPECT_EQ(KzBitsFromFloat(p.Step()), KzBitsFromFloat(KZ_ANTI_DENORMAL * c + (1.0f - c)));
    // Update without a host keeps the pole (and the 18 Hz it stands for) until one is set.
    EXPECT_EQ(p.Update(), 0u);
    EXPECT_EQ(KzBitsFromFloat(p.coefficient), 0x3F7FEF37u);
    KzEngineContext ctx = ContextAt(48000.0f);
    p.SetHost(&ctx);
    EXPECT_EQ(p.Update(), 0u);
    EXPECT_EQ(p.coefficient, KzSmootherFrequencyCoefficient(18.0f, ctx.invRate));

    KzGainParamSmoother g;
    EXPECT_EQ(g.Step(0.75f), 0.75f);
    EXPECT_EQ(g.Blend(-0.5f), -0.5f);
    g.Reset();
    EXPECT_EQ(KzBitsFromFloat(g.Step(0.0f)), 0u);
}

// The 3 ms over 4 time constants pole: exp(-4 / (0.003 fs)).
TEST(ParamSmoother, ThreeMillisecondCoefficient) {
    struct Case {
        float rate;
        float stated;  // the value the system documents
    };
    for (const Case c : {Case{44100.0f, 0.9702182f}, Case{48000.0f, 0.9726045f}}) {
        KzEngineContext ctx = ContextAt(c.rate);
        KzParamSmoother p(&ctx);
        p.target = 2.0f;
        ASSERT_EQ(p.SetTimeConstant(0.003f, 4.0f), KZ_ENGINE_OK);
        const double reference = std::exp(-4.0 / (0.003 * static_cast<double>(c.rate)));
        const float ulp =
            std::nextafter(static_cast<float>(reference), 2.0f) - static_cast<float>(reference);
        EXPECT_NEAR(p.coefficient, reference, ulp) << c.rate;
        EXPECT_NEAR(p.coefficient, c.stated, 1e-7) << c.rate;
        EXPECT_NEAR(p.frequency, 4.0 / (2.0 * M_PI * 0.003), 1e-4);  // 212.2066 Hz
        EXPECT_EQ(p.increment, (1.0f - p.coefficient) * 2.0f);

        KzGainParamSmoother g(&ctx);
        ASSERT_EQ(g.SetTimeConstant(0.003f, 4.0f), KZ_ENGINE_OK);
        EXPECT_EQ(g.coefficient, p.coefficient);
    }
}

// The frequency form rounds once: exp(-2 pi f (1/fs)) is taken in double precision and only its
// result becomes a float. A single-precision exponential of the rounded argument misses this in
// a few percent of pairs.
TEST(ParamSmoother, FrequencyCoefficientIsTheRoundedDoubleExponential) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        KzEngineContext ctx = ContextAt(rate);
        KzParamSmoother p(&ctx);
        KzGainParamSmoother g(&ctx);
        for (int i = 0; i < 2000; ++i) {
            const float f = 0.37f + static_cast<float>(i) * 7.919f;
            const float expected = static_cast<float>(std::exp(
                -6.283185307179586 * static_cast<double>(f) * static_cast<double>(ctx.invRate)));
            ASSERT_EQ(p.SetFrequency(f), KZ_ENGINE_OK);
            ASSERT_EQ(g.SetFrequency(f), KZ_ENGINE_OK);
            ASSERT_EQ(p.coefficient, expected) << f << " Hz at " << rate;
            ASSERT_EQ(g.coefficient, expected) << f << " Hz at " << rate;
        }
    }
}

TEST(ParamSmoother, FrequencyForm) {
    KzEngineContext ctx = ContextAt(44100.0f);
    KzParamSmoother p(&ctx);
    // Update from the default 18 Hz corner: exp(-2 pi 18 / 44100) = 0.99744.
    EXPECT_EQ(p.Update(), 0u);
    const double reference = std::exp(-2.0 * M_PI * 18.0 / 44100.0);
    EXPECT_NEAR(p.coefficient, reference, 2e-7);
    EXPECT_NEAR(p.coefficient, 0.99744, 1e-5);

    const float before = p.coefficient;
    EXPECT_EQ(p.SetFrequency(-1.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(p.coefficient, before);
    EXPECT_EQ(p.frequency, 18.0f);
    EXPECT_EQ(p.SetFrequency(std::numeric_limits<float>::quiet_NaN()), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(p.coefficient, before);
    EXPECT_EQ(p.SetTimeConstant(-0.001f, 4.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(p.coefficient, before);

    // A corner of 0 Hz holds the state where it is.
    EXPECT_EQ(p.SetFrequency(0.0f), KZ_ENGINE_OK);
    EXPECT_EQ(p.coefficient, 1.0f);
    p.SetTarget(5.0f);
    p.state = 0.5f;
    EXPECT_EQ(p.Step(), 0.5f);

    // Without a host context nothing is computed.
    KzParamSmoother orphan;
    EXPECT_EQ(orphan.SetFrequency(10.0f), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_EQ(KzBitsFromFloat(orphan.coefficient), 0x3F7FEF37u);
}

TEST(ParamSmoother, GlidesToTarget) {
    KzEngineContext ctx = ContextAt(48000.0f);
    KzParamSmoother p(&ctx);
    ASSERT_EQ(p.SetTimeConstant(0.003f, 4.0f), KZ_ENGINE_OK);
    p.SetTarget(1.0f);
    // After 3 ms all but e^-4 of the step is covered.
    const int samples = 144;
    for (int i = 0; i < samples; ++i) {
        p.Step();
    }
    EXPECT_NEAR(p.state, 1.0 - std::exp(-4.0), 1e-3);

    KzGainParamSmoother g(&ctx);
    ASSERT_EQ(g.SetFrequency(40.0f), KZ_ENGINE_OK);
    for (int i = 0; i < 48000; ++i) {
        g.Step(0.25f);
    }
    EXPECT_NEAR(g.state, 0.25f, 1e-5);  // single-precision fixed point of the follower
}

TEST(ParamSmoother, Sanitize) {
    KzParamSmoother p;
    p.state = KzFloatFromBits(0x00000001u);  // a denormal
    EXPECT_EQ(p.Sanitize(), 1u);
    EXPECT_EQ(p.state, 1e-15f);

    p.target = std::numeric_limits<float>::quiet_NaN();
    p.increment = std::numeric_limits<float>::infinity();
    p.coefficient = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(p.Sanitize(), 3u);
    EXPECT_EQ(p.target, 0.0f);
    EXPECT_EQ(p.increment, 0.0f);
    EXPECT_EQ(p.coefficient, 1e-15f);
    EXPECT_EQ(p.Sanitize(), 0u);

    KzGainParamSmoother g;
    g.state = std::numeric_limits<float>::quiet_NaN();
    g.coefficient = KzFloatFromBits(0x80000005u);
    EXPECT_EQ(g.Sanitize(), 2u);
    EXPECT_EQ(g.state, 1e-15f);
    EXPECT_EQ(g.coefficient, 1e-15f);
}

}  // namespace
