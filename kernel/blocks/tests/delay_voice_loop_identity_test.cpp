// The short delay's and the stereo modulated delay's frame loops (smoothers, sections, rotor
// phases and line positions in locals; the stereo block's filter network nine sections at once,
// its modulation four frames at a time) against the loops that stepped every member frame by
// frame, kept here as the reference. Two blocks built alike, one through each loop: every output
// bus and the state left behind must match bit for bit over runs of 128, 7, 0, 1 and 65 frames,
// with settings changed between runs and ordinary, silent, denormal, near-overflow and
// over-range input.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <span>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/short_delay_block.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_reference.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"

namespace {

using kz_test::ExpectSameLine;
using kz_test::SameBits;
using kz_test::SameWords;

}  // namespace

struct KzShortDelayReferenceLoop {
    static void Process(KzBlock& base, std::uint32_t frames) {
        KzShortDelayBlock& b = static_cast<KzShortDelayBlock&>(base);
        const float* in0 = b.in[0];
        float* out0 = b.out[0];
        if (in0 == nullptr || out0 == nullptr) {
            return;
        }
        const float* in1 = b.in[1];
        float* out1 = b.out[1];
        const bool second = in1 != nullptr && out1 != nullptr;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = b.fade_.Step();
            const float d = b.delay_.Step();
            const float x0 = in0[i];
            const float x1 = second ? in1[i] : 0.0f;
            out0[i] = b.lines_[0].TapLinear(g * x0, d);
            if (second) {
                out1[i] = b.lines_[1].TapLinear(g * x1, d);
            }
        }
    }

    // The delay glide settled at `samples`: target and state both there.
    static void HoldDelay(KzBlock& base, float samples) {
        KzShortDelayBlock& b = static_cast<KzShortDelayBlock&>(base);
        b.delay_.SetTarget(samples);
        b.delay_.state = samples;
    }

    // The input fade settled at its target of 1.
    static void HoldFade(KzBlock& base) {
        KzShortDelayBlock& b = static_cast<KzShortDelayBlock&>(base);
        b.fade_.state = b.fade_.target;
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        KzShortDelayBlock& a = static_cast<KzShortDelayBlock&>(fresh);
        KzShortDelayBlock& b = static_cast<KzShortDelayBlock&>(reference);
        EXPECT_TRUE(SameBits(a.fade_.state, b.fade_.state));
        EXPECT_TRUE(SameBits(a.delay_.state, b.delay_.state));
        for (std::uint32_t k = 0; k < 2; ++k) {
            ExpectSameLine(a.lines_[k], b.lines_[k]);
        }
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;

// Delays from below one sample (read as one) past the 611-sample line, gliding between runs.
void ShortDelaySettings(KzBlock& block, std::uint32_t run) {
    static constexpr float kFractions[] = {0.3f, 0.0f, 1.0f, 0.05f, 0.7f, 0.5f, 0.01f, 0.9f};
    SetFloat(block, KzMakeParamId(0, 1), kFractions[run % std::size(kFractions)]);
    if (run == 5) {
        SetFloat(block, KzMakeParamId(0, 2), 0.2f);  // beyond the line: the oldest sample
    }
}

// Channel 2 unbound: only channel 1 runs.
void ShortDelayMonoSettings(KzBlock& block, std::uint32_t run) {
    block.in[1] = nullptr;
    ShortDelaySettings(block, run);
}

// One delay held from the first run on: whole delays that reach into the frames of their own
// group of four (1 to 3), just past it (4, 5), across the eight samples before it (7, 8), a
// fraction between two of them, and the line's last sample and beyond.
template <float kSamples>
void HeldDelaySettings(KzBlock& block, std::uint32_t run) {
    if (run == 0) {
        KzShortDelayReferenceLoop::HoldDelay(block, kSamples);
    }
}

// The delay and the input fade held from the first run on: both glides settled, so every run
// takes one gain and one delay for the whole block.
template <float kSamples>
void SettledSettings(KzBlock& block, std::uint32_t run) {
    if (run == 0) {
        KzShortDelayReferenceLoop::HoldDelay(block, kSamples);
        KzShortDelayReferenceLoop::HoldFade(block);
    }
}

// A different delay held in each run, jumping without a glide.
void SteppedDelaySettings(KzBlock& block, std::uint32_t run) {
    static constexpr float kSamples[] = {3.0f, 1.0f, 6.0f, 2.0f, 9.0f, 4.0f, 610.0f, 5.0f};
    KzShortDelayReferenceLoop::HoldDelay(block, kSamples[run % std::size(kSamples)]);
}

// Targets a few samples apart: within a run the glide crosses whole delays from 1 to 8, so
// groups of four frames read at different whole delays.
void GlidingShortDelaySettings(KzBlock& block, std::uint32_t run) {
    static constexpr float kSeconds[] = {0.0f, 0.0009f, 0.0002f, 0.0f, 0.0006f, 0.0001f};
    SetFloat(block, KzMakeParamId(0, 2), kSeconds[run % std::size(kSeconds)]);
}

// Channel 2 reads channel 1's output bus, as a variant wires the block: each frame reads both
// inputs before it writes either output.
void ShortDelayFedBackSettings(KzBlock& block, std::uint32_t run) {
    block.in[1] = block.out[0];
    GlidingShortDelaySettings(block, run);
}

// Sections of every kind, rotors past a turn per frame, read times past the line.
void StereoSettings(KzBlock& block, std::uint32_t run) {
    kz_test::StereoModDelaySettings(block, run);
}

class DelayVoiceLoopIdentity : public testing::TestWithParam<LoopCase> {};

// A short delay case: both channels bound unless `settings` unbinds one.
LoopCase ShortDelayCase(const char* name, void (*settings)(KzBlock& block, std::uint32_t run)) {
    return {name,
            0x106,
            2,
            2,
            &KzShortDelayReferenceLoop::Process,
            settings,
            &KzShortDelayReferenceLoop::ExpectSameState};
}

// Three passes over the runs carry the short delay's write positions across the end of its
// 611-sample lines at different offsets within a group of four.
TEST_P(DelayVoiceLoopIdentity, LoopMatchesMemberLoop) {
    kz_test::LoopRunOptions options;
    options.passes = 3;
    kz_test::RunLoopIdentity(GetParam(), options);
}

// The same over runs around every edge of a group of four frames.
TEST_P(DelayVoiceLoopIdentity, LaneEdgeRunsMatchMemberLoop) {
    kz_test::LoopRunOptions options;
    options.runs = kz_test::kLaneEdgeRuns;
    options.passes = 3;
    kz_test::RunLoopIdentity(GetParam(), options);
}

// The stereo block's loops built for 32 vector registers against its SSE2 loops, on a block held
// to them, where the processor has those registers.
void StereoHeldToSse2(KzBlock& base, std::uint32_t frames) {
    KzStereoModDelayBlock& b = static_cast<KzStereoModDelayBlock&>(base);
    b.AllowWideVectors(false);
    b.Process(frames);
}

TEST(StereoModDelayWideLoop, MatchesSse2Loop) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    for (const std::span<const std::uint32_t> runs :
         {std::span<const std::uint32_t>(kz_test::kLoopRuns),
          std::span<const std::uint32_t>(kz_test::kLaneEdgeRuns)}) {
        kz_test::LoopRunOptions options;
        options.runs = runs;
        options.passes = 3;
        kz_test::RunLoopIdentity(
            LoopCase{"StereoModDelayWide", 0x240, 1, 2, &StereoHeldToSse2, &StereoSettings,
                     &KzStereoModDelayReferenceLoop::ExpectSameState},
            options);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, DelayVoiceLoopIdentity,
    testing::Values(ShortDelayCase("ShortDelay", &ShortDelaySettings),
                    ShortDelayCase("ShortDelayOneChannel", &ShortDelayMonoSettings),
                    ShortDelayCase("ShortDelayHeld1", &HeldDelaySettings<1.0f>),
                    ShortDelayCase("ShortDelayHeld2", &HeldDelaySettings<2.0f>),
                    ShortDelayCase("ShortDelayHeld3", &HeldDelaySettings<3.0f>),
                    ShortDelayCase("ShortDelayHeld4", &HeldDelaySettings<4.0f>),
                    ShortDelayCase("ShortDelayHeld5", &HeldDelaySettings<5.0f>),
                    ShortDelayCase("ShortDelayHeld7", &HeldDelaySettings<7.0f>),
                    ShortDelayCase("ShortDelayHeld8", &HeldDelaySettings<8.0f>),
                    ShortDelayCase("ShortDelayHeld2AndAHalf", &HeldDelaySettings<2.5f>),
                    ShortDelayCase("ShortDelayHeld610", &HeldDelaySettings<610.0f>),
                    ShortDelayCase("ShortDelayHeld700", &HeldDelaySettings<700.0f>),
                    ShortDelayCase("ShortDelaySettled1", &SettledSettings<1.0f>),
                    ShortDelayCase("ShortDelaySettled3", &SettledSettings<3.0f>),
                    ShortDelayCase("ShortDelaySettled4", &SettledSettings<4.0f>),
                    ShortDelayCase("ShortDelaySettled5", &SettledSettings<5.0f>),
                    ShortDelayCase("ShortDelaySettled8", &SettledSettings<8.0f>),
                    ShortDelayCase("ShortDelaySettled2AndAHalf", &SettledSettings<2.5f>),
                    ShortDelayCase("ShortDelaySettled610", &SettledSettings<610.0f>),
                    ShortDelayCase("ShortDelaySettled700", &SettledSettings<700.0f>),
                    ShortDelayCase("ShortDelayStepped", &SteppedDelaySettings),
                    ShortDelayCase("ShortDelayGliding", &GlidingShortDelaySettings),
                    ShortDelayCase("ShortDelayFedBack", &ShortDelayFedBackSettings),
                    LoopCase{"StereoModDelay", 0x240, 1, 2, &KzStereoModDelayReferenceLoop::Process,
                             &StereoSettings, &KzStereoModDelayReferenceLoop::ExpectSameState}),
    kz_test::LoopCaseName());

}  // namespace
