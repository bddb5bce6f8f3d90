// The state a pitch shifter leaves behind, compared bit for bit between two blocks, and the frame
// loop its faster loops replaced, kept as their reference: for the tests that run its frame loop
// against it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/blocks/pitch/pitch_shift_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/loop_identity.h"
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

struct KzPitchShiftReferenceLoop {
    using Block = KzPitchShiftBlock;

    // The phase wrap as it was, out of line.
    static bool WrapPhase(float& p) {
        if (p >= -1.0f && p <= 1.0f) {
            return false;
        }
        if (!std::isfinite(p)) {
            p = 0.0f;
            return true;
        }
        float wrapped = p - 2.0f * std::floor((p + 1.0f) * 0.5f);
        if (wrapped > 1.0f) {
            wrapped = 1.0f;
        } else if (wrapped < -1.0f) {
            wrapped = -1.0f;
        }
        p = wrapped;
        return true;
    }

    // Smoothers, windows, speed, phase and counter in locals; the line read and written through
    // the member.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* src = b.in[0];
        const float* control = b.in[1];
        float* dst = b.out[0];
        KzSmootherGlide gain(b.inputGain_);
        KzSmootherGlide shift(b.shift_);
        std::int32_t counter = b.intervalCounter_;
        float windowA = b.windowA_;
        float windowB = b.windowB_;
        float pendingWindow = b.pendingWindow_;
        float speed = b.speed_;
        float phase = b.phase_;
        for (std::uint32_t n = 0; n < frames; ++n) {
            const float g = gain.Step();
            b.line_.Write(g * src[n]);
            const std::int32_t k = counter;
            counter = k + 1;
            if (k > b.interval_) {
                counter = 0;
                const float c = control[n];
                const float s = shift.Step();
                const float v = s * c;
                speed = std::isfinite(v) ? v : 0.0f;
                const float w = c != 0.0f ? 1.0f / c : Block::kMaxWindow;
                pendingWindow = w < Block::kMaxWindow ? w : Block::kMaxWindow;
            }
            float v = phase + 1.0f;
            WrapPhase(v);
            v += speed;
            if (WrapPhase(v)) {
                windowA = pendingWindow;
            }
            phase += speed;
            if (WrapPhase(phase)) {
                windowB = pendingWindow;
            }
            const float delayA = (v + 1.0f) * windowA;
            const float delayB = (phase + 1.0f) * windowB;
            const float tapA = b.line_.Read(delayA);
            const float tapB = b.line_.Read(delayB);
            const float weightA = std::fabs(phase);
            dst[n] = (1.0f - weightA) * tapB + weightA * tapA;
        }
        b.inputGain_.state = gain.state;
        b.shift_.state = shift.state;
        b.intervalCounter_ = counter;
        b.windowA_ = windowA;
        b.windowB_ = windowB;
        b.pendingWindow_ = pendingWindow;
        b.speed_ = speed;
        b.phase_ = phase;
    }

    // Intervals and mix (an overflowing mix at run 6); windows, phase and line left to the loop.
    static void Settings(KzBlock& base, std::uint32_t run) {
        kz_test::SetFloat(base, 2, run % 2 == 0 ? 7.0f : -12.0f);
        kz_test::SetFloat(base, 3, run % 3 == 0 ? 24.0f : 3.0f);
        kz_test::SetFloat(base, 1, run == 6 ? 1e30f : 0.25f * static_cast<float>(run % 5));
    }

    // As Settings, and before runs 1 and 4 tap B parked just below the end of the longest window,
    // where a read reaches the oldest samples, those the next frames overwrite.
    static void ParkedSettings(KzBlock& base, std::uint32_t run) {
        Settings(base, run);
        if (run == 1 || run == 4) {
            Block& b = static_cast<Block&>(base);
            b.phase_ = 0.9999f;
            b.windowA_ = b.windowB_ = b.pendingWindow_ = Block::kMaxWindow;
        }
    }

    // Taps held still (no interval, so no speed) at fractional delays of one and two windows,
    // with the write position placed so that a group's four reads start just behind the ring's
    // first sample or run over its end: the four neighbouring samples read as plain loads, and
    // the groups on either side of that edge that must not be.
    static void SteadySettings(KzBlock& base, std::uint32_t run) {
        kz_test::SetFloat(base, 1, 0.0f);
        kz_test::SetFloat(base, 2, 0.0f);
        kz_test::SetFloat(base, 3, 0.0f);
        Block& b = static_cast<Block&>(base);
        const float window = 37.25f + static_cast<float>(run);
        b.phase_ = 0.0f;
        b.windowA_ = b.windowB_ = b.pendingWindow_ = window;
        const std::uint32_t back = run % 4;
        b.line_.SetPosition(run % 2 == 0 ? static_cast<std::uint32_t>(2.0f * window) - 1 - back
                                         : b.line_.Length() - 1 - back);
    }

    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        KzPitchShiftStateProbe::ExpectSame(static_cast<Block&>(first), static_cast<Block&>(second));
    }
};
