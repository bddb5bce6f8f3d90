// The feedback network's frame loop (smoothers, damping poles and line positions in locals) and
// the allpass diffusers' stage-at-a-time runs (four samples at a time between wraps of a line)
// against the loops that stepped every member frame by frame, kept here as the reference. Two
// blocks built alike, one through each loop: every output bus and the state left behind
// (smoothers, poles, every line's ring and position) must match bit for bit over runs of 128, 7,
// 0, 1 and 65 frames, with settings changed between runs (read times below one sample and past
// the lines' ends, lines of one sample, gains at zero and near the edges) and ordinary, silent,
// denormal, near-overflow and over-range input.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "kernel/blocks/reverb/allpass_diffuser_blocks.h"
#include "kernel/blocks/reverb/feedback_network_block.h"
#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/feedback_network_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/stereo_reverb_reference.h"

namespace {

using kz_test::ExpectSameLine;
using kz_test::LoopCase;
using kz_test::SameBits;
using kz_test::SetFloat;

// The shared runs and three more, so the lines wrap at many offsets; three passes over them.
constexpr std::uint32_t kReverbRuns[] = {128, 7, 0, 1, 128, 65, 128, 128, 3, 128, 128};

kz_test::LoopRunOptions ReverbOptions() {
    kz_test::LoopRunOptions options;
    options.runs = kReverbRuns;
    options.passes = 3;
    options.update = true;
    return options;
}

}  // namespace

struct KzAllpassDiffuserReferenceLoop {
    using Block = KzAllpassDiffuserBlock;

    // Each sample through the four stages before the next, the lines stepped as members.
    static void Run(Block& b, std::uint32_t n) {
        const float* src = b.in[0];
        float* dst = b.out[0];
        if (src == nullptr || dst == nullptr) {
            return;
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            float x = src[k];
            for (KzAllpassDelayLine& line : b.lines_) {
                x = line.AllpassFull(x);
            }
            dst[k] = x;
        }
    }
    static void ProcessHalfRate(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        Run(b, b.carry_.Take(frames));
    }
    static void ProcessFullRate(KzBlock& base, std::uint32_t frames) {
        Run(static_cast<Block&>(base), frames);
    }

    // Stage times giving lines of one sample upwards (at the rig's 8 kHz), gains at zero, of
    // both signs and near the edges; changed every other run, so that lines are resized too.
    static void HalfRateSettings(KzBlock& block, std::uint32_t run) {
        constexpr float kTimes[][4] = {{0.0001f, 0.0005f, 0.001f, 0.003f},
                                       {0.003f, 0.0001f, 0.02f, 0.0002f}};
        Stages(block, kTimes[(run / 2) % 2], run);
    }
    static void FullRateSettings(KzBlock& block, std::uint32_t run) {
        constexpr float kTimes[][4] = {{0.001f, 0.0013f, 0.004f, 0.02f},
                                       {0.02f, 0.001f, 0.0071f, 0.0011f}};
        Stages(block, kTimes[(run / 2) % 2], run);
    }
    static void Stages(KzBlock& block, const float (&times)[4], std::uint32_t run) {
        constexpr float kGains[] = {0.7f, -0.5f, 0.0f, 0.999f, -0.999f, 0.3f};
        for (std::uint32_t k = 0; k < Block::kStages; ++k) {
            if (run % 2 == 0) {
                ASSERT_EQ(SetFloat(block, 64 + k, times[k]), 0u);
            }
            ASSERT_EQ(SetFloat(block, 192 + k, kGains[(run + k) % std::size(kGains)]), 0u);
        }
    }

    static void ExpectSameState(KzBlock& x, KzBlock& y) {
        Block& a = static_cast<Block&>(x);
        Block& b = static_cast<Block&>(y);
        EXPECT_EQ(a.carry_.carry, b.carry_.carry);
        for (std::uint32_t k = 0; k < Block::kStages; ++k) {
            ExpectSameLine(a.lines_[k], b.lines_[k]);
        }
    }
};

namespace {

class ReverbLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(ReverbLoopIdentity, LoopMatchesMemberLoop) {
    kz_test::RunLoopIdentity(GetParam(), ReverbOptions());
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReverbLoopIdentity,
                         testing::Values(LoopCase{"FeedbackNetwork", 0x204, 2, 2,
                                                  &KzFeedbackNetworkReferenceLoop::Process,
                                                  &KzFeedbackNetworkReferenceLoop::Settings,
                                                  &KzFeedbackNetworkReferenceLoop::ExpectSameState},
                                         LoopCase{"AllpassDiffuser", 0x205, 1, 1,
                                                  &KzAllpassDiffuserReferenceLoop::ProcessHalfRate,
                                                  &KzAllpassDiffuserReferenceLoop::HalfRateSettings,
                                                  &KzAllpassDiffuserReferenceLoop::ExpectSameState},
                                         LoopCase{"AllpassDiffuserFullRate", 0x228, 1, 1,
                                                  &KzAllpassDiffuserReferenceLoop::ProcessFullRate,
                                                  &KzAllpassDiffuserReferenceLoop::FullRateSettings,
                                                  &KzAllpassDiffuserReferenceLoop::ExpectSameState},
                                         LoopCase{"StereoReverb", 0x221, 1, 5,
                                                  &KzStereoReverbReferenceLoop::Process,
                                                  &KzStereoReverbReferenceLoop::Settings,
                                                  &KzStereoReverbReferenceLoop::ExpectSameState}),
                         kz_test::LoopCaseName());

// Runs long enough between resets (16 of them, over 500 half-rate frames) for the lines to wrap
// with the reads at rest.
TEST(ReverbLoopIdentityAtRest, FeedbackNetworkLoopMatchesMemberLoop) {
    constexpr std::uint32_t kShared = std::size(kz_test::kLoopRuns);
    std::array<std::uint32_t, 96> runs{};
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r < kShared ? kz_test::kLoopRuns[r] : (r % 5 == 0 ? 65 : 128);
    }
    kz_test::LoopRunOptions options;
    options.runs = runs;
    options.update = true;
    kz_test::RunLoopIdentity(
        LoopCase{"FeedbackNetworkAtRest", 0x204, 2, 2, &KzFeedbackNetworkReferenceLoop::Process,
                 &KzFeedbackNetworkReferenceLoop::AtRestSettings,
                 &KzFeedbackNetworkReferenceLoop::ExpectSameState},
        options);
}

// Every run length from 0 to 13 frames (0 to 6 half-rate frames, odd ones carried: fewer, as many
// and more than the tanks' wavefront has stages) and lengths around a block's, so that the
// decimator's frames split every way between the tanks' steps and the frames after them.
TEST(ReverbLoopIdentityRunLengths, StereoReverbLoopMatchesMemberLoop) {
    std::array<std::uint32_t, 48> runs{};
    constexpr std::uint32_t kLong[] = {128, 127, 126, 65, 64, 63, 62, 129};
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r % 2 == 0 ? (r / 2) % 14 : kLong[(r / 2) % std::size(kLong)];
    }
    kz_test::LoopRunOptions options;
    options.runs = runs;
    kz_test::RunLoopIdentity(
        LoopCase{"StereoReverbRunLengths", 0x221, 1, 5, &KzStereoReverbReferenceLoop::Process,
                 &KzStereoReverbReferenceLoop::Settings,
                 &KzStereoReverbReferenceLoop::ExpectSameState},
        options);
}

}  // namespace
