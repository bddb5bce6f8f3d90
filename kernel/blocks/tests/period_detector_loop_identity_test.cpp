// The period detector's frame loop (envelope inputs, magnitudes and the scaled input formed four
// frames at a time ahead of the envelopes and the crossing logic) against the loop it replaced,
// kept here as the reference. Two blocks built alike, one through each loop: the output and the
// state left behind must match bit for bit over runs of 128, 7, 0, 1 and 65 frames, with
// ordinary, silent, denormal, near-overflow and over-range input and with a tone whose crossings
// the analyses accept, at a low rate (an analysis every few frames) and at 48000 Hz. Then runs
// around every edge of a group of four frames with a tone that goes quiet and loud again, a
// constant, and a tone broken by infinities and NaNs; and the loop on an output bound to its
// input bus against the same loop on separate buses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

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
    static std::int32_t CrossingState(KzBlock& base) {
        return static_cast<KzPeriodDetectorBlock&>(base).crossingState_;
    }
    static bool Quiet(KzBlock& base) {
        return static_cast<KzPeriodDetectorBlock&>(base).quiet_ != 0;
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

// Signals beside the identity signals: a tone of 37 frames a period whose level steps between
// loud, quiet and loud again (crossings start and stop, the quiet replay starts and ends), a
// constant (no crossing after the envelopes settle), and the tone with an infinity or a NaN
// every few frames.
constexpr std::uint32_t kExtraSignals = 3;

float ToneAt(std::uint32_t i) {
    const float level = (i / 700) % 3 == 1 ? 0.0005f : 0.5f;
    return level * std::sin(6.2831853f * static_cast<float>(i) / 37.0f);
}

float ExtraSignalAt(std::uint32_t signal, std::uint32_t i) {
    switch (signal) {
        case 0:
            return ToneAt(i);
        case 1:
            return 0.25f;
        default:
            if (i % 53 == 17) {
                return std::numeric_limits<float>::quiet_NaN();
            }
            if (i % 41 == 5) {
                return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                                  : -std::numeric_limits<float>::infinity();
            }
            return ToneAt(i);
    }
}

const char* ExtraSignalName(std::uint32_t signal) {
    static const char* const kNames[] = {"stepped tone", "constant", "tone with inf and NaN"};
    return kNames[signal];
}

TEST(PeriodDetectorLoopIdentity, LaneEdgeRunsMatchReplacedLoop) {
    for (float rate : {8000.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        kz_test::LoopRunOptions options;
        options.rate = rate;
        options.runs = kz_test::kLaneEdgeRuns;
        options.passes = 6;
        options.signals.count = 5 + kExtraSignals;
        options.signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
            return signal < 5 ? kz_test::IdentitySignalAt(
                                    static_cast<kz_test::IdentitySignal>(signal), i, channel)
                              : ExtraSignalAt(signal - 5, i);
        };
        options.signals.name = [](std::uint32_t signal) {
            return signal < 5
                       ? kz_test::IdentitySignalName(static_cast<kz_test::IdentitySignal>(signal))
                       : ExtraSignalName(signal - 5);
        };
        // What the stepped tone leaves behind across the runs: both crossing states, quiet and
        // loud analyses.
        bool seen[4] = {};
        options.afterRun = [&](KzBlock& fresh, std::uint32_t signal) {
            if (signal == 5) {
                const std::int32_t state = Ref::CrossingState(fresh);
                if (state != 0) {
                    seen[state < 0 ? 0 : 1] = true;
                }
                seen[Ref::Quiet(fresh) ? 2 : 3] = true;
            }
        };
        kz_test::RunLoopIdentity(kCase, options);
        for (bool s : seen) {
            EXPECT_TRUE(s);
        }
    }
}

// Each group of frames is read before its outputs are written, so an output bound to the input
// bus gives the bits the separate buses give.
TEST(PeriodDetectorLoopIdentity, InPlaceMatchesSeparateBuses) {
    for (std::uint32_t signal = 0; signal < kExtraSignals; ++signal) {
        SCOPED_TRACE(ExtraSignalName(signal));
        kz_test::BlockRig separateRig(8000.0f);
        kz_test::BlockRig inPlaceRig(8000.0f);
        std::unique_ptr<KzBlock> separate = kz_test::CreateOnRig(kCase.type, separateRig);
        std::unique_ptr<KzBlock> inPlace = kz_test::CreateOnRig(kCase.type, inPlaceRig);
        ASSERT_NE(separate, nullptr);
        ASSERT_NE(inPlace, nullptr);
        inPlace->out[0] = inPlaceRig.In(0);
        std::uint32_t frame = 0;
        for (std::uint32_t pass = 0; pass < 6; ++pass) {
            for (std::uint32_t frames : kz_test::kLaneEdgeRuns) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    separateRig.In(0)[i] = inPlaceRig.In(0)[i] = ExtraSignalAt(signal, frame + i);
                }
                frame += frames;
                separate->Process(frames);
                inPlace->Process(frames);
                ASSERT_EQ(0,
                          std::memcmp(separateRig.Out(0), inPlaceRig.In(0), frames * sizeof(float)))
                    << "pass " << pass << ", " << frames << " frames";
                Ref::ExpectSame(*inPlace, *separate);
                ASSERT_FALSE(testing::Test::HasFailure());
            }
        }
    }
}

}  // namespace
