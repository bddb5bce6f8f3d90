// The state two smoothed delays (0x23a or 0x23b) leave behind, compared bit for bit: every
// smoother's state and each line's ring and write position.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/delay/smooth_delay_blocks.h"
#include "kernel/engine/tests/support/identity_signals.h"

struct KzSmoothDelayStateProbe {
    template <class B>
    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        B& a = static_cast<B&>(fresh);
        B& b = static_cast<B&>(reference);
        for (std::uint32_t k = 0; k < B::kSmootherCount; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.smoothers_[k].state, b.smoothers_[k].state))
                << "smoother " << k;
        }
        for (std::uint32_t k = 0; k < a.LineCount(); ++k) {
            KzReadWriteDelayLine& x = a.LineAt(k);
            KzReadWriteDelayLine& y = b.LineAt(k);
            ASSERT_EQ(x.Length(), y.Length());
            EXPECT_EQ(x.Position(), y.Position()) << "line " << k;
            EXPECT_EQ(0, std::memcmp(x.Ring(), y.Ring(), x.Length() * sizeof(float)))
                << "line " << k;
        }
    }
};
