// The filtered modulated delay's frame loop as it stepped the block's members, kept as the
// reference of its loop identity test, and a comparer of the state it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/blocks/delay/filtered_mod_delay_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"

// Runs the filtered modulated delay's frame loop by stepping each member directly, and serves as
// the reference that the block's loop identity test compares against.
struct KzFilteredModDelayReference {
    using Block = KzFilteredModDelayBlock;

    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* src = b.in[0];
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        // If any bus pointer or the host is missing, the call returns before anything steps, so
        // the filters, smoothers, LFO and lines all keep their state.
        if (src == nullptr || out0 == nullptr || out1 == nullptr || b.host == nullptr) {
            return;
        }
        // Both filters are designed once per call, before the frame loop, so their coefficients
        // hold over the whole run.
        b.filters_[0].Design();
        b.filters_[1].Design();
        Block::Channel& x = b.channels_[0];
        Block::Channel& y = b.channels_[1];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float w = b.filters_[1].ProcessSample(b.filters_[0].ProcessSample(src[i]));
            const float v = b.level_.Step() * w;
            const float phase = b.lfo_.Advance();
            const float s1 = Block::Shape(b.shape1_, std::fabs(phase));
            // Wraps the offset phase back into range: a phase of 0.8 with an offset of 0.5 gives
            // 1.3, and subtracting 2 gives -0.7, whose magnitude 0.7 shapes the second channel.
            float q = phase + b.phaseOffset_;
            if (q > 1.0f) {
                q -= 2.0f;
            }
            if (q < -1.0f) {
                q += 2.0f;
            }
            const float s2 = Block::Shape(b.shape2_, std::fabs(q));
            // Each channel reads before it writes, so its feedback carries the sample read in this
            // frame; both channels are fed the same filtered, level-scaled input v.
            const float y1 = x.line.Read(x.depth.Step() * s1 + x.baseSamples);
            out0[i] = y1;
            x.line.Write(y1 * x.feedback + v + KZ_ANTI_DENORMAL);
            const float y2 = y.line.Read(y.depth.Step() * s2 + y.baseSamples);
            out1[i] = y2;
            y.line.Write(y2 * y.feedback + v + KZ_ANTI_DENORMAL);
        }
    }

    // Compares the state bit for bit: only the filters' state words s1 and s2 (not their
    // coefficients), the depth smoothers, the lines, the level smoother and the LFO phase.
    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        Block& a = static_cast<Block&>(fresh);
        Block& b = static_cast<Block&>(reference);
        for (std::uint32_t k = 0; k < 2; ++k) {
            const KzSecondOrderWords& p = a.filters_[k].Words();
            const KzSecondOrderWords& q = b.filters_[k].Words();
            EXPECT_TRUE(kz_test::SameBits(p.s1, q.s1)) << "filter " << k;
            EXPECT_TRUE(kz_test::SameBits(p.s2, q.s2)) << "filter " << k;
            EXPECT_TRUE(kz_test::SameBits(a.channels_[k].depth.state, b.channels_[k].depth.state))
                << "channel " << k;
            kz_test::ExpectSameLine(a.channels_[k].line, b.channels_[k].line);
        }
        EXPECT_TRUE(kz_test::SameBits(a.level_.state, b.level_.state));
        EXPECT_TRUE(kz_test::SameBits(a.lfo_.phase, b.lfo_.phase));
    }
};
