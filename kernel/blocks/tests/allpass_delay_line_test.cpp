// The allpass taps of KzAllpassDelayLine (the Schroeder allpass the diffusers and reverbs use).
#include "kernel/blocks/delay/allpass_delay_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// With no memory there is nothing to read or feed back, so both allpass forms answer the
// anti-denormal value whatever the input.
TEST(AllpassDelayLine, LineWithoutMemoryAnswersSilence) {
    KzAllpassDelayLine allpass(0);
    allpass.gain = 0.5f;
    EXPECT_EQ(allpass.AllpassFull(1.0f), KZ_ANTI_DENORMAL);
    EXPECT_EQ(allpass.AllpassLinear(1.0f, 1.5f), KZ_ANTI_DENORMAL);
}

// Traced as v = x − g·a stored and y = g·v + a: a 0, v 1, y 0.5; then a 1, v −0.5, y 0.75; then a
// −0.5, v 0.25, y −0.375.
TEST(AllpassDelayLine, GainHalfLengthOneGivesTheSchroederSequence) {
    KzAllpassDelayLine line(1);
    line.gain = 0.5f;
    EXPECT_EQ(line.AllpassFull(1.0f), 0.5f);
    EXPECT_EQ(line.AllpassFull(0.0f), 0.75f);
    EXPECT_EQ(line.AllpassFull(0.0f), -0.375f);
}

TEST(AllpassDelayLine, LinearTapUsesTheInterpolatedRead) {
    KzAllpassDelayLine line(8);
    line.gain = 0.5f;
    for (int i = 1; i <= 20; ++i) {
        line.TapFull(static_cast<float>(i));
    }
    // a = 18.5 (delay 2.5); v = 1 - 9.25 = -8.25 is written; answer v*g + a = 14.375.
    EXPECT_EQ(line.AllpassLinear(1.0f, 2.5f), 14.375f);
    EXPECT_EQ(line.TapInteger(0.0f, 1), -8.25f);
}

TEST(AllpassDelayLine, SanitizeRepairsTheGainToo) {
    KzAllpassDelayLine line(3);
    line.gain = std::numeric_limits<float>::quiet_NaN();
    line.TapFull(std::numeric_limits<float>::infinity());
    // Two repairs are counted, the infinite sample and the NaN gain, and the gain goes back to 0.
    EXPECT_EQ(line.Sanitize(), 2u);
    EXPECT_EQ(line.gain, 0.0f);
}

}  // namespace
