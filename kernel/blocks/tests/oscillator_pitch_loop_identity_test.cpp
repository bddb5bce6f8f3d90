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
