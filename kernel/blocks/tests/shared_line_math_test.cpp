// The arithmetic of the shared-delay-line blocks: line lengths formed in single precision, and
// the comb's feedback filter against its formulas in double at 44100 and 48000 Hz.
#include "kernel/blocks/shared_line/shared_line_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Tests for two helpers. KzSharedLineLength takes the single-precision product of rate and
// seconds, truncates it, and returns 0 when no usable length results. KzCombFeedback::Design turns
// a dB gain, a corner frequency and a mode into a pole and an input gain, which Step then applies
// to a state.
constexpr double kPi = 3.141592653589793;
// Ten seconds at 48000 Hz is 480000 samples: exactly 10 s is accepted, and 10.0001 s exceeds this
// and yields 0.
constexpr std::uint32_t kMax = 48000u * 10u;

TEST(SharedLineLength, RateTimesSecondsInSinglePrecisionTruncated) {
    const struct {
        float rate;
        float seconds;
        std::uint32_t length;
    } cases[] = {
        {44100.0f, 2.1f, 92609},  // 92609.99 in single precision
        {48000.0f, 2.1f, 100799},
        {44100.0f, 3.0f, 132300},
        {48000.0f, 3.0f, 144000},
        {48000.0f, 0.5f, 24000},
        // No usable length: the caller keeps its line.
        {44100.0f, 0.0f, 0},
        {44100.0f, -2.0f, 0},
        {44100.0f, std::numeric_limits<float>::quiet_NaN(), 0},
        {44100.0f, std::numeric_limits<float>::infinity(), 0},
        {44100.0f, 1e30f, 0},
        {48000.0f, 10.0001f, 0},  // beyond the largest line
        {48000.0f, 10.0f, kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KzSharedLineLength(c.rate, c.seconds, kMax), c.length)
            << c.rate << " Hz, " << c.seconds << " s";
    }
}

TEST(CombFeedback, DesignFollowsGainFrequencyAndMode) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        const float invRate = 1.0f / rate;
        // -6 dB as a linear amplitude, 10^(-0.3) ≈ 0.501.
        const double g = std::pow(10.0, -6.0 / 20.0);
        KzCombFeedback none = KzCombFeedback::Design(-6.0f, 0.0f, 0, invRate);
        EXPECT_EQ(none.pole, 0.0f);
        EXPECT_NEAR(none.inputGain, g, 1e-6);
        // One-pole coefficient exp(-2π f / fs): 2000 Hz at 44100 Hz gives exp(-0.285) ≈ 0.752.
        const double a = std::exp(-2.0 * kPi * 2000.0 / rate);
        KzCombFeedback lowPass = KzCombFeedback::Design(-6.0f, 2000.0f, 0, invRate);
        EXPECT_NEAR(lowPass.pole, a, 1e-6);
        EXPECT_NEAR(lowPass.inputGain, (1.0 - a) * g, 1e-6);
        // Mode 1 negates the pole and scales the input by a·g instead of (1 − a)·g.
        KzCombFeedback other = KzCombFeedback::Design(-6.0f, 2000.0f, 1, invRate);
        EXPECT_NEAR(other.pole, -a, 1e-6);
        EXPECT_NEAR(other.inputGain, a * g, 1e-6);

        // The low-pass passes DC with gain g.
        float state = 1e-15f;
        // After 2000 steps, the start value's share, about 0.75^2000, is far below the tolerance,
        // so only the steady response to 0.5 remains.
        for (int n = 0; n < 2000; ++n) {
            lowPass.Step(state, 0.5f);
        }
        EXPECT_NEAR(state, 0.5 * g, 1e-5);
    }
}

TEST(CombFeedback, FeedbackInputIsLimitedToOneAndNaNPasses) {
    // A gain of 0 dB and no corner give input gain 1 and pole 0, so Step returns its limited input
    // unchanged.
    const KzCombFeedback c = KzCombFeedback::Design(0.0f, 0.0f, 0, 1.0f / 48000.0f);
    const struct {
        float x;
        float expected;
    } cases[] = {{0.25f, 0.25f},
                 {3.0f, 1.0f},
                 {-3.0f, -1.0f},
                 {std::numeric_limits<float>::infinity(), 1.0f},
                 {-std::numeric_limits<float>::infinity(), -1.0f}};
    for (const auto& k : cases) {
        float state = 0.0f;
        EXPECT_NEAR(c.Step(state, k.x), k.expected, 1e-6f) << k.x;
    }
    float state = 0.0f;
    // NaN is not limited to ±1 and reaches the output.
    EXPECT_TRUE(std::isnan(c.Step(state, std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
