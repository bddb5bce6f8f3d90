// The crossfade mixers' frame loops as they stepped the member smoothers frame by frame, kept as
// the reference of their loop identity tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/mix/crossfade_mixer_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/loop_identity.h"

// Static helpers for the crossfade mixer's loop identity tests; each casts the KzBlock it is given
// to the mixer type, so it must be handed that block.
struct KzMixerReferenceLoop {
    using M = KzCrossfadeMixerBlock;

    static void Crossfade(KzBlock& base, std::uint32_t frames) {
        M& b = static_cast<M&>(base);
        float* const* in = b.in;
        float* const* out = b.out;
        // With stereo_ at 0 the right wet reads in[2] as well, so one wet input feeds both sides.
        const float* wetRight = b.stereo_ != 0 ? in[3] : in[2];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float dry0 = in[0][i];
            const float dry1 = in[1][i];
            const float wet0 = in[2][i];
            const float wet1 = wetRight[i];
            const float third = in[4][i];
            const float g0 = b.s_[M::kDry0].Step();
            const float w0 = b.s_[M::kWet0].Step();
            const float o0 = g0 * dry0 + w0 * wet0;
            const float g1 = b.s_[M::kDry1].Step();
            const float w1 = b.s_[M::kWet1].Step();
            const float o1 = g1 * dry1 + w1 * wet1;
            const float a = b.s_[M::kShare0].Step();
            const float c = b.s_[M::kShare1].Step();
            const float d = b.s_[M::kThird].Step();
            // Every input of frame i is read before any output of it is written, so an output bus
            // that is also an input bus still gives this frame its input.
            out[0][i] = o0;
            out[1][i] = o1;
            // Output 2 weights the two finished crossfades and the third input by the share and
            // third smoothers.
            out[2][i] = a * o0 + c * o1 + d * third;
        }
    }

    // The third output is a third dry/wet pair from in[4] and in[5] that reuses the left pair's
    // gains; the share and third smoothers are never stepped here, so their states stay where they
    // were.
    static void TriplePair(KzBlock& base, std::uint32_t frames) {
        M& b = static_cast<M&>(base);
        float* const* in = b.in;
        float* const* out = b.out;
        const float* wetRight = b.stereo_ != 0 ? in[3] : in[2];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float dry0 = in[0][i];
            const float dry1 = in[1][i];
            const float wet0 = in[2][i];
            const float wet1 = wetRight[i];
            const float dry2 = in[4][i];
            const float wet2 = in[5][i];
            const float g0 = b.s_[M::kDry0].Step();
            const float w0 = b.s_[M::kWet0].Step();
            const float g1 = b.s_[M::kDry1].Step();
            const float w1 = b.s_[M::kWet1].Step();
            out[0][i] = g0 * dry0 + w0 * wet0;
            out[1][i] = g1 * dry1 + w1 * wet1;
            out[2][i] = g0 * dry2 + w0 * wet2;
        }
    }

    // Change `step` of the settings the mixer tests move (0: crossfade, 1: sum routing, 2: wet
    // amount, 3: mono wet input, 4: bypass, 5: back with a new crossfade); other steps change
    // nothing.
    static void Settings(KzBlock& block, std::uint32_t step) {
        switch (step) {
            case 0:
                block.SetEnabled(1);
                kz_test::SetFloat(block, 1, 0.25f);
                break;
            case 1:
                kz_test::SetBits(block, 3, 1);
                break;
            case 2:
                kz_test::SetFloat(block, 2, 0.6f);
                break;
            case 3:
                kz_test::SetBits(block, 4, 1);
                break;
            case 4:
                block.SetEnabled(0);
                break;
            case 5:
                block.SetEnabled(1);
                // Undoes steps 1 and 3 and moves the crossfade from 0.25 to 0.9, so the runs after
                // the bypass start from changed settings.
                kz_test::SetFloat(block, 1, 0.9f);
                kz_test::SetBits(block, 3, 0);
                kz_test::SetBits(block, 4, 0);
                break;
            default:
                break;
        }
    }

    static void ExpectSameState(KzBlock& fresh, KzBlock& reference) {
        const M& a = static_cast<M&>(fresh);
        const M& b = static_cast<M&>(reference);
        // Only the states are compared, by their bits, so a NaN must match its payload too.
        for (std::uint32_t k = 0; k < M::kSmoothers; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.s_[k].state, b.s_[k].state)) << "smoother " << k;
        }
    }

    // Whether the first n smoothers would step onto their own bits: the next run's gains are
    // their states throughout.
    static bool Settled(KzBlock& base, std::uint32_t n) {
        const M& b = static_cast<M&>(base);
        for (std::uint32_t k = 0; k < n; ++k) {
            const KzParamSmoother& s = b.s_[k];
            // A state that one step maps onto its own bits is a fixed point: every later step
            // gives it again. For example, coefficient 0.5, increment 0.5 and state 1.0 step to
            // 1.0. With n at 0 the answer is true.
            if (!KzSameBits(s.state * s.coefficient + s.increment, s.state)) {
                return false;
            }
        }
        return true;
    }
};
