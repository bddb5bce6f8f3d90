// The stereo reverb's (0x221) call as it was first written, each smoother stepped on its own and
// the mix and the kernel a frame at a time (the tanks through KzReverbTank::RunPair, which its own
// identity test holds to Step frame by frame), the call's input copied in behind the frame that
// waited (the buffer the block once kept, here the call's own), kept as the reference its block
// loop is held to; settings that take it through its tank paths, and the comparison of two
// blocks' state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"

struct KzStereoReverbReferenceLoop {
    using Block = KzStereoReverbBlock;
    static constexpr std::uint32_t kTanks = Block::kTanks;
    static constexpr std::uint32_t kMaxHalfFrames = Block::kMaxHalfFrames;

    // The decimator without the smoothers, the call's frames copied in behind the one that
    // waited.
    static void Decimate(Block& b, bool carriedAtEntry, std::uint32_t frames, std::uint32_t m,
                         float* halfRate, float (&input)[KZ_BLOCK_FRAMES + 1]) {
        const float* src = b.in[0];
        const std::uint32_t waiting = carriedAtEntry ? 1 : 0;
        input[0] = b.waiting_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            input[waiting + i] = src != nullptr ? src[i] : 0.0f;
        }
        float t = b.t_, w = b.w_, v = b.v_, v1 = b.v1_, u = b.u_, u1 = b.u1_;
        for (std::uint32_t k = 0; k < m; ++k) {
            const float x0 = input[2 * k];
            const float x1 = input[2 * k + 1];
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
        float input[KZ_BLOCK_FRAMES + 1];
        Decimate(b, carriedAtEntry, frames, m, halfRate, input);
        if (b.carry_ == 1) {
            b.waiting_ = input[total - 1];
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
            kz_test::SetFloat(block, KzMakeParamId(section, 3),
                              kDelays[(run + t) % std::size(kDelays)]);
            kz_test::SetFloat(block, KzMakeParamId(section, 4), run % 2 == 0 ? 0.5f : 2.0f);
            kz_test::SetFloat(block, KzMakeParamId(section, 7),
                              kDamping[(run + t) % std::size(kDamping)]);
            kz_test::SetFloat(block, KzMakeParamId(5, 1 + t), (run + t) % 2 == 0 ? -6.0f : 0.0f);
        }
    }

    // A block with `settings` (given before every run) against this call over every run length
    // from 0 to 128, twice, on the identity signals and non-finite bursts: every bus and the
    // state, any NaN equal to any NaN.
    static void RunAgainst(const char* name, void (*settings)(KzBlock& block, std::uint32_t run)) {
        const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
        kz_test::LoopRunOptions options;
        options.runs = runs;
        options.passes = 2;
        options.update = true;
        options.signals = kz_test::SignalsWithNonFinite();
        kz_test::RunLoopIdentity(
            kz_test::LoopCase{name, 0x221, 1, 5, &Process, settings, &ExpectSameStateAnyNaN},
            options);
    }

    static void ExpectSameState(KzBlock& x, KzBlock& y) { ExpectState<false>(x, y); }

    // ExpectSameState with the staged samples, the mix and the tanks' sections compared as the
    // buses are (any NaN equals any NaN), for input with NaN and infinite samples: where two NaN
    // meet in a sum, which one's bits it keeps follows the order the compiler gives the
    // operands.
    static void ExpectSameStateAnyNaN(KzBlock& x, KzBlock& y) { ExpectState<true>(x, y); }

    template <bool kAnyNaN>
    static void ExpectState(KzBlock& x, KzBlock& y) {
        Block& a = static_cast<Block&>(x);
        Block& b = static_cast<Block&>(y);
        EXPECT_EQ(a.carry_, b.carry_);
        EXPECT_TRUE(kz_test::SameBits(a.waiting_, b.waiting_));
        if constexpr (kAnyNaN) {
            EXPECT_TRUE(kz_test::SameBits(a.staging_, b.staging_, std::size(a.staging_)));
            EXPECT_TRUE(kz_test::SameBits(a.mix_, b.mix_, std::size(a.mix_)));
        } else {
            EXPECT_EQ(0, std::memcmp(a.staging_, b.staging_, sizeof a.staging_));
            EXPECT_EQ(0, std::memcmp(a.mix_, b.mix_, sizeof a.mix_));
        }
        const float branches[][6] = {{a.t_, a.w_, a.v_, a.v1_, a.u_, a.u1_},
                                     {b.t_, b.w_, b.v_, b.v1_, b.u_, b.u1_}};
        EXPECT_EQ(0, std::memcmp(branches[0], branches[1], sizeof branches[0]));
        EXPECT_TRUE(kz_test::SameBits(a.fade_.state, b.fade_.state));
        EXPECT_TRUE(kz_test::SameWords(a.filterA_.Words(), b.filterA_.Words()));
        EXPECT_TRUE(kz_test::SameWords(a.filterB_.Words(), b.filterB_.Words()));
        for (std::uint32_t t = 0; t < kTanks; ++t) {
            SCOPED_TRACE(t);
            EXPECT_TRUE(kz_test::SameBits(a.damping_[t].state, b.damping_[t].state));
            EXPECT_TRUE(kz_test::SameBits(a.wet_[t].state, b.wet_[t].state));
            const KzReverbTank& p = a.tanks_[t];
            const KzReverbTank& q = b.tanks_[t];
            EXPECT_TRUE(kz_test::SameBits(p.delay.state, q.delay.state));
            EXPECT_TRUE(kz_test::SameBits(p.previous, q.previous));
            if constexpr (kAnyNaN) {
                EXPECT_TRUE(kz_test::SameBits(p.p, q.p, std::size(p.p)));
                EXPECT_TRUE(kz_test::SameBits(p.q, q.q, std::size(p.q)));
            } else {
                EXPECT_EQ(0, std::memcmp(p.p, q.p, sizeof p.p));
                EXPECT_EQ(0, std::memcmp(p.q, q.q, sizeof p.q));
            }
            kz_test::ExpectSameLine(a.tanks_[t].mainLine, b.tanks_[t].mainLine);
            kz_test::ExpectSameLine(a.tanks_[t].allpass, b.tanks_[t].allpass);
        }
    }
};
