// The composite modulation block's frame loop as it stood before its loops kept the smoothers,
// sections, feedback and line position in locals (every member stepped frame by frame), kept as
// the reference of the loops that replaced it, and a comparer of the state two such blocks leave
// behind, bit for bit, which the block's identity tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/modulation/composite_modulation_block.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/engine/tests/support/identity_signals.h"

struct KzCompositeModulationReferenceLoop {
    using Block = KzCompositeModulationBlock;

    // The frame loop with every smoother, section, the feedback and the line stepped as members.
    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        const float* src = b.in[0];
        float* lfoOut[Block::kLfos] = {b.out[2], b.out[3], b.out[4], b.out[5], b.out[6]};
        float* out0 = b.out[0];
        float* out1 = b.out[1];
        for (KzBiquadSection& s : b.biquads_) {
            s.Design();
        }
        b.inputFilter_.Design();
        b.sectionC_.Design();
        b.sectionA_.Design();
        b.sectionB_.Design();
        for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
            b.runner_.Run(b.lfos_[k], lfoOut[k], frames);
        }
        const float c0 = b.shaper_[0], c1 = b.shaper_[1], c2 = b.shaper_[2], c3 = b.shaper_[3],
                    c4 = b.shaper_[4];
        const bool squaring = b.driveMode_ == Block::kSquaringDrive;
        float band = b.band_;
        float low = b.low_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            float o = 0.0f;
            for (std::uint32_t k = 0; k < Block::kMixedLfos; ++k) {
                o += (lfoOut[k][i] + KZ_ANTI_DENORMAL) * b.weights_[k].Step();
            }
            const float a = std::fabs(o);
            const float s = Clip1((((c4 * a + c3) * a + c2) * a + c1) * o + c0);
            const float p = b.depth_.Step();
            const float q = b.base_.Step();
            float time = p * s + (q + b.latency_);
            if (time < 1.0f) {
                time = 1.0f;
            }
            float y = b.line_.Read(time);
            if (b.bandOn_) {
                float f = lfoOut[4][i] * b.sweepCoefficient_ + b.centreCoefficient_;
                if (std::fabs(f) > b.limit_) {
                    f = std::copysign(b.limit_, f);
                }
                const float nextBand = (y * b.bandD_ - band * b.bandQ_ - low) * f + band;
                const float nextLow = nextBand * f + low;
                y = band;
                band = nextBand;
                low = nextLow;
            }
            y = b.sectionA_.ProcessSample(b.biquads_[2].ProcessSample(
                b.biquads_[1].ProcessSample(b.biquads_[0].ProcessSample(y))));
            float e = y * b.drive_;
            if (b.clip_) {
                e = Clip1(e);
                e = e * (2.0f - std::fabs(e));
            }
            if (squaring) {
                e = e * e;
            }
            const float x = b.inputFilter_.ProcessSample(src[i]);
            b.line_.Write(b.feedback_.Feed(x, e, 1.0f) * b.fade_.Step());
            const float z = b.sectionC_.ProcessSample(b.sectionB_.ProcessSample(e));
            const float level = b.output_.Step();
            out0[i] = z * level;
            out1[i] = z * level;
        }
        b.band_ = band;
        b.low_ = low;
    }

    // Every member a call steps or leaves behind, bit for bit: the smoothers, sections, feedback,
    // band-pass, LFOs and the line's ring and position (not what a call keeps for the next one's
    // plan, which only the loops built for AVX-512 fill).
    static void ExpectSameState(KzBlock& first, KzBlock& second) {
        Block& a = static_cast<Block&>(first);
        Block& b = static_cast<Block&>(second);
        for (std::uint32_t k = 0; k < Block::kMixedLfos; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.weights_[k].state, b.weights_[k].state))
                << "weight " << k;
        }
        EXPECT_TRUE(kz_test::SameBits(a.depth_.state, b.depth_.state));
        EXPECT_TRUE(kz_test::SameBits(a.base_.state, b.base_.state));
        EXPECT_TRUE(kz_test::SameBits(a.fade_.state, b.fade_.state));
        EXPECT_TRUE(kz_test::SameBits(a.output_.state, b.output_.state));
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(kz_test::SameWords(a.biquads_[k].Words(), b.biquads_[k].Words()))
                << "biquad " << k;
        }
        EXPECT_TRUE(kz_test::SameWords(a.inputFilter_.Words(), b.inputFilter_.Words()));
        EXPECT_TRUE(kz_test::SameWords(a.sectionA_.Words(), b.sectionA_.Words()));
        EXPECT_TRUE(kz_test::SameWords(a.sectionB_.Words(), b.sectionB_.Words()));
        EXPECT_TRUE(kz_test::SameWords(a.sectionC_.Words(), b.sectionC_.Words()));
        EXPECT_TRUE(kz_test::SameBits(a.feedback_.state, b.feedback_.state));
        EXPECT_TRUE(kz_test::SameBits(a.band_, b.band_));
        EXPECT_TRUE(kz_test::SameBits(a.low_, b.low_));
        EXPECT_EQ(0, std::memcmp(a.lfos_, b.lfos_, sizeof a.lfos_));
        kz_test::ExpectSameLine(a.line_, b.line_);
    }

    // Whether a step gives each of the plan's six smoothers (the weights, depth and base) its own
    // bits, so that the block's next call steps none of them.
    static bool GlidesSettled(const KzBlock& base) {
        const Block& b = static_cast<const Block&>(base);
        bool settled =
            KzGlideSettled(KzSmootherGlide(b.depth_)) && KzGlideSettled(KzSmootherGlide(b.base_));
        for (const KzParamSmoother& w : b.weights_) {
            settled = settled && KzGlideSettled(KzSmootherGlide(w));
        }
        return settled;
    }

  private:
    static float Clip1(float v) { return std::fabs(v) > 1.0f ? std::copysign(1.0f, v) : v; }
};
