// State comparers the loop identity tests of line-based blocks share: filter words and delay
// lines bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "kernel/blocks/filters/filter_step.h"
#include "kernel/engine/delay_line.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_test {

inline bool SameWords(const KzSecondOrderWords& a, const KzSecondOrderWords& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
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
