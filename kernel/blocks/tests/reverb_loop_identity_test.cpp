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

struct KzStereoReverbReferenceLoop {
    using Block = KzStereoReverbBlock;
    static constexpr std::uint32_t kTanks = Block::kTanks;
    static constexpr std::uint32_t kMaxHalfFrames = Block::kMaxHalfFrames;

    // The decimator without the smoothers.
    static void Decimate(Block& b, std::uint32_t frames, std::uint32_t m, float* halfRate) {
        const float* src = b.in[0];
        const std::uint32_t waiting = b.carry_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            b.input_[waiting + i] = src != nullptr ? src[i] : 0.0f;
        }
        float t = b.t_, w = b.w_, v = b.v_, v1 = b.v1_, u = b.u_, u1 = b.u1_;
        for (std::uint32_t k = 0; k < m; ++k) {
            const float x0 = b.input_[2 * k];
            const float x1 = b.input_[2 * k + 1];
            t = 0.506f * x0 + w - 0.506f * t + KZ_ANTI_DENORMAL;
            w = x0;
            const float next =
                0.1165f * x1 + 1.0215f * u + u1 - 1.0215f * v - 0.1165f * v1 + KZ_ANTI_DENORMAL;
            u1 = u;
            u = x1;
            v1 = v;
            v = next;
            halfRate[k] = (v + t) * 0.5f * b.fade_.Step();
        }
        b.t_ = t, b.w_ = w, b.v_ = v, b.v1_ = v1, b.u_ = u, b.u1_ = u1;
    }

    // The block's call with each smoother stepped on its own, one after the other, and the mix
    // and the kernel one frame at a time.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        float* full = b.out[2];
        if (out0 == nullptr || out1 == nullptr || full == nullptr || b.out[3] == nullptr ||
            b.out[4] == nullptr) {
            return;
        }
        frames = frames > KZ_BLOCK_FRAMES ? KZ_BLOCK_FRAMES : frames;
        b.filterA_.Design();
        b.filterB_.Design();
        const bool carriedAtEntry = b.carry_ == 1;
        const std::uint32_t total = b.carry_ + frames;
        std::uint32_t m = frames >> 1;
        b.carry_ += frames & 1u;
        if (b.carry_ == 2) {
            b.carry_ = 0;
            ++m;
        }
        float halfRate[kMaxHalfFrames];
        Decimate(b, frames, m, halfRate);
        if (b.carry_ == 1) {
            b.input_[0] = b.input_[total - 1];
        }
        float j[kTanks][kMaxHalfFrames];
        float wet[kTanks][kMaxHalfFrames];
        for (std::uint32_t t = 0; t < kTanks; ++t) {
            for (std::uint32_t k = 0; k < m; ++k) {
                j[t][k] = b.damping_[t].Step();
            }
            for (std::uint32_t k = 0; k < m; ++k) {
                wet[t][k] = b.wet_[t].Step();
            }
        }
        float tankOut[kTanks][kMaxHalfFrames];
        KzReverbTank::RunPair(b.tanks_, halfRate, {j[0], j[1]}, {tankOut[0], tankOut[1]}, m);
        std::memcpy(b.out[3], tankOut[0], m * sizeof(float));
        std::memcpy(b.out[4], tankOut[1], m * sizeof(float));
        for (std::uint32_t k = 0; k < m; ++k) {
            b.mix_[3 + k] = (tankOut[0][k] + KZ_ANTI_DENORMAL) * wet[0][k] +
                            (tankOut[1][k] + KZ_ANTI_DENORMAL) * wet[1][k];
        }
        // The kernel, one k at a time.
        constexpr float kKernel[7] = {0.0715f, 0.2377f, 0.4313f, 0.519f, 0.4313f, 0.2377f, 0.0715f};
        float* staged = carriedAtEntry ? b.staging_ : b.staging_ + 1;
        for (std::uint32_t k = 0; k < m; ++k) {
            const float s3 = b.mix_[k];
            const float s2 = b.mix_[k + 1];
            const float s1 = b.mix_[k + 2];
            const float s0 = b.mix_[k + 3];
            staged[2 * k] = kKernel[1] * s3 + kKernel[3] * s2 + kKernel[5] * s1;
            staged[2 * k + 1] =
                kKernel[0] * s3 + kKernel[2] * s2 + kKernel[4] * s1 + kKernel[6] * s0;
        }
        std::memcpy(full, b.staging_, frames * sizeof(float));
        b.staging_[0] = b.staging_[frames];
        b.mix_[0] = b.mix_[m];
        b.mix_[1] = b.mix_[m + 1];
        b.mix_[2] = b.mix_[m + 2];
        KzBiquadSection* const sections[] = {&b.filterA_, &b.filterB_};
        KzBiquadSection::ProcessCascade(sections, full, out0, frames);
        if (out1 != out0) {
            std::memmove(out1, out0, frames * sizeof(float));
        }
    }

    // Delays of two half-rate frames (frame by frame), four (the shortest wavefront) and forty;
    // decay, damping and wet levels moving with them.
    static void Settings(KzBlock& block, std::uint32_t run) {
        constexpr float kDelays[] = {0.01f, 0.0005f, 0.001f, 0.2f};
        constexpr float kDamping[] = {-1.0f, -3.0f, -0.2f};
        for (std::uint32_t t = 0; t < kTanks; ++t) {
            const std::uint32_t section = 3 + t;
            SetFloat(block, KzMakeParamId(section, 3), kDelays[(run + t) % std::size(kDelays)]);
            SetFloat(block, KzMakeParamId(section, 4), run % 2 == 0 ? 0.5f : 2.0f);
            SetFloat(block, KzMakeParamId(section, 7), kDamping[(run + t) % std::size(kDamping)]);
            SetFloat(block, KzMakeParamId(5, 1 + t), (run + t) % 2 == 0 ? -6.0f : 0.0f);
        }
    }

    static void ExpectSameState(KzBlock& x, KzBlock& y) {
        Block& a = static_cast<Block&>(x);
        Block& b = static_cast<Block&>(y);
        EXPECT_EQ(a.carry_, b.carry_);
        EXPECT_EQ(0, std::memcmp(a.input_, b.input_, sizeof a.input_));
        EXPECT_EQ(0, std::memcmp(a.staging_, b.staging_, sizeof a.staging_));
        EXPECT_EQ(0, std::memcmp(a.mix_, b.mix_, sizeof a.mix_));
        const float branches[][6] = {{a.t_, a.w_, a.v_, a.v1_, a.u_, a.u1_},
                                     {b.t_, b.w_, b.v_, b.v1_, b.u_, b.u1_}};
        EXPECT_EQ(0, std::memcmp(branches[0], branches[1], sizeof branches[0]));
        EXPECT_TRUE(SameBits(a.fade_.state, b.fade_.state));
        EXPECT_TRUE(kz_test::SameWords(a.filterA_.Words(), b.filterA_.Words()));
        EXPECT_TRUE(kz_test::SameWords(a.filterB_.Words(), b.filterB_.Words()));
        for (std::uint32_t t = 0; t < kTanks; ++t) {
            SCOPED_TRACE(t);
            EXPECT_TRUE(SameBits(a.damping_[t].state, b.damping_[t].state));
            EXPECT_TRUE(SameBits(a.wet_[t].state, b.wet_[t].state));
            const KzReverbTank& p = a.tanks_[t];
            const KzReverbTank& q = b.tanks_[t];
            EXPECT_TRUE(SameBits(p.delay.state, q.delay.state));
            EXPECT_TRUE(SameBits(p.previous, q.previous));
            EXPECT_EQ(0, std::memcmp(p.p, q.p, sizeof p.p));
            EXPECT_EQ(0, std::memcmp(p.q, q.q, sizeof p.q));
            ExpectSameLine(a.tanks_[t].mainLine, b.tanks_[t].mainLine);
            ExpectSameLine(a.tanks_[t].allpass, b.tanks_[t].allpass);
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
