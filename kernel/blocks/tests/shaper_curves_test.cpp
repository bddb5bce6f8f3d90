// The shaper's curves at stated inputs and against double-precision runs of their formulas (the
// level-dependent clip with its follower, the rectifier with its 62 Hz high-pass), the knee and
// its refusals, and the DC blocker's coefficients and response at 44100 and 48000 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "kernel/blocks/shaper/dc_blocker.h"
#include "kernel/blocks/shaper/shaper_curves.h"
#include "kernel/blocks/tests/support/signal_measure.h"

namespace {

using kz_test::Component;
using kz_test::Noise;

constexpr double kPi = 3.141592653589793;

KzEngineContext Host(float rate) {
    KzEngineContext ctx;
    ctx.rate = rate;
    ctx.invRate = 1.0f / rate;
    return ctx;
}

float Shape(KzShaperCurve& curve, std::uint32_t id, float x) {
    curve.SetCurve(id);
    curve.Run(&x, 1, 1);
    return x;
}

struct KneeRef {
    double t, a, b;
    explicit KneeRef(double db) : t(std::pow(10.0, db / 20.0)) {
        a = 1.0 / ((1.0 - t) * (1.0 - t));
        b = 1.0 / (1.0 - t) - a * t;
    }
};

TEST(ShaperCurves, ValuesAtStatedInputs) {
    const KneeRef knee(-6.0);
    const struct {
        std::uint32_t curve;
        float x;
        double expected;
    } cases[] = {
        {1, 0.5f, 0.75},  // (2 - |x|) x
        {1, -0.5f, -0.75},
        {1, 3.0f, 1.0},     // clamped first
        {2, 0.5f, 0.6875},  // (1.5 - 0.5 x^2) x
        {2, -4.0f, -1.0},
        {3, 0.5f, (1.25 - 0.25 * 0.0625) * 0.5},  // (1.25 - 0.25 x^4) x
        {3, 1.5f, 1.0},
        {6, 0.4f, 0.4},  // inside the knee: unchanged
        {6, -0.4f, -0.4},
        {6, 2.0f, 1.0 - 1.0 / (2.0 * knee.a + knee.b)},
        {6, -2.0f, -1.0 - 1.0 / (-2.0 * knee.a - knee.b)},
        {7, -0.9f, -0.9},  // below T down to -1: unchanged
        {7, -1.5f, -1.0},
        {7, 2.0f, 1.0 - 1.0 / (2.0 * knee.a + knee.b)},
        {0, 3.0f, 3.0},  // no curve
        {8, -7.0f, -7.0},
    };
    KzShaperCurve curve;
    for (const auto& c : cases) {
        EXPECT_NEAR(Shape(curve, c.curve, c.x), c.expected, 1e-6) << c.curve << " " << c.x;
    }
    EXPECT_LT(Shape(curve, 6, 2.0f), 1.0f);
}

TEST(ShaperCurves, TheKneeJoinsTheLineWithMatchingValueAndSlope) {
    for (const float db : {-6.0f, -1.0f, -20.0f}) {
        KzKnee knee;
        ASSERT_TRUE(KzKnee::FromDb(db, knee));
        const KneeRef ref(db);
        EXPECT_NEAR(knee.threshold, ref.t, 1e-6);
        EXPECT_NEAR(knee.a, ref.a, 1e-4 * ref.a);
        EXPECT_NEAR(knee.b, ref.b, 1e-4 * std::fabs(ref.b) + 1e-5);
        const float t = knee.threshold;
        constexpr float kStep = 1e-3f;
        EXPECT_NEAR(knee.Symmetric(t + kStep), t + kStep, 2e-5f) << db;
        EXPECT_NEAR(knee.Symmetric(-t - kStep), -t - kStep, 2e-5f) << db;
        EXPECT_NEAR(knee.Asymmetric(t + kStep), t + kStep, 2e-5f) << db;
        // Far above the knee the curve approaches 1 from below.
        EXPECT_LT(knee.Symmetric(100.0f), 1.0f);
        EXPECT_GT(knee.Symmetric(100.0f), 0.99f);
    }
}

TEST(ShaperCurves, KneesWithThePoleInsideTheirRangeOrOverflowingAreRefused) {
    KzKnee knee = KzKnee::Default();
    const KzKnee before = knee;
    // 0 dB puts T on A's pole; above it the knee would lie beyond the pole; 800 dB overflows.
    for (const float db : {0.0f, 0.5f, 6.0f, 800.0f}) {
        EXPECT_FALSE(KzKnee::FromDb(db, knee)) << db;
        EXPECT_EQ(knee.threshold, before.threshold);
        EXPECT_EQ(knee.a, before.a);
        EXPECT_EQ(knee.b, before.b);
    }
    // The threshold a shaper starts with: -6 dB, T = 0.501187.
    EXPECT_NEAR(before.threshold, 0.501187, 1e-6);
}

TEST(ShaperCurves, LevelClipFollowsTheOutputLevelOncePerBaseFrame) {
    // Curve 4 at factor 2 against a double run of the same rules; a fast follower makes the
    // level move within the test.
    constexpr float kRate = 48000.0f;
    constexpr std::uint32_t kFactor = 2;
    const KzEngineContext host = Host(kRate);
    KzShaperCurve curve;
    curve.SetHost(&host);
    ASSERT_EQ(curve.SetFollowerFrequency(2000.0f), 0u);
    curve.SetCurve(KZ_SHAPER_CURVE_LEVEL_CLIP);
    curve.SetP5(0.6f);
    curve.SetP6(0.4f);
    std::vector<float> x = Noise(512, 9, 1.6f);
    std::vector<float> y = x;
    curve.Run(y.data(), 200, kFactor);
    curve.Run(y.data() + 200, 312, kFactor);

    const double c = std::exp(-2.0 * kPi * 2000.0 / kRate);
    auto cubic = [](double v) { return (1.5 - 0.5 * v * v) * v; };
    double level = 1e-15;
    double k = 0.0, s = 1.0, u = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        double out = v;
        if (-1.0 - u < v && v < -k) {
            out = cubic(v + u);
        } else if (v < -1.0) {
            out = -1.0;
        } else if (-k < v && v < k) {
            out = cubic(v * s);
        } else if (k < v && v < u + 1.0) {
            out = cubic(v - u);
        } else if (v > 1.0) {
            out = 1.0;
        }
        ASSERT_NEAR(y[i], out, 2e-5) << i;
        if ((i + 1) % kFactor == 0) {
            level = (level - std::fabs(out)) * c + std::fabs(out);
            k = level * level * 0.6;
            s = 1.0 - level * 0.4;
            u = (1.0 - s) * k;
        }
    }
    EXPECT_GT(curve.Level(), 0.1f);
}

