// The frame loops of the controlled state-variable filter (tunings and scaled inputs formed four
// frames at a time ahead of the recursion; groups of frames stepped without the anti-denormal
// addition where it rounds away, and stepped again with it where it does not), the envelope control
// (level differences four frames at a time ahead of the envelope's recursion) and the wet/dry mix
// (four frames mixed at a time; settled gains splatted) against the loops they replaced, kept here
// as the reference. Two blocks built alike, one through each loop: every output and the state left
// behind must match bit for bit over runs of 128, 7, 0, 1 and 65 frames, with settings changed
// between runs and ordinary, silent, denormal, near-overflow and over-range input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/envelope/envelope_control_block.h"
#include "kernel/blocks/filters/controlled_svf_block.h"
#include "kernel/blocks/mix/wet_dry_mix_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/engine/tests/support/svf_probe.h"

struct KzControlLoopReference {
    // The filter stepped frame by frame, its tuning formed and limited inside the recursion.
    static void ControlledSvf(KzBlock& base, std::uint32_t frames) {
        KzSvfSeriesProbe::StepByFrames(base, frames);
    }

    // Puts the filter in a chosen state with a fixed tuning k0 (the control scale cleared).
    static void SetSvf(KzBlock& base, float band, float low, float k0, float damping, float gq) {
        auto& b = static_cast<KzControlledSvfBlock&>(base);
        b.band_ = band;
        b.low_ = low;
        b.k1_ = 0.0f;
        b.k0_ = k0;
        b.limit_ = k0;
        b.damping_ = damping;
        b.gq_ = gq;
    }

    static void ExpectSameSvf(KzBlock& first, KzBlock& second) {
        auto& a = static_cast<KzControlledSvfBlock&>(first);
        auto& b = static_cast<KzControlledSvfBlock&>(second);
        EXPECT_TRUE(kz_test::SameBits(a.band_, b.band_));
        EXPECT_TRUE(kz_test::SameBits(a.low_, b.low_));
    }

    // The detector stepped one frame per call.
    static void EnvelopeControl(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzEnvelopeControlBlock&>(base);
        const float* x = b.in[0];
        float* y = b.out[0];
        if (x == nullptr || y == nullptr) {
            return;
        }
        KzEnvelopeDetector detector = b.detector_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float env = detector.Step(x[i] + KZ_ANTI_DENORMAL);
            y[i] = env < 1.0f ? env : 1.0f;
        }
        b.detector_ = detector;
    }

    static void ExpectSameEnvelope(KzBlock& first, KzBlock& second) {
        const KzEnvelopeDetector& a = static_cast<KzEnvelopeControlBlock&>(first).detector_;
        const KzEnvelopeDetector& b = static_cast<KzEnvelopeControlBlock&>(second).detector_;
        EXPECT_TRUE(kz_test::SameBits(a.smoother_.state, b.smoother_.state));
        EXPECT_TRUE(kz_test::SameBits(a.smoother_.coefficient, b.smoother_.coefficient));
        EXPECT_TRUE(kz_test::SameBits(a.previous_, b.previous_));
    }

    // Both smoothers stepped on every frame, the mix one frame at a time.
    static void WetDryMix(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzWetDryMixBlock&>(base);
        const float* a0 = b.in[0];
        const float* a1 = b.in[1];
        float* dst = b.out[0];
        if (a0 == nullptr || a1 == nullptr || dst == nullptr) {
            return;
        }
        KzParamSmoother gainA = b.gainA_;
        KzParamSmoother gainB = b.gainB_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float ga = gainA.Step();
            const float gb = gainB.Step();
            dst[i] = (a0[i] + KZ_ANTI_DENORMAL) * ga + (a1[i] + KZ_ANTI_DENORMAL) * gb;
        }
        b.gainA_.state = gainA.state;
        b.gainB_.state = gainB.state;
    }

    static void ExpectSameMix(KzBlock& first, KzBlock& second) {
        auto& a = static_cast<KzWetDryMixBlock&>(first);
        auto& b = static_cast<KzWetDryMixBlock&>(second);
        EXPECT_TRUE(kz_test::SameBits(a.gainA_.state, b.gainA_.state));
        EXPECT_TRUE(kz_test::SameBits(a.gainB_.state, b.gainB_.state));
    }

    // True when both gains sit where a step leaves them (the mix's splatted path).
    static bool MixSettled(KzBlock& base) {
        auto& b = static_cast<KzWetDryMixBlock&>(base);
        const KzParamSmoother& a = b.gainA_;
        const KzParamSmoother& c = b.gainB_;
        return KzSameBits(a.state * a.coefficient + a.increment, a.state) &&
               KzSameBits(c.state * c.coefficient + c.increment, c.state);
    }
};

