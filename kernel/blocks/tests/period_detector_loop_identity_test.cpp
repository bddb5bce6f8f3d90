// The period detector's frame loop (envelope inputs, magnitudes and the scaled input formed four
// frames at a time ahead of the envelopes and the crossing logic) against the loop it replaced,
// kept here as the reference. Two blocks built alike, one through each loop: the output and the
// state left behind must match bit for bit over runs of 128, 7, 0, 1 and 65 frames, with
// ordinary, silent, denormal, near-overflow and over-range input and with a tone whose crossings
// the analyses accept, at a low rate (an analysis every few frames) and at 48000 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/blocks/pitch/period_detector_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"

struct KzPeriodDetectorLoopReference {
    // Each frame's envelope inputs, magnitude and crossing test formed inside the recursion.
    static void Process(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzPeriodDetectorBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        if (src == nullptr) {
            return;
        }
        float peak = b.peak_;
        KzGainParamSmoother upper = b.upperEnvelope_;
        KzGainParamSmoother lower = b.lowerEnvelope_;
        std::int32_t crossingCounter = b.crossingCounter_;
        std::int32_t crossingState = b.crossingState_;
        std::int32_t period = b.period_;
        std::int32_t intervalCounter = b.intervalCounter_;
        float estimate = b.output_.state;
        const std::int32_t interval = b.interval_;
        for (std::uint32_t n = 0; n < frames; ++n) {
            const float x = src[n];
            const float magnitude = std::fabs(x);
            if (magnitude > peak) {
                peak = magnitude;
            }
            upper.Step((x > KZ_ANTI_DENORMAL ? x : KZ_ANTI_DENORMAL) + KZ_ANTI_DENORMAL);
            lower.Step((x < -KZ_ANTI_DENORMAL ? x : -KZ_ANTI_DENORMAL) - KZ_ANTI_DENORMAL);

            if (crossingCounter < KzPeriodDetectorBlock::kMaxCrossingCount) {
                ++crossingCounter;
            }
            const float y = 0.6f * x;
            if (y > upper.state) {
                if (crossingState < 0 && crossingCounter != 0) {
                    period = crossingCounter;
                    crossingCounter = 0;
                }
                crossingState = 1;
            }
            if (y < lower.state) {
                crossingState = -1;
            }

            const std::int32_t c = intervalCounter;
            intervalCounter = c + 1;
            if (c > interval) {
                b.peak_ = peak;
                b.crossingCounter_ = crossingCounter;
                b.period_ = period;
                b.Analyse();
                peak = b.peak_;
                crossingCounter = b.crossingCounter_;
                period = b.period_;
                intervalCounter = b.intervalCounter_;
                estimate = b.output_.state;
            }
            if (dst != nullptr) {
                dst[n] = estimate;
            }
        }
        b.peak_ = peak;
        b.upperEnvelope_.state = upper.state;
        b.lowerEnvelope_.state = lower.state;
        b.crossingCounter_ = crossingCounter;
        b.crossingState_ = crossingState;
        b.period_ = period;
        b.intervalCounter_ = intervalCounter;
    }

    static std::int32_t AcceptedPeriod(KzBlock& base) {
        return static_cast<KzPeriodDetectorBlock&>(base).acceptedPeriod_;
    }

    static void ExpectSame(KzBlock& first, KzBlock& second) {
        auto& a = static_cast<KzPeriodDetectorBlock&>(first);
        auto& b = static_cast<KzPeriodDetectorBlock&>(second);
        EXPECT_TRUE(kz_test::SameBits(a.peak_, b.peak_));
        EXPECT_TRUE(kz_test::SameBits(a.upperEnvelope_.state, b.upperEnvelope_.state));
        EXPECT_TRUE(kz_test::SameBits(a.lowerEnvelope_.state, b.lowerEnvelope_.state));
        EXPECT_TRUE(kz_test::SameBits(a.output_.state, b.output_.state));
        EXPECT_EQ(a.crossingCounter_, b.crossingCounter_);
        EXPECT_EQ(a.crossingState_, b.crossingState_);
        EXPECT_EQ(a.period_, b.period_);
        EXPECT_EQ(a.lastPeriod_, b.lastPeriod_);
        EXPECT_EQ(a.acceptedPeriod_, b.acceptedPeriod_);
        EXPECT_EQ(a.intervalCounter_, b.intervalCounter_);
        EXPECT_EQ(a.quiet_, b.quiet_);
    }
};

namespace {

using Ref = KzPeriodDetectorLoopReference;

const kz_test::LoopCase kCase{"PeriodDetector",         0x21d,           1, 1, &Ref::Process,
                              &kz_test::NoLoopSettings, &Ref::ExpectSame};

TEST(PeriodDetectorLoopIdentity, LoopMatchesReplacedLoop) {
    for (float rate : {8000.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        kz_test::LoopRunOptions options;
        options.rate = rate;
        options.passes = 4;
        kz_test::RunLoopIdentity(kCase, options);
    }
}

// A tone of 37 frames a period: its crossings come at a steady distance the analyses accept, so
// the output glides towards it, then a quiet stretch replays the history.
TEST(PeriodDetectorLoopIdentity, ToneMatchesReplacedLoop) {
    for (float rate : {8000.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        std::int32_t accepted = 0;
        kz_test::LoopRunOptions options;
        options.rate = rate;
        options.passes = 6;
        options.signals.count = 1;
        options.signals.at = [](std::uint32_t, std::uint32_t i, std::uint32_t) {
            const float level = i < 2400 ? 0.5f : 0.0f;
            return level * std::sin(6.2831853f * static_cast<float>(i) / 37.0f);
        };
        options.signals.name = [](std::uint32_t) { return "tone"; };
        options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
            accepted = Ref::AcceptedPeriod(fresh);
        };
        kz_test::RunLoopIdentity(kCase, options);
        EXPECT_NE(accepted, KzPeriodDetectorBlock::kResetPeriod);
    }
}

}  // namespace
