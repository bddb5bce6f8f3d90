// Frame loops that keep their state in locals (stored once per run) and work out per-frame
// values four frames at a time, against the loops that stepped the members frame by frame, kept
// here as the reference: the controlled one-pole, the gated modulator and the three-band tone.
// Two blocks built alike, one through each loop: every output bus
// and the state left behind must match bit for bit over runs of 128, 7, 0, 1 and 65 frames, with
// settings changed between runs and ordinary, silent, denormal, near-overflow and over-range
// input (and, for the one-pole's control, values around its pole range and NaN).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/blocks/eq/three_band_tone_block.h"
#include "kernel/blocks/filters/controlled_one_pole_block.h"
#include "kernel/blocks/modulation/gated_modulator_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"

struct KzLocalStateReferenceLoop {
    static void OnePole(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzControlledOnePoleBlock&>(base);
        const float* x = b.in[0];
        const float* m = b.in[1];
        float* y = b.out[0];
        if (b.enabled_ == 0 || x == nullptr || m == nullptr || y == nullptr) {
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            float amount = static_cast<float>(8.0 * static_cast<double>(m[i]));
            if (amount > 1.0f) {
                amount = 1.0f;
            }
            if (!(amount > 0.0f)) {
                amount = 0.0f;
            }
            b.pole_.coefficient = 1.0f - amount;
            y[i] = b.pole_.Step(x[i] + KZ_ANTI_DENORMAL);
        }
    }

    static void ExpectSameOnePole(KzBlock& fresh, KzBlock& reference) {
        auto& a = static_cast<KzControlledOnePoleBlock&>(fresh);
        auto& b = static_cast<KzControlledOnePoleBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.pole_.state, b.pole_.state));
        EXPECT_TRUE(kz_test::SameBits(a.pole_.coefficient, b.pole_.coefficient));
    }

    static void GatedModulator(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzGatedModulatorBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        if (src == nullptr || dst == nullptr) {
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float gate = std::fabs(x) - b.threshold_ > 0.0f ? 1.0f : 0.0f;
            const float g = gate * b.depth_ + KZ_ANTI_DENORMAL;
            const float env = b.envelope_.Step(g);
            b.carrier_.Advance();
            dst[i] = (env * b.carrier_.sine + 1.0f) * x;
        }
    }

    static void ExpectSameGatedModulator(KzBlock& fresh, KzBlock& reference) {
        auto& a = static_cast<KzGatedModulatorBlock&>(fresh);
        auto& b = static_cast<KzGatedModulatorBlock&>(reference);
        EXPECT_TRUE(kz_test::SameBits(a.envelope_.state, b.envelope_.state));
        EXPECT_TRUE(kz_test::SameBits(a.carrier_.sine, b.carrier_.sine));
        EXPECT_TRUE(kz_test::SameBits(a.carrier_.cosine, b.carrier_.cosine));
    }

    static void ThreeBandTone(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzThreeBandToneBlock&>(base);
        const float* src = b.in[0];
        float* dst = b.out[0];
        if (src == nullptr || dst == nullptr || b.host == nullptr) {
            return;
        }
        b.g1_ = b.gain1_.Step();
        b.g2_ = b.gain2_.Step();
        b.g3_ = b.gain3_.Step();
        b.lowPass1_.SetFrequency(b.frequency1_.Step());
        b.lowPass2_.SetFrequency(b.frequency2_.Step());
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = src[i];
            const float u = x + KZ_ANTI_DENORMAL;
            const float lp1 = b.lowPass1_.Step(u);
            const float lp2 = b.lowPass2_.Step(u);
            dst[i] = b.g1_ * lp1 + b.g2_ * x - b.g3_ * lp2;
        }
    }

    static void ExpectSameThreeBandTone(KzBlock& fresh, KzBlock& reference) {
        auto& a = static_cast<KzThreeBandToneBlock&>(fresh);
        auto& b = static_cast<KzThreeBandToneBlock&>(reference);
        const float pairs[][2] = {{a.lowPass1_.state, b.lowPass1_.state},
                                  {a.lowPass2_.state, b.lowPass2_.state},
                                  {a.lowPass1_.coefficient, b.lowPass1_.coefficient},
                                  {a.lowPass2_.coefficient, b.lowPass2_.coefficient},
                                  {a.g1_, b.g1_},
                                  {a.g2_, b.g2_},
                                  {a.g3_, b.g3_}};
        for (const auto& p : pairs) {
            EXPECT_TRUE(kz_test::SameBits(p[0], p[1]));
        }
        for (std::uint32_t k = 0; k < 5; ++k) {
            EXPECT_TRUE(kz_test::SameBits(a.Smoothers(k)->state, b.Smoothers(k)->state))
                << "smoother " << k;
        }
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetFloat;

void EnableOnly(KzBlock& block, std::uint32_t) {
    block.SetEnabled(1);
}

// Thresholds the signals cross and miss, depths, carriers and envelope times moving.
void GatedModulatorSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, run % 2 == 0 ? 1000.0f : 17000.0f);
    SetFloat(block, 2, run % 3 == 0 ? -40.0f : -3.0f);
    SetFloat(block, 3, run % 2 == 0 ? 0.0f : -20.0f);
    SetFloat(block, 4, run % 3 == 1 ? 0.01f : 0.5f);
    block.Update();
}

void ThreeBandToneSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, run % 2 == 0 ? -6.0f : -60.0f);
    SetFloat(block, 2, run % 3 == 0 ? 0.0f : -12.0f);
    SetFloat(block, 3, run % 2 == 0 ? -30.0f : -1.0f);
    SetFloat(block, 4, run % 2 == 0 ? 150.0f : 1.0f);
    SetFloat(block, 5, run % 3 == 2 ? 18000.0f : 2500.0f);
}

// The one-pole's control signals: the identity signals, one around its pole range
// (|8 m| < 1.2) with NaN every thirteenth frame, and then each identity signal again with the
// control open (8 m >= 1: the input passes) but for a closing control every 37th frame and a
// pole near 1 every 53rd.
kz_test::LoopSignals ControlSignals() {
    kz_test::LoopSignals s;
    s.count = 11;
    s.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        if (signal < 5) {
            return kz_test::IdentitySignalAt(static_cast<kz_test::IdentitySignal>(signal), i,
                                             channel);
        }
        if (signal > 5) {
            if (channel == 1) {
                return i % 37 == 0 ? -0.5f : (i % 53 == 0 ? 0.01f : 0.125f + 0.001f * (i % 7));
            }
            return kz_test::IdentitySignalAt(static_cast<kz_test::IdentitySignal>(signal - 6), i,
                                             channel);
        }
        if (channel == 1 && i % 13 == 0) {
            return std::bit_cast<float>(kz_test::kNanBits);
        }
        return 0.15f * kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, i, channel);
    };
    s.name = [](std::uint32_t signal) {
        if (signal == 5) {
            return "pole range and NaN";
        }
        return kz_test::IdentitySignalName(
            static_cast<kz_test::IdentitySignal>(signal < 5 ? signal : signal - 6));
    };
    return s;
}

class LocalStateLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(LocalStateLoopIdentity, LoopMatchesMemberLoop) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.update = true;
    options.passes = 3;
    options.signals = ControlSignals();
    kz_test::RunLoopIdentity(GetParam(), options);
}

// The same over runs around every edge of a group of four frames.
TEST_P(LocalStateLoopIdentity, LaneEdgeRunsMatchMemberLoop) {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.update = true;
    options.runs = kz_test::kLaneEdgeRuns;
    options.passes = 2;
    options.signals = ControlSignals();
    kz_test::RunLoopIdentity(GetParam(), options);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, LocalStateLoopIdentity,
    testing::Values(
        LoopCase{"ControlledOnePole", 0x10003, 2, 1, &KzLocalStateReferenceLoop::OnePole,
                 &EnableOnly, &KzLocalStateReferenceLoop::ExpectSameOnePole},
        LoopCase{"GatedModulator", 0x105, 1, 1, &KzLocalStateReferenceLoop::GatedModulator,
                 &GatedModulatorSettings, &KzLocalStateReferenceLoop::ExpectSameGatedModulator},
        LoopCase{"ThreeBandTone", 0x101, 1, 1, &KzLocalStateReferenceLoop::ThreeBandTone,
                 &ThreeBandToneSettings, &KzLocalStateReferenceLoop::ExpectSameThreeBandTone}),
    kz_test::LoopCaseName());

}  // namespace
