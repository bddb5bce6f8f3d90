// The delays' frame loops against the loops they replaced: the windowed delay (its ramp and
// feedback in locals; the old loop kept here) and the smoothed delays (settled smoothers held as
// constants, taps at a settled time read four frames at a time; against the frame-by-frame loop of
// support/smooth_delay_reference.h) at a low rate, so that the 2.5 s lines wrap several times,
// with taps from one sample to the whole line and glides that settle or keep moving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/blocks/delay/smooth_delay_blocks.h"
#include "kernel/blocks/delay/windowed_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/smooth_delay_reference.h"

struct KzDelayFrameLoopReference {
    // 0x114: the ramp and the feedback read through the block every frame.
    static void Process114(KzBlock& base, std::uint32_t frames) {
        KzWindowedDelayBlock& b = static_cast<KzWindowedDelayBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        float* buffer = b.buffer_.get();
        const std::uint32_t used = b.used_;
        if (buffer == nullptr || used == 0) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                dst[i] = src[i];
            }
            return;
        }
        std::uint32_t r = b.readPosition_ < used ? b.readPosition_ : 0;
        std::uint32_t w = b.writePosition_ < used ? b.writePosition_ : used - 1;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float phase = b.lfo_.Advance();
            const float window =
                std::min(KzWindowedDelayBlock::kWindowSlope * std::fabs(phase), 1.0f);
            const float y = window * buffer[r];
            r = r + 1 >= used ? 0 : r + 1;
            buffer[w] = y * b.feedback_ + x + KZ_ANTI_DENORMAL;
            w = w == 0 ? used - 1 : w - 1;
            if (r == w) {
                b.lfo_.phase = 0.0f;
            }
            dst[i] = y;
        }
        b.readPosition_ = r;
        b.writePosition_ = w;
    }

    static void ExpectSameWindowedState(KzBlock& fresh, KzBlock& reference) {
        KzWindowedDelayBlock& a = static_cast<KzWindowedDelayBlock&>(fresh);
        KzWindowedDelayBlock& b = static_cast<KzWindowedDelayBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.lfo_.phase, b.lfo_.phase));
        EXPECT_EQ(a.readPosition_, b.readPosition_);
        EXPECT_EQ(a.writePosition_, b.writePosition_);
        ASSERT_EQ(a.capacity_, b.capacity_);
        EXPECT_EQ(0, std::memcmp(a.buffer_.get(), b.buffer_.get(), a.capacity_ * sizeof(float)));
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetFloat;

// At 1 kHz a line holds 2500 samples and a time of v s reads v x 1000 + 0.4096 samples back.
constexpr float kRate = 1000.0f;
// Runs of whole blocks, short runs passing through, and a total of 1135 frames a pass, so
// that the lines' ends fall at every alignment of four frames over the passes.
constexpr std::uint32_t kRuns[] = {128, 7, 0, 1, 128, 65, 128, 128, 128, 128, 128, 38};
// Per run: whole delays of 1 (a time of 0 s) to 5, the last samples before the line's end
// (2.4955 .. 2.4995 s), and a time past it (the oldest sample).
constexpr float kTap1Seconds[] = {0.0026f, 0.0036f, 0.1234f, 2.4995f, 0.05f, 3.0f,
                                  0.0046f, 2.4995f, 0.0016f, 0.0036f, 0.2f,  0.0046f};
constexpr float kTap2Seconds[] = {0.0f,    0.01f,   2.4955f, 2.4965f, 2.4975f, 0.02f,
                                  0.0036f, 2.4965f, 0.0f,    0.0f,    0.0011f, 2.4985f};
constexpr float kLineBSeconds[] = {0.0016f, 0.0011f, 0.0036f, 2.4975f, 0.0026f, 2.4955f,
                                   0.01f,   2.4995f, 0.0036f, 0.0046f, 0.0f,    3.0f};

// Fast glides settle within a few frames; run 6 glides tap 2 (or line B) slowly, so it moves
// through the next runs. The feedback and one output gain change now and then and glide at
// 18 Hz.
void Settings23a(KzBlock& block, std::uint32_t run) {
    SetFloat(block, KzMakeParamId(2, 64), kTap1Seconds[run]);
    SetFloat(block, KzMakeParamId(5, 64), kTap2Seconds[run]);
    SetFloat(block, KzMakeParamId(2, 320), 400.0f);
    SetFloat(block, KzMakeParamId(5, 320), run == 6 ? 5.0f : 400.0f);
    SetFloat(block, KzMakeParamId(3, 1), 0.0f);
    SetFloat(block, KzMakeParamId(3, 2), run == 4 ? -6.0f : -3.0f);
    SetFloat(block, KzMakeParamId(6, 1), -1.0f);
    SetFloat(block, KzMakeParamId(6, 2), -6.0f);
    SetFloat(block, KzMakeParamId(7, 1), -9.0f);
    SetFloat(block, KzMakeParamId(7, 2), run == 2 ? -20.0f : -2.0f);
}

void Settings23b(KzBlock& block, std::uint32_t run) {
    SetFloat(block, KzMakeParamId(2, 64), kTap1Seconds[run]);
    SetFloat(block, KzMakeParamId(6, 64), kLineBSeconds[run]);
    SetFloat(block, KzMakeParamId(2, 320), 400.0f);
    SetFloat(block, KzMakeParamId(6, 320), run == 6 ? 5.0f : 400.0f);
    SetFloat(block, KzMakeParamId(3, 2), run == 4 ? -6.0f : -3.0f);
    SetFloat(block, KzMakeParamId(7, 1), run == 2 ? -8.0f : 0.0f);
    SetFloat(block, KzMakeParamId(7, 2), -1.0f);
}

