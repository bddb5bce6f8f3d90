// The arithmetic of the simple shapers: the table-shaper curves (stated points, interpolation,
// the wrap from point 15 to point 0, and an index that stays inside the curve for every
// position), the clamped polynomial, the bit-reducer mask and the coupled-form sine pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/preamp/simple_shapers.h"
#include "kernel/blocks/preamp/table_shaper_curves.h"

namespace {

constexpr double kShaperPartsPi = 3.141592653589793;

TEST(TableShaperCurves, StatedPointsForEachRateAndCurve) {
    const struct {
        std::uint32_t rateIndex;
        std::uint32_t curve;
        float first;
        float fifth;
        float last;
    } stated[] = {
        {0, 1, -0.998696983f, -0.915979981f, -0.998650014f},
        {0, 2, -0.999812007f, -0.999723971f, -0.999794006f},
        {0, 3, -0.972276986f, 0.00438300008f, -0.963312984f},
        {0, 4, -0.996541977f, -0.798816979f, -0.996352971f},
        {1, 1, -0.998802006f, -0.922550023f, -0.998758972f},
        {1, 2, -0.999827027f, -0.999746978f, -0.999810994f},
        {1, 3, -0.974501014f, -0.0598580018f, -0.966244996f},
        {1, 4, -0.996823013f, -0.813749015f, -0.996649027f},
    };
    for (const auto& s : stated) {
        const float* t = KzFindTableShaperCurve(s.rateIndex, s.curve);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t[0], s.first);
        EXPECT_EQ(t[4], s.fifth);
        EXPECT_EQ(t[15], s.last);
    }
    EXPECT_EQ(KzFindTableShaperCurve(0, 0), nullptr);
    EXPECT_EQ(KzFindTableShaperCurve(1, 5), nullptr);
    EXPECT_EQ(KzFindTableShaperCurve(2, 1), nullptr);
}

TEST(TableShaperCurves, ReadsInterpolateWrapAndStayInsideTheCurve) {
    const float* t = KzFindTableShaperCurve(1, 3);
    ASSERT_NE(t, nullptr);
    const double t0 = t[0];
    const struct {
        float x;
        double expected;
    } cases[] = {
        {0.0f, t0},
        {3.0f, t[3]},
        {3.25f, t[3] + (t[4] - t[3]) * 0.25},
        {14.75f, t[14] + (t[15] - t[14]) * 0.75},
        {15.5f, 0.5 * (t[15] + t0)},      // halfway between the last point and the first
        {-0.5f, t0 - (t[1] - t0) * 0.5},  // the first segment extended
        // Outside 0 .. 16 (below -1, at or above 16, NaN, huge): the first point.
        {16.0f, t0},
        {300.0f, t0},
        {-1.0f, t0},
        {-7.5f, t0},
        {std::numeric_limits<float>::quiet_NaN(), t0},
        {std::numeric_limits<float>::infinity(), t0},
        {-std::numeric_limits<float>::infinity(), t0},
        {3e38f, t0},
        {-3e38f, t0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(KzReadTableCurve(t, c.x), c.expected, 1e-6) << c.x;
    }
}

TEST(PolynomialShaper, NestedPolynomialOfTheMagnitudeLimitedToOne) {
    KzPolynomialCoefficients doubler;
    doubler.c[1] = 2.0f;
    EXPECT_FLOAT_EQ(doubler.Apply(0.3f), 0.6f);
    EXPECT_FLOAT_EQ(doubler.Apply(-0.3f), -0.6f);
    EXPECT_FLOAT_EQ(doubler.Apply(0.7f), 1.0f);
    EXPECT_FLOAT_EQ(doubler.Apply(-0.7f), -1.0f);

    KzPolynomialCoefficients p;
    const double c[5] = {0.05, 1.2, -0.4, 0.3, -0.2};
    for (int k = 0; k < 5; ++k) {
        p.c[k] = static_cast<float>(c[k]);
    }
    for (const double x : {-1.5, -0.8, -0.2, 0.0, 0.4, 0.9}) {
        const double a = std::fabs(x);
        const double y = c[0] + x * (c[1] + a * (c[2] + a * (c[3] + a * c[4])));
        EXPECT_NEAR(p.Apply(static_cast<float>(x)), std::fmax(-1.0, std::fmin(1.0, y)), 1e-6) << x;
    }
}

TEST(BitReducer, MaskClearsTheLowBitsOfTheWord) {
    const struct {
        std::uint32_t bits;
        std::uint32_t mask;
    } cases[] = {{0, 0xFFFFFFFFu},  {32, 0xFFFFFFFFu}, {16, 0xFFFF0000u}, {1, 0xFFFFFFFEu},
                 {31, 0x80000000u}, {33, 0xFFFFFFFEu}, {23, 0xFF800000u}};
    for (const auto& c : cases) {
        EXPECT_EQ(KzBitReducerMask(c.bits), c.mask) << c.bits;
    }
}

TEST(CoupledSine, RunsAtTheFrequencyOfItsStepWithUnitAmplitude) {
    // With step w the recursion turns by acos(1 - w^2 / 2) per sample; k = 2 pi and a control
    // of 0.01 give about 0.01 fs (441 Hz at 44100 Hz).
    for (const double rate : {44100.0, 48000.0}) {
        const float k = static_cast<float>(2.0 * kShaperPartsPi);
        const float x = 0.01f;
        const double w = static_cast<double>(k * x);
        const double turn = std::acos(1.0 - w * w / 2.0);
        KzCoupledSine sine;
        int crossings = 0;
        double peak = 0.0;
        float previous = 0.0f;
        constexpr int kSamples = 100000;
        for (int n = 0; n < kSamples; ++n) {
            const float s = sine.Step(k, x);
            if (previous < 0.0f && s >= 0.0f) {
                ++crossings;
            }
            previous = s;
            peak = std::fmax(peak, std::fabs(s));
        }
        const double expectedCycles = kSamples * turn / (2.0 * kShaperPartsPi);
        EXPECT_NEAR(crossings, expectedCycles, 1.0) << rate;
        EXPECT_NEAR(crossings * rate / kSamples, 0.01 * rate, 0.01 * 0.01 * rate) << rate;
        EXPECT_NEAR(peak, 1.0, 0.01);
    }
}

TEST(CoupledSine, StepIsLimitedToAQuarterRadianAndZeroHoldsTheState) {
    KzCoupledSine fast;
    KzCoupledSine limited;
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(fast.Step(1.0f, 5.0f), limited.Step(1.0f, 0.25f));
    }
    KzCoupledSine neg;
    KzCoupledSine negLimited;
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(neg.Step(-3.0f, 2.0f), negLimited.Step(1.0f, -0.25f));
    }
    const float s = fast.s;
    const float c = fast.c;
    fast.Step(6.0f, 0.0f);
    EXPECT_EQ(fast.s, s);
    EXPECT_EQ(fast.c, c);
}

TEST(CoupledSine, AControlThatChangesEverySampleStaysBounded) {
    // White noise on the control pumps the unguarded recursion to infinity within a fraction of
    // a second; the pair must stay near the unit circle instead.
    KzCoupledSine sine;
    std::uint32_t seed = 12345u;
    float peak = 0.0f;
    for (int n = 0; n < 96000; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const float x = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
        const float s = sine.Step(static_cast<float>(2.0 * kShaperPartsPi), x);
        ASSERT_TRUE(std::isfinite(s)) << n;
        peak = std::fmax(peak, std::fabs(s));
    }
    EXPECT_LE(peak, 1.5f);
}

}  // namespace
