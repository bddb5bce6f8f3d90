// The sample loops of the per-sample blocks (absolute value, VCA, polynomial shaper, bit
// reducer, table shaper, auto pan, four-way mix) as they ran frame by frame on the blocks' own
// members, kept as the references of their loop identity tests, and the signals those tests run.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>

#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/mix/wet_dry_mix_block.h"
#include "kernel/blocks/modulation/auto_pan_block.h"
#include "kernel/blocks/preamp/simple_shaper_blocks.h"
#include "kernel/blocks/preamp/table_shaper_curves.h"
#include "kernel/blocks/routing/routing_blocks.h"
#include "kernel/blocks/tests/support/loop_identity.h"

// The loops as they were, on the blocks' own members.
struct KzSampleLoopReference {
    // Clears only the sign bit, with no branch: -0.0 becomes +0.0, -inf becomes +inf, and a NaN
    // stays a NaN with its sign cleared.
    static void AbsoluteValue(KzBlock& b, std::uint32_t frames) {
        const float* src = b.in[0];
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            dst[i] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(src[i]) & 0x7FFFFFFFu);
        }
    }

    static void Vca(KzBlock& base, std::uint32_t frames) {
        KzVcaBlock& b = static_cast<KzVcaBlock&>(base);
        const float* signal = b.in[0];
        const float* control = b.in[1];
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The offset is read from the member on every frame and added to the control before
            // multiplying. A denormal offset, as in VcaSettings' fourth run, therefore reaches
            // every product.
            dst[i] = (control[i] + b.offset_) * signal[i];
        }
    }

    // Evaluates c0 + x*(c1 + a*(c2 + a*(c3 + a*c4))) with a = |x|, then clamps the result to [-1,
    // 1]. For example, with c = {0, 1.5, -0.4, 0.3, -0.25} and x = 0.5 the inner terms are 0.175,
    // then -0.3125, then 1.34375, so y = 0.671875. A NaN fails both comparisons and passes through
    // unclamped.
    static float PolynomialApply(const float* c, float x) {
        const float a = x < 0.0f ? -x : x;
        float y = c[0] + x * (c[1] + a * (c[2] + a * (c[3] + a * c[4])));
        if (y > 1.0f) {
            y = 1.0f;
        }
        if (y < -1.0f) {
            y = -1.0f;
        }
        return y;
    }

    static void Polynomial(KzBlock& base, std::uint32_t frames) {
        KzPolynomialShaperBlock& b = static_cast<KzPolynomialShaperBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            dst[i] = PolynomialApply(b.polynomial_.c, src[i]);
        }
    }

    static void BitReducer(KzBlock& base, std::uint32_t frames) {
        KzBitReducerBlock& b = static_cast<KzBitReducerBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Keeps only the bits of the sample's pattern that are set in mask_.
            dst[i] = KzFloatFromBits(KzBitsFromFloat(src[i]) & b.mask_);
        }
    }

    static void TableShaper(KzBlock& base, std::uint32_t frames) {
        KzTableShaperBlock& b = static_cast<KzTableShaperBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        const float* t = b.curve_;
        const float first = t[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float v = KzReadTableCurve(t, src[i]);
            // Blends from the table's first entry toward the curve value by mix_, then scales by
            // gain_. With mix_ at 0 and a finite v, the output is first * gain_ whatever the
            // input.
            dst[i] = (first + (v - first) * b.mix_) * b.gain_;
        }
    }

    static void AutoPan(KzBlock& base, std::uint32_t frames) {
        KzAutoPanBlock& b = static_cast<KzAutoPanBlock&>(base);
        const float* src = b.in[0];
        float* left = b.out[0];
        float* right = b.out[1];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            // The pan comes from the LFO's sine before this frame's Advance, so frame i uses the
            // phase left by frame i - 1. A NaN pan fails both clamp tests and stays NaN.
            float p = b.lfo_.sine * b.depth_;
            if (p > 0.5f) {
                p = 0.5f;
            } else if (p < -0.5f) {
                p = -0.5f;
            }
            // With p clamped to [-0.5, 0.5], the left and right gains sum to 1.
            left[i] = (0.5f - p) * x;
            right[i] = (0.5f + p) * x;
            b.lfo_.Advance();
        }
    }

    static void FourWayMix(KzBlock& base, std::uint32_t frames) {
        KzFourWayMixBlock& b = static_cast<KzFourWayMixBlock&>(base);
        float* dst = b.out[0];
        for (std::uint32_t i = 0; i < frames; ++i) {
            // All four smoothers step exactly once per frame and in a fixed order. Their state
            // after a run therefore depends only on the frame count.
            const float g0 = b.gains_[0].Step();
            const float g1 = b.gains_[1].Step();
            const float g2 = b.gains_[2].Step();
            const float g3 = b.gains_[3].Step();
            // KZ_ANTI_DENORMAL is added to each input before it is scaled, as in the preamp
            // reference.
            dst[i] = (b.in[0][i] + KZ_ANTI_DENORMAL) * g0 + (b.in[1][i] + KZ_ANTI_DENORMAL) * g1 +
                     (b.in[2][i] + KZ_ANTI_DENORMAL) * g2 + (b.in[3][i] + KZ_ANTI_DENORMAL) * g3;
        }
    }

    // Whether every gain of the mix has settled (its next run mixes the frames as lanes).
    static bool MixSettled(KzBlock& base) {
        const KzFourWayMixBlock& b = static_cast<KzFourWayMixBlock&>(base);
        // Returns false at the first smoother that has not settled.
        for (const KzParamSmoother& g : b.gains_) {
            if (!KzSmootherSettled(g)) {
                return false;
            }
        }
        return true;
    }

    static void ExpectSameLfo(KzBlock& a, KzBlock& b) {
        const KzAutoPanBlock& x = static_cast<KzAutoPanBlock&>(a);
        const KzAutoPanBlock& y = static_cast<KzAutoPanBlock&>(b);
        // Compares the sine and cosine bit for bit, so the LFO phases must agree exactly, not just
        // closely.
        EXPECT_TRUE(kz_test::SameBits(x.lfo_.sine, y.lfo_.sine));
        EXPECT_TRUE(kz_test::SameBits(x.lfo_.cosine, y.lfo_.cosine));
    }

    static void ExpectSameSmoothers(KzBlock& a, KzBlock& b) {
        const KzFourWayMixBlock& x = static_cast<KzFourWayMixBlock&>(a);
        const KzFourWayMixBlock& y = static_cast<KzFourWayMixBlock&>(b);
        for (std::uint32_t k = 0; k < KzFourWayMixBlock::kInputs; ++k) {
            EXPECT_TRUE(kz_test::SameBits(x.gains_[k].state, y.gains_[k].state)) << "input " << k;
        }
    }
};

