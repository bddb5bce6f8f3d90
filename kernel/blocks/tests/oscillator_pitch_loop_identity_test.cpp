// The frame loops of the two-phase oscillator (ramp in locals) and the pitch shifter (the
// recursions first, then the line's writes and reads four frames at a time, its write position
// in locals, the phase wraps' in-range test inline) against the loops they replaced, kept here as
// the reference. Two blocks built alike, one through each loop: every output and the state left
// behind must match bit for bit over the shared runs, with settings changed between runs and
// ordinary, silent, denormal, near-overflow, over-range and NaN input, and the pitch shifter's
// taps both left to the loop and parked where they read the samples that the next frames
// overwrite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/blocks/modulation/oscillator_block.h"
#include "kernel/blocks/pitch/pitch_shift_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/pitch_shift_state.h"

namespace {

using kz_test::SameBits;

}  // namespace

struct KzOscillatorReferenceLoop {
    using Block = KzOscillatorBlock;

    // The ramp advanced as a member, frame by frame.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        float* first = b.out[0];
        float* second = b.out[1];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float phase = b.ramp_.Advance();
            float q = phase + b.offset_;
            if (q > 1.0f) {
                q = q - 2.0f;
            } else if (q < -1.0f) {
                q = q + 2.0f;
            }
            if (first != nullptr) {
                first[i] = std::fabs(phase);
            }
            if (second != nullptr) {
                second[i] = std::fabs(q);
            }
        }
    }

    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        const Block& a = static_cast<Block&>(first);
        const Block& b = static_cast<Block&>(second);
        EXPECT_TRUE(SameBits(a.ramp_.phase, b.ramp_.phase));
        EXPECT_TRUE(SameBits(a.ramp_.increment, b.ramp_.increment));
        EXPECT_TRUE(SameBits(a.offset_, b.offset_));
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

namespace {

using kz_test::IdentitySignal;
using kz_test::LoopCase;
using kz_test::SetFloat;

// The identity signals, and a sixth: noise on input 0 that turns NaN for good at frame 300.
constexpr std::uint32_t kNanAfter300 = 5;

// Input 1, the pitch shifter's control: a frequency that changes sign, reaches 0, runs to the
// longest window and overflows the speed now and then, so the windows, wraps and guards all run.
float PitchControl(IdentitySignal signal, std::uint32_t i) {
    switch (i / 37 % 5) {
        case 0:
            return 0.01f + 0.002f * static_cast<float>(i % 5);
        case 1:
            return kz_test::IdentitySignalAt(signal, i, 1);
        case 2:
            return 0.0f;
        case 3:
            return 1e-4f;
        default:
            return -0.02f;
    }
}

kz_test::LoopRunOptions Options() {
    kz_test::LoopRunOptions options;
    options.rate = 44100.0f;
    options.signals.count = 6;
    options.signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        if (signal == kNanAfter300) {
            if (channel == 0 && i >= 300) {
                return std::numeric_limits<float>::quiet_NaN();
            }
            signal = 0;
        }
        const auto s = static_cast<IdentitySignal>(signal);
        return channel == 0 ? kz_test::IdentitySignalAt(s, i) : PitchControl(s, i);
    };
    options.signals.name = [](std::uint32_t signal) {
        return signal == kNanAfter300
                   ? "NanAfter300"
                   : kz_test::IdentitySignalName(static_cast<IdentitySignal>(signal));
    };
    return options;
}

void OscillatorSettings(KzBlock& block, std::uint32_t run) {
    // Frequency in Hz, including the top of its range; offsets at and inside +-180 degrees.
    SetFloat(block, 1, run == 3 ? 22050.0f : 37.0f + 411.0f * static_cast<float>(run));
    SetFloat(block, 2, run % 3 == 0 ? 180.0f : (run % 3 == 1 ? -180.0f : 33.0f));
}

// The phase wrap against the one it replaced, over the edges of its inline steps and every
// float around them, far beyond, and not finite.
TEST(PitchShiftWrapPhase, MatchesReplacedWrap) {
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {0.0f, 1.0f, -1.0f, 3.0f, -3.0f, 5.0f, -5.0f, 2.0f, -2.0f, 1e30f, -1e30f};
    auto expectSame = [](float x) {
        float fresh = x;
        float reference = x;
        const bool freshWrapped = KzPitchShiftBlock::WrapPhase(fresh);
        EXPECT_EQ(freshWrapped, KzPitchShiftReferenceLoop::WrapPhase(reference)) << x;
        EXPECT_TRUE(SameBits(fresh, reference)) << x;
    };
    for (const float edge : edges) {
        float up = edge;
        float down = edge;
        for (int k = 0; k < 4096; ++k) {
            expectSame(up);
            expectSame(down);
            up = std::nextafter(up, inf);
            down = std::nextafter(down, -inf);
        }
    }
    for (float x = -7.0f; x <= 7.0f; x += 0.001f) {
        expectSame(x);
    }
    for (const float x :
         {inf, -inf, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()}) {
        expectSame(x);
    }
}

class OscillatorPitchLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(OscillatorPitchLoopIdentity, LoopMatchesReplacedLoop) {
    kz_test::LoopRunOptions options = Options();
    options.passes = 2;
    kz_test::RunLoopIdentity(GetParam(), options);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, OscillatorPitchLoopIdentity,
    testing::Values(LoopCase{"Oscillator", 0x229, 0, 2, &KzOscillatorReferenceLoop::Process,
                             &OscillatorSettings, &KzOscillatorReferenceLoop::ExpectSameState},
                    LoopCase{"PitchShift", 0x242, 2, 1, &KzPitchShiftReferenceLoop::Process,
                             &KzPitchShiftReferenceLoop::ParkedSettings,
                             &KzPitchShiftReferenceLoop::ExpectSameState},
                    LoopCase{"PitchShiftUnparked", 0x242, 2, 1, &KzPitchShiftReferenceLoop::Process,
                             &KzPitchShiftReferenceLoop::Settings,
                             &KzPitchShiftReferenceLoop::ExpectSameState},
                    LoopCase{"PitchShiftSteady", 0x242, 2, 1, &KzPitchShiftReferenceLoop::Process,
                             &KzPitchShiftReferenceLoop::SteadySettings,
                             &KzPitchShiftReferenceLoop::ExpectSameState}),
    kz_test::LoopCaseName());

}  // namespace
