// The tapped delay's loop as it read each tap through the member line frame by frame, kept as
// the reference of its loop identity tests, with the settings and state comparer they share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "kernel/blocks/delay/tapped_delay_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"

struct KzTappedDelayReferenceLoop {
    using Block = KzTappedDelayBlock;

    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const std::uint32_t m = b.HalfRateFrames(frames);
        b.carry_ += frames & 1u;
        if (b.carry_ > 1) {
            b.carry_ = 0;
        }
        const float* src = b.in[0];
        float* taps = b.out[0];
        float* scaled = b.out[1];
        if (src == nullptr) {
            return;
        }
        for (std::uint32_t i = 0; i < m; ++i) {
            b.line_.Write(src[i]);
            const float p = b.preDelay_.Step();
            b.wholePreDelay_ = p < static_cast<float>(Block::kLineLength)
                                   ? static_cast<std::int32_t>(p)
                                   : static_cast<std::int32_t>(Block::kLineLength);
            if (i >= Block::kFramesPerBus) {
                continue;
            }
            float frame[Block::kChannels];
            for (std::uint32_t k = 0; k < Block::kTaps; ++k) {
                for (std::uint32_t g = 0; g < 2; ++g) {
                    const std::int64_t d =
                        static_cast<std::int64_t>(b.wholePreDelay_) + b.offsets_[g][k];
                    const auto back =
                        d > 0 && d < Block::kLineLength ? static_cast<std::uint32_t>(d) : 0u;
                    frame[2 * k + g] = b.line_.ReadBack(back);
                }
            }
            for (std::uint32_t j = 0; j < Block::kChannels; ++j) {
                if (taps != nullptr) {
                    taps[Block::kChannels * i + j] = frame[j];
                }
                if (scaled != nullptr) {
                    scaled[Block::kChannels * i + j] = frame[j] * b.outputGain_;
                }
            }
        }
    }

    // Tap times from the minimum (the sample just written, with no pre-delay) to a second,
    // changed every run. The pre-delay (0 to past the line's end at the rig's 8 kHz) changes
    // every 200 runs, long enough for its glide to come to rest, and the first change resets,
    // so that the glide starts at rest at once.
    static void Settings(KzBlock& block, std::uint32_t run) {
        constexpr float kTapTimes[][Block::kChannels] = {
            {0.0f, 0.00025f, 0.01f, 0.1f, 0.5f, 1.0f, 0.33f, 0.0001f},
            {1.0f, 0.9f, 0.0f, 0.0f, 0.05f, 0.002f, 0.7f, 0.25f},
            {0.125f, 0.125f, 0.6f, 0.0003f, 1.0f, 0.0f, 0.04f, 0.8f}};
        constexpr float kPreDelays[] = {0.02f, 20.0f, 0.5f, 6.0f, 0.0f};
        constexpr float kGains[] = {0.0f, -6.0f, 12.0f, -80.0f};
        for (std::uint32_t k = 0; k < Block::kChannels; ++k) {
            ASSERT_EQ(kz_test::SetFloat(block, 1 + k, kTapTimes[run % std::size(kTapTimes)][k]),
                      0u);
        }
        if (run % 200 == 100) {
            ASSERT_EQ(kz_test::SetFloat(block, 9, kPreDelays[(run / 200) % std::size(kPreDelays)]),
                      0u);
            if (run == 100) {
                block.Reset();
            }
        }
        ASSERT_EQ(kz_test::SetFloat(block, 10, kGains[run % std::size(kGains)]), 0u);
    }

    static void ExpectSameState(KzBlock& x, KzBlock& y) {
        Block& a = static_cast<Block&>(x);
        Block& b = static_cast<Block&>(y);
        EXPECT_TRUE(kz_test::SameBits(a.preDelay_.state, b.preDelay_.state));
        EXPECT_EQ(a.wholePreDelay_, b.wholePreDelay_);
        EXPECT_EQ(a.carry_, b.carry_);
        kz_test::ExpectSameLine(a.line_, b.line_);
    }
};
