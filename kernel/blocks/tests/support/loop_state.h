// State comparers the loop identity tests of line-based blocks share: filter words and delay
// lines bit for bit.
#pragma once

#include <gtest/gtest.h>

#include "kernel/blocks/filters/filter_step.h"
#include "kernel/engine/delay_line.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_test {

// Coefficients and state word by word, as SameBits compares them (a filter driven past its
// limit holds NaNs, and which one is not defined).
static_assert(sizeof(KzSecondOrderWords) == 7 * sizeof(float), "SameWords compares every word");
inline bool SameWords(const KzSecondOrderWords& a, const KzSecondOrderWords& b) {
    return SameBits(a.b0, b.b0) && SameBits(a.b1, b.b1) && SameBits(a.b2, b.b2) &&
           SameBits(a.f1, b.f1) && SameBits(a.f2, b.f2) && SameBits(a.s1, b.s1) &&
           SameBits(a.s2, b.s2);
}

// Same length, position and every sample of the ring.
inline void ExpectSameLine(KzDelayLine& a, KzDelayLine& b) {
    ASSERT_EQ(a.Length(), b.Length());
    EXPECT_EQ(a.Position(), b.Position());
    if (a.Length() != 0) {
        EXPECT_TRUE(SameBits(a.Ring(), b.Ring(), a.Length()));
    }
}

}  // namespace kz_test