// Settled times whose reads, for a run that starts with the write position at 1 (after 2501
// frames), take the ring's last sample with its first: 0x23a's tap 2 (a whole delay of 5 after
// the write) and 0x23b's line A (4).
constexpr std::uint32_t kEndRuns[] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                      128, 128, 128, 128, 128, 128, 128, 128, 69,  128, 128};

void EndSettings23a(KzBlock& block, std::uint32_t) {
    SetFloat(block, KzMakeParamId(2, 64), 0.0046f);
    SetFloat(block, KzMakeParamId(5, 64), 0.0046f);
    SetFloat(block, KzMakeParamId(2, 320), 400.0f);
    SetFloat(block, KzMakeParamId(5, 320), 400.0f);
    SetFloat(block, KzMakeParamId(3, 2), -3.0f);
}

void EndSettings23b(KzBlock& block, std::uint32_t) {
    SetFloat(block, KzMakeParamId(2, 64), 0.0036f);
    SetFloat(block, KzMakeParamId(2, 320), 400.0f);
    SetFloat(block, KzMakeParamId(3, 2), -3.0f);
}

struct SteadyCase {
    LoopCase loop;
    bool (*timesSettled)(KzBlock& block);
    void (*endSettings)(KzBlock& block, std::uint32_t run);
    bool (*allSettled)(KzBlock& block);
};

void PrintTo(const SteadyCase& c, std::ostream* os) {
    *os << c.loop.name;
}

// Segments of 10 to 60 ms (used sizes of 20 to 120 samples, so the positions meet and wrap
// often) and feedback that changes between runs.
void Settings114(KzBlock& block, std::uint32_t run) {
    if (run % 4 == 0) {
        SetFloat(block, 1, 0.01f + 0.005f * static_cast<float>(run));
    }
    SetFloat(block, 3, run % 3 == 0 ? -3.0f : -0.5f);
}

TEST(WindowedDelayLoopIdentity, LoopMatchesFrameLoop) {
    kz_test::LoopRunOptions options;
    options.rate = kRate;
    options.runs = kRuns;
    options.passes = 3;
    kz_test::RunLoopIdentity({"WindowedDelay", 0x114, 1, 1, &KzDelayFrameLoopReference::Process114,
                              &Settings114, &KzDelayFrameLoopReference::ExpectSameWindowedState},
                             options);
}

class SteadyDelayLoopIdentity : public testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyDelayLoopIdentity, LoopMatchesFrameLoop) {
    const SteadyCase& c = GetParam();
    std::uint32_t settledRuns = 0;
    kz_test::LoopRunOptions options;
    options.rate = kRate;
    options.runs = kRuns;
    options.passes = 20;  // about 23000 frames: each line wraps nine times
    options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
        settledRuns += c.timesSettled(fresh) ? 1 : 0;
    };
    kz_test::RunLoopIdentity(c.loop, options);
    // The four-frame taps were reached.
    EXPECT_GT(settledRuns, 0u);
}

TEST_P(SteadyDelayLoopIdentity, ReadsAcrossTheRingsEnd) {
    LoopCase c = GetParam().loop;
    c.settings = GetParam().endSettings;
    std::uint32_t heldRuns = 0;
    kz_test::LoopRunOptions options;
    options.rate = kRate;
    options.runs = kEndRuns;
    options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
        heldRuns += GetParam().allSettled(fresh) ? 1 : 0;
    };
    kz_test::RunLoopIdentity(c, options);
    // Passes that hold every smoother's value were reached.
    EXPECT_GT(heldRuns, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SteadyDelayLoopIdentity,
    testing::Values(
        SteadyCase{
            {"SmoothDelay", 0x23a, 1, 2, &KzSmoothDelayReferenceLoop::Process23a, &Settings23a,
             &KzSmoothDelayReferenceLoop::ExpectSameState<KzSmoothDelayBlock>},
            &KzSmoothDelayReferenceLoop::TimesSettled<
                KzSmoothDelayBlock, KzSmoothDelayBlock::kTap1Time, KzSmoothDelayBlock::kTap2Time>,
            &EndSettings23a,
            &KzSmoothDelayReferenceLoop::AllSettled<KzSmoothDelayBlock>},
        SteadyCase{
            {"SmoothDelayVariant", 0x23b, 1, 2, &KzSmoothDelayReferenceLoop::Process23b,
             &Settings23b, &KzSmoothDelayReferenceLoop::ExpectSameState<KzSmoothDelayVariantBlock>},
            &KzSmoothDelayReferenceLoop::TimesSettled<KzSmoothDelayVariantBlock,
                                                      KzSmoothDelayVariantBlock::kTimeA,
                                                      KzSmoothDelayVariantBlock::kTimeB>,
            &EndSettings23b,
            &KzSmoothDelayReferenceLoop::AllSettled<KzSmoothDelayVariantBlock>}),
    [](const testing::TestParamInfo<SteadyCase>& info) {
        return std::string(info.param.loop.name);
    });

}  // namespace
