// The pitch shifter's and the feedback network's four-frame loops against the frame loops they
// replaced.
//
// The pitch shifter's four-frame groups (the gain glide, the counter and the phases of a group
// one after another, the phases tested four at once and stepped frame by frame only where one
// wraps, then the line's writes and reads) against the frame loop they replaced, kept as the
// reference in the test support. Two blocks built alike, one through each loop: every output and
// the state left behind must match bit for bit over runs of every length from 0 to 13 frames and
// around a block's, at rates whose new controls fall every 5, 19 and 21 frames (so at every lane
// of a group), with speeds from none to several whole ranges a frame, windows from below one
// sample to the longest, phases parked on and beyond the edges of their range and not finite,
// the write position parked at the end of the ring, and ordinary, silent, denormal,
// near-overflow, over-range and NaN input and control; and every parked phase by quarters from
// -4 to 4 against speeds from none to several ranges a frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "kernel/blocks/pitch/pitch_shift_block.h"
#include "kernel/blocks/tests/support/feedback_network_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/pitch_shift_state.h"

struct KzPitchShiftGroupSettings {
    using Block = KzPitchShiftBlock;

    // Intervals from two octaves down to three up, mixes at both ends, between and far beyond;
    // every other run a phase parked, every fifth the write position a few samples before the
    // end of the ring.
    static void Settings(KzBlock& base, std::uint32_t run) {
        constexpr float kIntervals[] = {7.0f, -12.0f, 24.0f, 0.0f, 36.0f, -24.0f, 1.0f};
        constexpr float kMixes[] = {0.0f, 0.5f, 1.0f, 0.25f, 1e30f, -3.0f};
        kz_test::SetFloat(base, 2, kIntervals[run % std::size(kIntervals)]);
        kz_test::SetFloat(base, 3, kIntervals[(run / 3 + 2) % std::size(kIntervals)]);
        kz_test::SetFloat(base, 1, kMixes[run % std::size(kMixes)]);
        Block& b = static_cast<Block&>(base);
        if (run % 2 == 1) {
            const float inf = std::numeric_limits<float>::infinity();
            const float kPhases[] = {0.9999f, -0.9999f, 1.0f,  -1.0f, -0.0f, 2.5f,
                                     -2.5f,   3.0f,     -3.0f, 7.0f,  inf,   std::nanf("")};
            b.phase_ = kPhases[(run / 2) % std::size(kPhases)];
        }
        if (run % 5 == 2) {
            b.line_.SetPosition(b.line_.Length() - 1 - run % 6);
        }
    }

    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        KzPitchShiftStateProbe::ExpectSame(static_cast<Block&>(first), static_cast<Block&>(second));
    }

    // A phase and a speed set directly, the next new control (which all but stops the taps)
    // `wait` frames on.
    static void Park(KzBlock& base, float phase, float speed, std::int32_t wait) {
        Block& b = static_cast<Block&>(base);
        b.phase_ = phase;
        b.speed_ = speed;
        b.intervalCounter_ = b.interval_ + 1 - wait;
        b.windowA_ = 40.0f;
        b.windowB_ = 50.0f;
        b.pendingWindow_ = 60.0f;
    }
};

namespace {

// The identity signals, and two more: the noise with NaN on input 0 from frame 300 on, and with
// infinities on both inputs now and then.
constexpr std::uint32_t kNanInput = 5;
constexpr std::uint32_t kInfinities = 6;

// Input 1, the control: stretches of 29 frames of frequencies whose windows run from below one
// sample to the longest (a control of 0, or one that overflows the speed), of both signs, and
// the signal itself.
float Control(kz_test::IdentitySignal signal, std::uint32_t i) {
    constexpr float kControls[] = {0.05f,  0.2f, 1.0f,   -0.05f, 0.0f,
                                   0.013f, 3.0f, 1e-30f, 0.5f,   0.3f};
    const std::uint32_t stretch = i / 29 % (std::size(kControls) + 1);
    return stretch < std::size(kControls) ? kControls[stretch]
                                          : kz_test::IdentitySignalAt(signal, i, 1);
}

kz_test::LoopRunOptions Options(float rate) {
    kz_test::LoopRunOptions options;
    options.rate = rate;
    options.passes = 3;
    options.signals.count = 7;
    options.signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        if (signal == kInfinities && i % 53 == channel * 7) {
            return (i & 64u) != 0 ? std::numeric_limits<float>::infinity()
                                  : -std::numeric_limits<float>::infinity();
        }
        if (signal == kNanInput && channel == 0 && i >= 300) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        const auto s = static_cast<kz_test::IdentitySignal>(signal >= kNanInput ? 0 : signal);
        return channel == 0 ? kz_test::IdentitySignalAt(s, i) : Control(s, i);
    };
    options.signals.name = [](std::uint32_t signal) {
        if (signal == kNanInput) {
            return "NanInput";
        }
        if (signal == kInfinities) {
            return "Infinities";
        }
        return kz_test::IdentitySignalName(static_cast<kz_test::IdentitySignal>(signal));
    };
    return options;
}

