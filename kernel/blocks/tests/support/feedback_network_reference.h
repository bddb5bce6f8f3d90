// The feedback network's frame loop as it was, every smoother, damping pole and line stepped as
// members frame by frame, kept as the reference of the loops that replaced it; with the settings
// and the state comparison its identity tests share. The smoothers step with their own
// coefficients and increments (the settings), from the states the block keeps apart from them,
// so a setting the block fails to hand on to what its call reads shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>

#include "kernel/blocks/reverb/feedback_network_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/loop_state.h"

struct KzFeedbackNetworkReferenceLoop {
    using Block = KzFeedbackNetworkBlock;
    static constexpr std::uint32_t kLines = Block::kLines;

    // The frame loop with every smoother, damping pole and line stepped as members.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const std::uint32_t m = b.carry_.Take(frames);
        const float* inject = b.in[0];
        const float* add = b.in[1];
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        if (out0 == nullptr || out1 == nullptr) {
            return;
        }
        const float g = b.outputGain_;
        for (std::uint32_t i = 0; i < kLines; ++i) {
            b.times_[i].state = b.steps_.time[i];
            b.damping_[i].state = b.steps_.damp[i];
        }
        b.decay_.state = b.decayGlide_.state;
        for (std::uint32_t k = 0; k < m; ++k) {
            float z[kLines];
            for (std::uint32_t i = 0; i < kLines; ++i) {
                z[i] = b.lines_[i].Read(b.times_[i].Step());
            }
            const float y = b.decay_.Step();
            for (std::uint32_t i = 0; i < kLines; ++i) {
                z[i] = b.damping_[i].Step(y * z[i] + KZ_ANTI_DENORMAL);
            }
            const bool inBus = k < Block::kFramesPerBus;
            float a[kLines] = {};
            float w[kLines];
            for (std::uint32_t j = 0; j < kLines; ++j) {
                if (inBus) {
                    a[j] = add != nullptr ? add[kLines * k + j] : 0.0f;
                }
                w[j] = z[j] + (inBus && inject != nullptr ? inject[kLines * k + j] : 0.0f);
            }
            out0[k] = g * z[0] + a[0] + g * z[2] + a[2] + g * z[4] + a[4] + g * z[6] + a[6];
            out1[k] = g * z[1] + a[1] + g * z[3] + a[3] + g * z[5] + a[5] + g * z[7] + a[7];
            for (std::uint32_t half = 1; half < kLines; half <<= 1) {
                for (std::uint32_t i = 0; i < kLines; i += half << 1) {
                    for (std::uint32_t j = i; j < i + half; ++j) {
                        const float p = w[j];
                        const float q = w[j + half];
                        w[j] = p + q;
                        w[j + half] = p - q;
                    }
                }
            }
            for (std::uint32_t i = 0; i < kLines; ++i) {
                b.lines_[i].Write(w[i]);
            }
        }
        for (std::uint32_t i = 0; i < kLines; ++i) {
            b.steps_.time[i] = b.times_[i].state;
            b.steps_.damp[i] = b.damping_[i].state;
        }
        b.decayGlide_.state = b.decay_.state;
    }

    static void Settings(KzBlock& block, std::uint32_t run) {
        // Decay gains 0.3 .. -0.3; sizes from read times below one sample to past the lines.
        constexpr float kDecayAmounts[] = {0.7f, 1.3f, 0.95f};
        constexpr float kSizes[] = {54.0f, 0.05f, 3.0f, 400.0f, 20.0f};
        constexpr float kDamping[] = {800.0f, 3000.0f, 50.0f};
        ASSERT_EQ(kz_test::SetFloat(block, 1, kDecayAmounts[run % std::size(kDecayAmounts)]), 0u);
        kz_test::SetFloat(block, 2, kDamping[run % std::size(kDamping)]);
        kz_test::SetFloat(block, 3, kSizes[run % std::size(kSizes)]);
        kz_test::SetFloat(block, 4, run % 2 == 0 ? -6.0f : 3.0f);
    }

    // Times at rest: the size changes only with a reset (which starts each glide at its
    // target), so between resets the reads hold over whole blocks while decay, damping and gain
    // move. Sizes in the lines, past their ends, and below one sample; and sizes whose shortest
    // read reaches 61 and 64 half-rate samples back (at the rig's 8 kHz), either side of the
    // frames of one block.
    static void AtRestSettings(KzBlock& block, std::uint32_t run) {
        constexpr float kDecayAmounts[] = {0.7f, 1.3f, 0.95f};
        constexpr float kDamping[] = {800.0f, 3000.0f, 50.0f};
        ASSERT_EQ(kz_test::SetFloat(block, 1, kDecayAmounts[run % std::size(kDecayAmounts)]), 0u);
        kz_test::SetFloat(block, 2, kDamping[run % std::size(kDamping)]);
        kz_test::SetFloat(block, 4, run % 2 == 0 ? -6.0f : 3.0f);
        if (run % 16 == 0) {
            constexpr float kSizes[] = {54.0f, 400.0f, 0.05f, 20.0f, 5.2f, 5.5f};
            kz_test::SetFloat(block, 3, kSizes[(run / 16) % std::size(kSizes)]);
            block.Reset();
        }
    }

    // Every line's write position moved `j` samples before the end of its ring (so that a
    // block's writes run over it), or, with `reads`, to where the block's reads run over it
    // j samples on: they lie the line's time (at rest) behind the write position and one more.
    static void Park(KzBlock& block, std::uint32_t j, bool reads) {
        Block& b = static_cast<Block&>(block);
        for (std::uint32_t i = 0; i < kLines; ++i) {
            const std::uint32_t length = b.lines_[i].Length();
            const float time = b.steps_.time[i];
            if (length == 0 || !(time >= 1.0f && time < static_cast<float>(length))) {
                continue;
            }
            const auto back = static_cast<std::uint32_t>(time);
            const std::uint32_t at = reads ? back + 1 + 2 * length - j % length : 2 * length - j;
            b.lines_[i].SetPosition(at % length);
        }
    }

    // Spoils three states and two of the smoothers' coefficients (the settings' and the copies
    // a call reads, as a stray write could hit either), lines chosen by `run`; answers how many
    // values Sanitize should replace.
    static std::uint32_t Spoil(KzBlock& block, std::uint32_t run) {
        Block& b = static_cast<Block&>(block);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        b.steps_.time[run % kLines] = nan;
        b.steps_.damp[(run + 3) % kLines] = -inf;
        b.decayGlide_.state = nan;
        b.damping_[(run + 5) % kLines].coefficient = inf;
        b.steps_.dampCoefficient[(run + 5) % kLines] = inf;
        b.times_[(run + 1) % kLines].coefficient = nan;
        b.steps_.timeCoefficient[(run + 1) % kLines] = nan;
        return 5;
    }

    static void ExpectSameState(KzBlock& x, KzBlock& y) {
        Block& a = static_cast<Block&>(x);
        Block& b = static_cast<Block&>(y);
        EXPECT_TRUE(kz_test::SameBits(a.decayGlide_.state, b.decayGlide_.state));
        EXPECT_EQ(a.carry_.carry, b.carry_.carry);
        for (std::uint32_t i = 0; i < kLines; ++i) {
            EXPECT_TRUE(kz_test::SameBits(a.steps_.time[i], b.steps_.time[i])) << "line " << i;
            EXPECT_TRUE(kz_test::SameBits(a.steps_.damp[i], b.steps_.damp[i])) << "line " << i;
            kz_test::ExpectSameLine(a.lines_[i], b.lines_[i]);
        }
    }
};