namespace {

using kz_test::LoopCase;
using kz_test::SetFloat;

// Input 1 of the filters, the control: swings that take the tuning below 0 and above its limit.
kz_test::LoopRunOptions ControlOptions() {
    kz_test::LoopRunOptions options;
    options.signals.at = [](std::uint32_t signal, std::uint32_t i, std::uint32_t channel) {
        const auto s = static_cast<kz_test::IdentitySignal>(signal);
        if (channel == 1 && i % 64 < 32) {
            return 3.0f * kz_test::IdentitySignalAt(kz_test::IdentitySignal::kOverRange, i);
        }
        return kz_test::IdentitySignalAt(s, i, channel);
    };
    return options;
}

void SvfSettings(KzBlock& block, std::uint32_t run) {
    block.SetEnabled(1);
    SetFloat(block, 1, run % 2 == 0 ? 0.0f : 9.0f);
    SetFloat(block, 2, run % 3 == 0 ? 0.7f : 8.0f);
    SetFloat(block, 3, run % 2 == 0 ? 2500.0f : -600.0f);
    SetFloat(block, 4, 300.0f * static_cast<float>(run + 1));
    kz_test::SetBits(block, 5, run == 6 ? 0u : 1u);  // run 6 passes the input through
}

void EnvelopeSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, run % 2 == 0 ? 0.0f : 0.7f);
    SetFloat(block, 2, run % 3 == 0 ? 0.0f : 0.05f);
    SetFloat(block, 3, run % 2 == 0 ? 0.0f : 12.0f);
    SetFloat(block, 4, run % 4 == 0 ? 0.0f : 0.002f);
    SetFloat(block, 5, run % 3 == 1 ? 0.0f : 0.05f);
}

// The gains change in runs 0 and 5 only, so the glides settle in between.
void MixSettings(KzBlock& block, std::uint32_t run) {
    const bool early = run < 5;
    SetFloat(block, 1, early ? -30.0f : 0.0f);
    SetFloat(block, 2, early ? 2.0f : -10.0f);
}

class ControlLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(ControlLoopIdentity, LoopMatchesReplacedLoop) {
    kz_test::RunLoopIdentity(GetParam(), ControlOptions());
}

using ControlRef = KzControlLoopReference;

INSTANTIATE_TEST_SUITE_P(
    Blocks, ControlLoopIdentity,
    testing::Values(LoopCase{"ControlledSvf", 0x22f, 2, 2, &ControlRef::ControlledSvf, &SvfSettings,
                             &ControlRef::ExpectSameSvf},
                    LoopCase{"ScaledControlSvf", 0x22e, 2, 2, &ControlRef::ControlledSvf,
                             &SvfSettings, &ControlRef::ExpectSameSvf},
                    LoopCase{"EnvelopeControl", 0x110, 1, 1, &ControlRef::EnvelopeControl,
                             &EnvelopeSettings, &ControlRef::ExpectSameEnvelope},
                    LoopCase{"WetDryMix", 0x84, 2, 1, &ControlRef::WetDryMix, &MixSettings,
                             &ControlRef::ExpectSameMix}),
    kz_test::LoopCaseName());

// Over several passes the mix must have run both with gliding and with settled gains; the settled
// gains eight frames a vector where the processor has AVX-512, and held to the SSE2 loop.
TEST(ControlLoopIdentity, WetDryMixGlidingAndSettled) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "SSE2");
        kz_test::LoopRunOptions options = ControlOptions();
        options.passes = 3;
        options.runs = kz_test::kEveryLengthRuns;
        std::uint32_t settledRuns = 0;
        std::uint32_t glidingRuns = 0;
        options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
            ++(ControlRef::MixSettled(fresh) ? settledRuns : glidingRuns);
        };
        kz_test::RunLoopIdentity(
            LoopCase{"WetDryMix", 0x84, 2, 1, &ControlRef::WetDryMix,
                     wide ? &MixSettings : &kz_test::NarrowLoopSettings<&MixSettings>,
                     &ControlRef::ExpectSameMix},
            options);
        EXPECT_GT(settledRuns, 0u);
        EXPECT_GT(glidingRuns, 0u);
    }
}

// Low landing on zero in the middle of a group of frames, after whole groups where the
// anti-denormal addition rounded away: from band 0, low 1, tuning 0.5, damping 1 and unit input
// gain, an input of 1 holds the filter still and the -3 at frame 5 takes low to exactly 0, where
// the addition counts. The new loop runs with its outputs on its own input buses, as the chain
// wires it, the reference on separate ones; later runs carry on with an ordinary signal.
TEST(ControlLoopIdentity, ScaledControlSvfLowThroughZeroInPlace) {
    kz_test::BlockRig newRig(8000.0f);
    kz_test::BlockRig oldRig(8000.0f);
    newRig.outputs[0] = newRig.inputs[0];
    newRig.outputs[1] = newRig.inputs[1];
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x22e, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x22e, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    fresh->SetEnabled(1);
    reference->SetEnabled(1);
    ControlRef::SetSvf(*fresh, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f);
    ControlRef::SetSvf(*reference, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f);
    for (std::uint32_t run = 0; run < 3; ++run) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            float x = kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, i + run * 128);
            if (run == 0 && i < 8) {
                x = i == 5 ? -3.0f : 1.0f;
            }
            newRig.In(0)[i] = oldRig.In(0)[i] = x;
            newRig.In(1)[i] = oldRig.In(1)[i] = 0.0f;
        }
        fresh->Process(KZ_BLOCK_FRAMES);
        ControlRef::ControlledSvf(*reference, KZ_BLOCK_FRAMES);
        if (run == 0) {
            // The frame after the one that took low to zero shows it plus the addition.
            EXPECT_EQ(oldRig.Out(1)[6], KZ_ANTI_DENORMAL);
        }
        for (std::uint32_t k = 0; k < 2; ++k) {
            ASSERT_EQ(0, std::memcmp(newRig.In(k), oldRig.Out(k), KZ_BLOCK_FRAMES * sizeof(float)))
                << "run " << run << ", output " << k;
        }
        ControlRef::ExpectSameSvf(*fresh, *reference);
    }
}

}  // namespace
