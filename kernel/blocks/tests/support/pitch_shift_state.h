// The state a pitch shifter leaves behind, compared bit for bit between two blocks: for the tests
// that run its frame loop against a reference loop.
#pragma once

#include <gtest/gtest.h>

#include "kernel/blocks/pitch/pitch_shift_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/loop_state.h"

struct KzPitchShiftStateProbe {
    // Adds a failure for any difference in the smoothers, windows, speed, phase, counter, or the
    // line's ring and write position.
    static void ExpectSame(KzPitchShiftBlock& a, KzPitchShiftBlock& b) {
        using kz_test::SameBits;
        EXPECT_TRUE(SameBits(a.inputGain_.state, b.inputGain_.state));
        EXPECT_TRUE(SameBits(a.shift_.state, b.shift_.state));
        EXPECT_TRUE(SameBits(a.windowA_, b.windowA_));
        EXPECT_TRUE(SameBits(a.windowB_, b.windowB_));
        EXPECT_TRUE(SameBits(a.pendingWindow_, b.pendingWindow_));
        EXPECT_TRUE(SameBits(a.speed_, b.speed_));
        EXPECT_TRUE(SameBits(a.phase_, b.phase_));
        EXPECT_EQ(a.intervalCounter_, b.intervalCounter_);
        kz_test::ExpectSameLine(a.line_, b.line_);
    }
};
