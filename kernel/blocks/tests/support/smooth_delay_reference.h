// The smoothed delays' (0x23a, 0x23b) frame loops as they were first written, stepping the
// member smoothers and lines frame by frame: the reference their loop identity tests run the
// blocks against, and the state two such blocks leave behind compared bit for bit (every
// smoother's state, each line's ring and write position).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/delay/smooth_delay_blocks.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/engine/tests/support/identity_signals.h"

struct KzSmoothDelayReferenceLoop {
    static void Process23a(KzBlock& base, std::uint32_t frames) {
        using B = KzSmoothDelayBlock;
        B& b = static_cast<B&>(base);
        const float* src = b.in[0];
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float y1 = b.line_.Read(b.smoothers_[B::kTap1Time].Step());
            const float gi = b.smoothers_[B::kInputGain].Step();
            const float gf = b.smoothers_[B::kFeedback].Step();
            b.line_.Write(gi * x + gf * y1 + KZ_ANTI_DENORMAL);
            const float y2 = b.line_.Read(b.smoothers_[B::kTap2Time].Step());
            const float p = b.smoothers_[B::kOut0FromTap1].Step();
            const float q = b.smoothers_[B::kOut0FromTap2].Step();
            out0[i] = q * y2 + p * y1;
            const float r = b.smoothers_[B::kOut1FromTap1].Step();
            const float s = b.smoothers_[B::kOut1FromTap2].Step();
            out1[i] = s * y2 + r * y1;
        }
    }

    static void Process23b(KzBlock& base, std::uint32_t frames) {
        using B = KzSmoothDelayVariantBlock;
        B& b = static_cast<B&>(base);
        const float* src = b.in[0];
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        KzReadWriteDelayLine& a = b.lines_[0];
        KzReadWriteDelayLine& l = b.lines_[1];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float yA = a.Read(b.smoothers_[B::kTimeA].Step());
            const float giA = b.smoothers_[B::kInputGainA].Step();
            const float gfA = b.smoothers_[B::kFeedbackA].Step();
            a.Write(giA * x + gfA * yA + KZ_ANTI_DENORMAL);
            const float yB = l.Read(b.smoothers_[B::kTimeB].Step());
            const float giB = b.smoothers_[B::kInputGainB].Step();
            const float gfB = b.smoothers_[B::kFeedbackB].Step();
            l.Write(gfB * yB + giB * x + KZ_ANTI_DENORMAL);
            out0[i] = yA;
            out1[i] = yB;
        }
    }

    template <class B>
    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        B& a = static_cast<B&>(fresh);
        B& b = static_cast<B&>(reference);
        for (std::uint32_t k = 0; k < B::kSmootherCount; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.smoothers_[k].state, b.smoothers_[k].state))
                << "smoother " << k;
        }
        for (std::uint32_t k = 0; k < a.LineCount(); ++k) {
            SCOPED_TRACE(testing::Message() << "line " << k);
            kz_test::ExpectSameLine(a.LineAt(k), b.LineAt(k));
        }
    }

    // Whether every time smoother of the block has settled (its taps then run four frames at
    // a time).
    template <class B, std::uint32_t... kTimes>
    static bool TimesSettled(KzBlock& block) {
        B& b = static_cast<B&>(block);
        const auto settled = [](const KzParamSmoother& s) {
            const float next = s.state * s.coefficient + s.increment;
            return std::memcmp(&next, &s.state, sizeof next) == 0;
        };
        return (settled(b.smoothers_[kTimes]) && ...);
    }

    // Whether every smoother of the block has settled (a pass then holds their values).
    template <class B>
    static bool AllSettled(KzBlock& block) {
        B& b = static_cast<B&>(block);
        for (const KzParamSmoother& s : b.smoothers_) {
            const float next = s.state * s.coefficient + s.increment;
            if (std::memcmp(&next, &s.state, sizeof next) != 0) {
                return false;
            }
        }
        return true;
    }
};
