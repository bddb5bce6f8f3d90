// The oversampled oscillator's generator: the sweep timing at both table rates, the growth
// factor and its refusal, the level limits and pulse offset, the folded two-phase sample against
// a double-precision run, the phase wrapping for any increment, and the sweep wandering between
// its bounds.
#include "kernel/blocks/shaper/dual_saw_oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr double kPi = 3.141592653589793;

TEST(SweepTiming, PeriodsAndConstantAtBothRates) {
    const struct {
        float rate;
        std::uint32_t n1;
        std::uint32_t n2;
    } cases[] = {{44100.0f, 18, 5}, {48000.0f, 19, 5}};
    for (const auto& c : cases) {
        const KzSweepTiming t = KzSweepTiming::ForRate(c.rate);
        EXPECT_EQ(t.frequencyPeriod, c.n1) << c.rate;
        EXPECT_EQ(t.sweepPeriod, c.n2) << c.rate;
        const double r = c.n2 / static_cast<double>(c.rate) * -1.8 * 39062.5 * 0.25;
        EXPECT_NEAR(t.rateConstant, r, 1e-6) << c.rate;
        float d = 0.0f;
        ASSERT_TRUE(t.GrowthFactor(2.5f, d));
        EXPECT_NEAR(d, std::exp(r * -2.0 * kPi * 2.5 / 39062.5), 1e-6) << c.rate;
        EXPECT_GT(d, 1.0f);
        // A rate whose growth overflows is refused; d keeps its value.
        const float before = d;
        EXPECT_FALSE(t.GrowthFactor(1e9f, d));
        EXPECT_EQ(d, before);
    }
    // Rates far outside the usual range still give whole periods.
    EXPECT_EQ(KzSweepTiming::ForRate(3e38f).frequencyPeriod, 0xFFFFFFFFu);
}

TEST(DualSawLevels, LevelsAreLimitedAndThePulsesCentred) {
    KzDualSawLevels l;
    EXPECT_EQ(KzDualSawLevels::Limit(5.0f), 1.0f);
    EXPECT_EQ(KzDualSawLevels::Limit(-5.0f), -1.0f);
    EXPECT_EQ(KzDualSawLevels::Limit(0.3f), 0.3f);
    EXPECT_EQ(KzDualSawLevels::Limit(-1.0f), -1.0f);
    l.SetPulse1(0.6f);
    l.SetPulse2(3.0f);
    EXPECT_EQ(l.pulse2, 1.0f);
    EXPECT_FLOAT_EQ(l.offset, -0.8f);
}

TEST(DualSawOscillator, SamplesFollowTheFoldedPhaseSumInDouble) {
    KzDualSawLevels l;
    l.saw1 = 0.8f;
    l.saw2 = -0.6f;
    l.SetPulse1(0.5f);
    l.SetPulse2(-0.3f);
    KzDualSawOscillator osc;
    osc.phase1.increment = 0.013;
    osc.phase2.increment = 0.0071;
    auto fold = [](double h) { return h > 1.0 ? h - 2.0 : h < -1.0 ? h + 2.0 : h; };
    double p1 = 0.0, p2 = 0.0;
    for (int n = 0; n < 2000; ++n) {
        p1 += 0.013;
        if (p1 > 1.0) {
            p1 -= 2.0;
        }
        double h = fold(0.8 * p1 + static_cast<double>(l.offset));
        if (p1 > 0.0) {
            h = fold(h + 0.5);
        }
        p2 += 0.0071;
        if (p2 > 1.0) {
            p2 -= 2.0;
        }
        h = fold(h + static_cast<double>(-0.6f) * p2);
        if (p2 > 0.0) {
            h = fold(h + static_cast<double>(-0.3f));
        }
        ASSERT_NEAR(osc.Sample(l), h, 1e-6) << n;
        ASSERT_GE(h, -1.0);
        ASSERT_LE(h, 1.0);
    }
}

// The phase wraps into (-1, 1] for any increment: below -1 as well as above 1, and by as many
// steps of 2 as an increment above 2 needs. Increments of whole 64ths keep the phase on that grid,
// so the reference is exact integer arithmetic: 64 x phase = n x k mod 128, in (-64, 64].
TEST(WrappedPhase, WrapsIntoItsRangeForAnyIncrement) {
    for (const std::int64_t k : {1, 5, 64, 127, 128, 130, 1000, 1 << 20, -1, -5, -64, -127, -128,
                                 -130, -1000, -(1 << 20)}) {
        KzWrappedPhase phase;
        phase.increment = static_cast<double>(k) / 64.0;
        for (std::int64_t n = 1; n <= 1000; ++n) {
            std::int64_t expected = (n * k) % 128;
            if (expected > 64) {
                expected -= 128;
            } else if (expected <= -64) {
                expected += 128;
            }
            ASSERT_EQ(phase.Advance(), static_cast<double>(expected) / 64.0)
                << "k " << k << " step " << n;
        }
    }
    // Increments that are no number, or huge, still leave a finite phase in range.
    for (const double increment : {HUGE_VAL, -HUGE_VAL, std::nan(""), 1e300, -3e38}) {
        KzWrappedPhase phase;
        phase.increment = increment;
        for (int n = 0; n < 8; ++n) {
            const double p = phase.Advance();
            ASSERT_TRUE(p > -1.0 && p <= 1.0) << increment << " step " << n << ": " << p;
        }
    }
}

TEST(PitchSweep, WandersBetweenHalfAndTwice) {
    KzPitchSweep sweep;
    sweep.growth = 1.05f;
    // From 1.0001 with multiplier 1.0001 the value climbs slowly; above 2 it turns down by
    // 2 - 1.05 per step, below 0.5 up by 1.05.
    float low = 10.0f;
    float high = 0.0f;
    for (int n = 0; n < 40000; ++n) {
        const float before = sweep.Step();
        if (n < 1000) {
            ASSERT_NEAR(before, std::pow(1.0001, n + 1), 1e-4) << n;
        }
        low = std::fmin(low, sweep.value);
        high = std::fmax(high, sweep.value);
    }
    EXPECT_GT(low, 0.5f * 0.95f);
    EXPECT_LT(low, 0.5f);
    EXPECT_GT(high, 2.0f);
    EXPECT_LT(high, 2.0f * 1.05f);
}

}  // namespace