// Every run length from 0 to 13 frames and lengths around a block's, in turn.
std::array<std::uint32_t, 44> RunLengths() {
    std::array<std::uint32_t, 44> runs{};
    constexpr std::uint32_t kLong[] = {128, 127, 126, 125, 65, 64, 63, 33, 32, 31, 124};
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r % 2 == 0 ? (r / 2) % 14 : kLong[(r / 2) % std::size(kLong)];
    }
    return runs;
}

// The SSE2 loop, where the processor would run the one built for AVX-512.
void NarrowSettings(KzBlock& block, std::uint32_t run) {
    static_cast<KzPitchShiftBlock&>(block).AllowWideVectors(false);
    KzPitchShiftGroupSettings::Settings(block, run);
}

class PitchShiftGroupIdentity : public testing::TestWithParam<std::tuple<float, bool>> {};

TEST_P(PitchShiftGroupIdentity, GroupsMatchFrameLoop) {
    const std::array<std::uint32_t, 44> runs = RunLengths();
    kz_test::LoopRunOptions options = Options(std::get<0>(GetParam()));
    options.runs = runs;
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{
            "PitchShiftGroups", 0x242, 2, 1, &KzPitchShiftReferenceLoop::Process,
            std::get<1>(GetParam()) ? &KzPitchShiftGroupSettings::Settings : &NarrowSettings,
            &KzPitchShiftGroupSettings::ExpectSameState},
        options);
}

// Every phase from beyond -3 to beyond 3 by quarters, on and either side of each edge of the
// range and of the steps a group takes four frames at once, and not finite, at speeds that keep
// it, move it across an edge within the group, and take it several ranges a frame, with a new
// control (all but stopping the taps) at each frame of the first group or none: each group must
// take the frame-by-frame steps exactly where they differ. Both loops, wide and SSE2.
TEST(PitchShiftGroupIdentityParked, EveryPhaseAndSpeedMatchesFrameLoop) {
    std::vector<float> phases = {-0.0f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::nanf("")};
    for (float p = -4.0f; p <= 4.0f; p += 0.25f) {
        phases.push_back(p);
        phases.push_back(std::nextafter(p, 5.0f));
        phases.push_back(std::nextafter(p, -5.0f));
    }
    const float speeds[] = {0.0f,  1e-20f, -1e-20f, 0.1f,  -0.1f, 0.3f,  -0.3f,
                            0.6f,  -0.6f,  1.0f,    -1.0f, 1.6f,  -1.6f, 2.2f,
                            -2.2f, 3.1f,   -3.1f,   5.0f,  -5.0f, 1e30f, -1e30f};
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "SSE2");
        kz_test::BlockRig newRig(44100.0f);
        kz_test::BlockRig oldRig(44100.0f);
        std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x242, newRig);
        std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x242, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        static_cast<KzPitchShiftBlock&>(*fresh).AllowWideVectors(wide);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            newRig.In(0)[i] = oldRig.In(0)[i] =
                kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, i);
            newRig.In(1)[i] = oldRig.In(1)[i] = 0.01f;
        }
        // A line full of the input first, so that every delay reads a sample of its own.
        for (std::uint32_t k = 0; k < 100; ++k) {
            fresh->Process(KZ_BLOCK_FRAMES);
            KzPitchShiftReferenceLoop::Process(*reference, KZ_BLOCK_FRAMES);
        }
        for (const float phase : phases) {
            for (const float speed : speeds) {
                SCOPED_TRACE(testing::Message() << "phase " << phase << ", speed " << speed);
                for (std::int32_t wait = 0; wait < 5; ++wait) {
                    KzPitchShiftGroupSettings::Park(*fresh, phase, speed, wait);
                    KzPitchShiftGroupSettings::Park(*reference, phase, speed, wait);
                    fresh->Process(9);
                    KzPitchShiftReferenceLoop::Process(*reference, 9);
                    ASSERT_TRUE(kz_test::SameBits(newRig.Out(0), oldRig.Out(0), KZ_BLOCK_FRAMES))
                        << "wait " << wait;
                    KzPitchShiftGroupSettings::ExpectSameState(*fresh, *reference);
                    ASSERT_FALSE(testing::Test::HasFailure()) << "wait " << wait;
                }
            }
        }
    }
}

