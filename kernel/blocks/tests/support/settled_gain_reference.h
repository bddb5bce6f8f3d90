// The gain stages' and the fader's frame loops as they stepped the member smoothers and fed the
// meters frame by frame, kept as the references of their loop identity tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/fader/fader_block.h"
#include "kernel/blocks/gain/gain_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/loop_identity.h"

// Reference loops for the single gain, triple gain and fader blocks, and the checks that compare
// two blocks after a run. Each function takes a KzBlock& and casts it without checking, so the
// caller must pass a block of the matching type.
struct KzSettledGainReference {
    static void Gain(KzBlock& base, std::uint32_t frames) {
        KzGainBlock& b = static_cast<KzGainBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        // If either buffer is missing, the call returns before the smoother steps, so its state is
        // left exactly as it was.
        if (src == nullptr || dst == nullptr) {
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The smoother steps once per frame even after it has settled. After n frames its
            // state has advanced n times, and the block's own loop must leave the same bits.
            dst[i] = src[i] * b.gain_.Step();
        }
    }

    static void TripleGain(KzBlock& base, std::uint32_t frames) {
        KzTripleGainBlock& b = static_cast<KzTripleGainBlock&>(base);
        // There is no null check here, so all three inputs and outputs must be connected. One gain
        // step per frame is shared by the three channels, so the smoother advances `frames` times,
        // not three times that.
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = b.gain_.Step();
            const float va = b.in[0][i];
            const float vb = b.in[1][i];
            const float vc = b.in[2][i];
            b.out[0][i] = va * g;
            b.out[1][i] = vb * g;
            b.out[2][i] = vc * g;
        }
    }

    static void Fader(KzBlock& base, std::uint32_t frames) {
        using F = KzFaderBlock;
        F& b = static_cast<F&>(base);
        float* outL = b.out[0];
        float* outR = b.out[1];
        const float* in0 = b.in[0];
        const float* in1 = b.in[1];
        const float* in2 = b.in[2];
        const float* in3 = b.in[3];
        for (std::uint32_t i = 0; i < frames; ++i) {
            // All four smoothers step every frame, in this order, whether or not mono mode is on.
            const float L0 = b.smoothers_[F::kLeft0].Step();
            const float R0 = b.smoothers_[F::kRight0].Step();
            const float L1 = b.smoothers_[F::kLeft1].Step();
            const float R1 = b.smoothers_[F::kRight1].Step();
            float l0, r0, l1, r1;
            if (b.monoMode_ == 0) {
                // In stereo mode the anti-denormal offset is added to each raw input before its
                // gain is applied.
                l0 = (in0[i] + KZ_ANTI_DENORMAL) * L0;
                l1 = (in2[i] + KZ_ANTI_DENORMAL) * L1;
                r0 = (in1[i] + KZ_ANTI_DENORMAL) * R0;
                r1 = (in3[i] + KZ_ANTI_DENORMAL) * R1;
            } else {
                // In mono mode each input pair is averaged and the offset is added after the
                // halving. For example, in0 = 1 and in1 = 0 give m0 = 0.5 + offset, which both L0
                // and R0 then scale.
                const float m0 = (in0[i] + in1[i]) * 0.5f + KZ_ANTI_DENORMAL;
                const float m1 = (in2[i] + in3[i]) * 0.5f + KZ_ANTI_DENORMAL;
                l0 = L0 * m0;
                r0 = R0 * m0;
                l1 = L1 * m1;
                r1 = R1 * m1;
            }
            outL[i] = l1 + l0;
            outR[i] = r1 + r0;
            // Each meter gets the magnitude of its own gained channel before the pairs are summed.
            // A loud pair can therefore read past full scale even when the other pair cancels it
            // in the output.
            b.meters_[F::kLeft0].Feed(std::fabs(l0));
            b.meters_[F::kRight0].Feed(std::fabs(r0));
            b.meters_[F::kLeft1].Feed(std::fabs(l1));
            b.meters_[F::kRight1].Feed(std::fabs(r1));
        }
    }

    // The smoother state is compared bit for bit, so a loop that reaches the same value with
    // different rounding fails.
    static void ExpectSameGain(KzBlock& fresh, KzBlock& reference) {
        EXPECT_TRUE(kz_test::SameBits(static_cast<KzGainBlock&>(fresh).gain_.state,
                                      static_cast<KzGainBlock&>(reference).gain_.state));
    }

    static void ExpectSameTripleGain(KzBlock& fresh, KzBlock& reference) {
        EXPECT_TRUE(kz_test::SameBits(static_cast<KzTripleGainBlock&>(fresh).gain_.state,
                                      static_cast<KzTripleGainBlock&>(reference).gain_.state));
    }

    static void ExpectSameFader(KzBlock& fresh, KzBlock& reference) {
        const KzFaderBlock& a = static_cast<KzFaderBlock&>(fresh);
        const KzFaderBlock& b = static_cast<KzFaderBlock&>(reference);
        // Four smoothers and four meters are indexed alike. Peak, over count and clip flag must
        // all match for each meter.
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.smoothers_[k].state, b.smoothers_[k].state))
                << "smoother " << k;
            EXPECT_TRUE(kz_test::SameBits(a.meters_[k].peak(), b.meters_[k].peak()))
                << "meter " << k;
            EXPECT_EQ(a.meters_[k].overCount(), b.meters_[k].overCount()) << "meter " << k;
            EXPECT_EQ(a.meters_[k].clipped(), b.meters_[k].clipped()) << "meter " << k;
        }
    }

    // Whether every smoother the block steps has settled (its next run takes the settled path).
    static bool Settled(KzBlock& base, std::uint32_t type) {
        // For this type code, the block counts as settled only when all of the fader's smoothers
        // have settled.
        if (type == 0x11b) {
            const KzFaderBlock& b = static_cast<KzFaderBlock&>(base);
            for (const KzParamSmoother& s : b.smoothers_) {
                if (!KzSmootherSettled(s)) {
                    return false;
                }
            }
            return true;
        }
        if (type == 0x40b) {
            return KzSmootherSettled(static_cast<KzTripleGainBlock&>(base).gain_);
        }
        // Any type code other than the two above is treated as a single gain block.
        return KzSmootherSettled(static_cast<KzGainBlock&>(base).gain_);
    }

    // Change `change` of the settings the fader tests move: 0 both channels unmuted with gains
    // above unity (loud input meters past full scale), 1 balance moved and the meters read, 2 mono
    // mode, 3 a mute and the meters read, 4 mono mode off and the mute lifted.
    static void FaderChange(KzBlock& block, std::uint32_t change) {
        // The changes build on one another in the order the tests apply them. Any number above 4
        // changes nothing.
        switch (change) {
            case 0:
                kz_test::SetBits(block, 3, 0);
                kz_test::SetBits(block, 6, 0);
                kz_test::SetFloat(block, 1, 6.0f);
                kz_test::SetFloat(block, 4, -3.0f);
                break;
            case 1:
                kz_test::SetFloat(block, 2, -0.5f);
                kz_test::SetFloat(block, 5, 0.75f);
                // Reading the meters here means the later comparison checks peaks that climbed
                // again after balance moved, not peaks left over from change 0.
                ReadMeters(block);
                break;
            case 2:
                kz_test::SetBits(block, 7, 1);
                break;
            case 3:
                kz_test::SetBits(block, 6, 1);
                ReadMeters(block);
                break;
            case 4:
                kz_test::SetBits(block, 7, 0);
                kz_test::SetBits(block, 6, 0);
                break;
            default:
                break;
        }
    }

    // Drops the meters' peaks (as a read does), so that they climb again.
    static void ReadMeters(KzBlock& base) {
        // The buffer holds the fader's whole meter record and starts zeroed. Only the read's side
        // effect on the meters is wanted here.
        KzMeterEntry entries[KzFaderBlock::kMeterRecordEntries] = {};
        base.ReadData(entries, KzFaderBlock::kMeterRecordEntries);
    }
};