TEST(ShaperCurves, LevelClipWithoutShapeValuesIsTheCubicWithHardLimits) {
    KzShaperCurve curve;
    curve.SetCurve(KZ_SHAPER_CURVE_LEVEL_CLIP);
    for (const float x : {-3.0f, -1.0f, -0.7f, -0.1f, 0.0f, 0.3f, 0.99f, 1.0f, 2.5f}) {
        float y = x;
        curve.Run(&y, 1, 1);
        EXPECT_FLOAT_EQ(y, KzCubicCurve(x)) << x;
    }
}

TEST(ShaperCurves, RectifierIsTheCubicThroughThe62HzHighPassSquared) {
    for (const float rate : {44100.0f, 48000.0f}) {
        const KzEngineContext host = Host(rate);
        KzShaperCurve curve;
        curve.SetHost(&host);
        curve.SetCurve(KZ_SHAPER_CURVE_RECTIFIER);
        const std::vector<float> x = Noise(600, 2, 1.3f);
        std::vector<float> y = x;
        curve.Run(y.data(), 256, 4);
        curve.Run(y.data() + 256, 344, 4);
        // The high-pass runs at the base rate's coefficient, whatever the factor.
        const double c = std::exp(-2.0 * kPi * 62.0 / rate);
        double lp = 1e-15;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x[i])));
            const double cubic = (1.5 - 0.5 * v * v) * v;
            lp = (lp - cubic) * c + cubic;
            const double hp = cubic - lp;
            ASSERT_NEAR(y[i], hp * hp, 1e-5) << rate << " " << i;
        }
    }
}

// |H| of the DC blocker y = p y + g (x[n-1] - x[n]): g (z^-1 - 1) / (1 - p z^-1).
double DcBlockerMagnitude(double g, double p, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::abs(g * (z1 - 1.0) / (1.0 - p * z1));
}

TEST(DcBlocker, CoefficientsAndResponseAt30HzForBothRates) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const KzEngineContext host = Host(rate);
        KzDcBlocker dc;
        dc.SetHost(&host);
        ASSERT_EQ(dc.SetFrequency(30.0f), 0u);
        const double t = std::tan(kPi * 30.0 / rate);
        const double p = 1.0 / (t + 1.0);
        const double g = t * t - 1.0;
        EXPECT_NEAR(dc.P(), p, 1e-6);
        EXPECT_NEAR(dc.G(), g, 1e-6);
        for (const double f : {10.0, 30.0, 200.0, 5000.0}) {
            const double w = 2.0 * kPi * f / rate;
            const std::size_t frames = 1500 * 128;
            std::vector<float> x(frames);
            for (std::size_t n = 0; n < frames; ++n) {
                x[n] = static_cast<float>(std::sin(w * static_cast<double>(n)));
            }
            dc.Reset();
            for (std::size_t at = 0; at < frames; at += 128) {
                dc.Run(x.data() + at, 128);
            }
            const std::vector<double> y(x.begin(), x.end());
            const std::size_t from = kz_test::WholePeriodsFrom(frames, w);
            EXPECT_NEAR(std::abs(Component(y, w, from)), DcBlockerMagnitude(g, p, w), 1e-4) << f;
        }
        // A constant is removed: the output settles on the 1e-15 offsets.
        std::vector<float> ones(static_cast<std::size_t>(rate), 0.5f);
        dc.Run(ones.data(), static_cast<std::uint32_t>(ones.size()));
        EXPECT_LT(std::fabs(ones.back()), 1e-6f);
    }
}

TEST(DcBlocker, RefusesNegativeAndNonFiniteFrequenciesAndNeedsAHost) {
    KzDcBlocker dc;
    EXPECT_EQ(dc.SetFrequency(30.0f), 1u);  // no host context yet
    const KzEngineContext host = Host(44100.0f);
    dc.SetHost(&host);
    ASSERT_EQ(dc.SetFrequency(30.0f), 0u);
    const float p = dc.P();
    for (const float f : {-1.0f, std::nanf(""), INFINITY, 22050.0f, 30000.0f}) {
        EXPECT_EQ(dc.SetFrequency(f), 2u) << f;
        EXPECT_EQ(dc.P(), p);
        EXPECT_EQ(dc.Frequency(), 30.0f);
    }
}

}  // namespace