// As a chain runs it: the output over the control's bus, so that each group must read its
// controls before it writes its frames, as the frame loop reads each frame's before its write.
TEST(PitchShiftGroupIdentityInPlace, OutputOverControlMatchesFrameLoop) {
    const std::array<std::uint32_t, 44> runs = RunLengths();
    const kz_test::LoopRunOptions options = Options(8000.0f);
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "SSE2");
        kz_test::BlockRig newRig(8000.0f);
        kz_test::BlockRig oldRig(8000.0f);
        newRig.outputs[0] = newRig.In(1);
        oldRig.outputs[0] = oldRig.In(1);
        std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x242, newRig);
        std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x242, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        static_cast<KzPitchShiftBlock&>(*fresh).AllowWideVectors(wide);
        std::uint32_t frame = 0;
        for (std::uint32_t run = 0; run < runs.size(); ++run) {
            KzPitchShiftGroupSettings::Settings(*fresh, run);
            KzPitchShiftGroupSettings::Settings(*reference, run);
            for (std::uint32_t k = 0; k < 2; ++k) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    newRig.In(k)[i] = oldRig.In(k)[i] = options.signals.at(0, frame + i, k);
                }
            }
            frame += runs[run];
            fresh->Process(runs[run]);
            KzPitchShiftReferenceLoop::Process(*reference, runs[run]);
            ASSERT_TRUE(kz_test::SameBits(newRig.In(1), oldRig.In(1), KZ_BLOCK_FRAMES))
                << "run " << run;
            KzPitchShiftGroupSettings::ExpectSameState(*fresh, *reference);
            ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
        }
    }
}

// 8 kHz: a new control every 5 frames; 44.1 and 48 kHz: every 19 and 21.
// Each with the loop built for AVX-512 where the processor has it, and the SSE2 one.
INSTANTIATE_TEST_SUITE_P(RatesWideAndSse2, PitchShiftGroupIdentity,
                         testing::Combine(testing::Values(8000.0f, 44100.0f, 48000.0f),
                                          testing::Bool()));

}  // namespace

namespace {

// The feedback network with its times at rest (the reads of a block then all lie behind its
// writes and run four frames at a time): every run length from 0 to 13 frames (0 to 6 half-rate
// frames, odd ones carried) and lengths around a block's, read times from below one sample to
// past the lines' ends and just either side of a block's length, and the write positions parked
// so that a block's writes, or its reads, run over the end of a ring at each of its frames and
// just before and after its last; with the loop built for AVX-512 where the processor has it,
// and the SSE2 one.
constexpr std::array<std::uint32_t, 240> HeldRuns() {
    std::array<std::uint32_t, 240> runs{};
    constexpr std::uint32_t kLong[] = {128, 127, 126, 9, 65, 64, 63, 129, 8, 125, 121};
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r % 2 == 0 ? (r / 2) % 14 : kLong[(r / 2) % std::size(kLong)];
    }
    return runs;
}
constexpr std::array<std::uint32_t, 240> kHeldRuns = HeldRuns();

void HeldSettings(KzBlock& block, std::uint32_t run) {
    KzFeedbackNetworkReferenceLoop::AtRestSettings(block, run);
    if (run % 16 == 0) {
        return;  // a reset: the ring positions as they are
    }
    // The run's half-rate frames, give or take the carried frame, rounded up to four.
    const std::uint32_t padded = ((kHeldRuns[run] + 1) / 2 + 3) & ~3u;
    const std::uint32_t anywhere = 1 + (run * 5 + run / 4) % 70;
    switch (run % 4) {
        case 1:
            KzFeedbackNetworkReferenceLoop::Park(block, anywhere, false);
            break;
        case 2:
            KzFeedbackNetworkReferenceLoop::Park(block, padded + (run / 4) % 5 - 1, true);
            break;
        case 3:
            KzFeedbackNetworkReferenceLoop::Park(block, anywhere, true);
            break;
        default:
            break;
    }
}

// The SSE2 loop, where the processor would run the one built for AVX-512.
void HeldSettingsNarrow(KzBlock& block, std::uint32_t run) {
    static_cast<KzFeedbackNetworkBlock&>(block).AllowWideVectors(false);
    HeldSettings(block, run);
}

class FeedbackNetworkHeldIdentity : public testing::TestWithParam<bool> {};

TEST_P(FeedbackNetworkHeldIdentity, GroupsMatchMemberLoop) {
    kz_test::LoopRunOptions options;
    options.runs = kHeldRuns;
    options.update = true;
    kz_test::RunLoopIdentity(kz_test::LoopCase{"FeedbackNetworkHeld", 0x204, 2, 2,
                                               &KzFeedbackNetworkReferenceLoop::Process,
                                               GetParam() ? &HeldSettings : &HeldSettingsNarrow,
                                               &KzFeedbackNetworkReferenceLoop::ExpectSameState},
                             options);
}

INSTANTIATE_TEST_SUITE_P(WideAndSse2, FeedbackNetworkHeldIdentity, testing::Bool());

}  // namespace