namespace kz_test {

// The identity signals, then (5) noise at twice full scale with NaN and infinities sprinkled in,
// then (6) positions from below -1 to beyond the table's end, for the table shaper's reads.
constexpr IdentitySignal kSampleSignals[] = {IdentitySignal::kNoise, IdentitySignal::kSilence,
                                             IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                             IdentitySignal::kOverRange};
// Counts the five table signals plus signals 5 and 6, which SampleSignalAt computes itself.
constexpr std::uint32_t kSampleSignalCount = 7;

inline const char* SampleSignalName(std::uint32_t s) {
    return s < 5 ? kz_test::IdentitySignalName(kSampleSignals[s])
                 : (s == 5 ? "non-finite" : "ramp");
}

inline float SampleSignalAt(std::uint32_t s, std::uint32_t i, std::uint32_t channel) {
    if (s < 5) {
        return kz_test::IdentitySignalAt(kSampleSignals[s], i, channel);
    }
    const float noise = kz_test::IdentitySignalAt(IdentitySignal::kNoise, i, channel);
    // For the ramp, (i*7 + channel*3) mod 47 gives a step from 0 to 46. Scaled by 0.41 and shifted
    // by -1.7, it spans -1.7 to 17.16. For example, i = 1 on channel 0 gives 1.17, before the
    // small noise term is added.
    if (s == 6) {
        return static_cast<float>((i * 7u + channel * 3u) % 47u) * 0.41f - 1.7f + 0.01f * noise;
    }
    // The NaN test comes before the infinity test, so a frame matching both gets NaN. For example,
    // i + channel = 122 is 5 mod 13 and 3 mod 17.
    if ((i + channel) % 13 == 5) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if ((i + channel) % 17 == 3) {
        // The sign of the infinity follows the parity of i, not of channel.
        return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    }
    return 2.0f * noise;
}

// The polynomial shaper's coefficients for run `run`: constant term and curve moved between runs.
inline void PolynomialSettings(KzBlock& block, std::uint32_t run) {
    // Parameters 128 to 132 take the five coefficients. The constant term and the highest term
    // alternate with the run's parity, and c2 changes every third run.
    const float c[5] = {run % 2 == 0 ? 0.0f : 0.1f, 1.5f, run % 3 == 0 ? -0.4f : 0.2f, 0.3f,
                        run % 2 == 0 ? -0.25f : 0.5f};
    for (std::uint32_t k = 0; k < 5; ++k) {
        SetFloat(block, 128 + k, c[k]);
    }
}

// The settings the VCA and table shaper cases change between runs.
inline void VcaSettings(KzBlock& block, std::uint32_t run) {
    const float offsets[] = {0.0f, 0.75f, -1.5f, 1e-40f};
    // Offsets cycle with period four; every fourth run, starting at run 3, sets the denormal
    // offset.
    SetFloat(block, 1, offsets[run % std::size(offsets)]);
}

inline void TableShaperSettings(KzBlock& block, std::uint32_t run) {
    // Parameter 1 cycles through 1 to 4, and parameter 2 cycles through 1, 0.3 and 0 with period
    // three.
    SetFloat(block, 1, static_cast<float>(1 + run % 4));
    SetFloat(block, 2, run % 3 == 0 ? 1.0f : (run % 3 == 1 ? 0.3f : 0.0f));
}

inline LoopSignals SampleLoopSignals() {
    // Bundles the count with the signal and name functions for the loop identity tests.
    return {kSampleSignalCount, &SampleSignalAt, &SampleSignalName};
}

}  // namespace kz_test
