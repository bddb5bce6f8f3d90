// The light blocks of template 0x22d, the fader and the crossfade mixers against the loops they
// replaced (kept as the references in the test support): the four-way mix with its gains settled
// mixed as independent lanes, the polynomial shaper, the fader's and the mixers' settled loops
// eight frames a vector on AVX-512 processors; and the triple equaliser's three cascades of five
// sections side by side, each cascade in one 256-bit vector; the filtered modulated delay's frame
// loop on locals. Each case runs the loop built for
// AVX-512 where the processor has it, and the SSE2 one. Two blocks built alike, one through each
// loop: every output and the state left behind (smoothers, meters) must match bit for bit after
// every run, over runs of every length from 0 to 128 frames at a rate where the gains settle within
// a few runs and at one where they glide on, with gains moved, held and set to a subnormal level,
// on ordinary, silent, subnormal, near-overflow, over-range and non-finite input, and with the
// output bus over an input.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>

#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/tests/support/filtered_mod_delay_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/mixer_reference_loop.h"
#include "kernel/blocks/tests/support/sample_loop_reference.h"
#include "kernel/blocks/tests/support/settled_gain_reference.h"
#include "kernel/blocks/tests/support/triple_eq_reference.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace v9_blocks {
namespace {

using kz_test::LoopCase;
using kz_test::SetBits;
using kz_test::SetFloat;
using Settings = void (*)(KzBlock&, std::uint32_t);

// Every run length from 0 to 128 frames (so that groups of eight, of four and single frames end a
// run every way), then whole blocks.
constexpr std::array<std::uint32_t, 136> AllRuns() {
    std::array<std::uint32_t, 136> runs{};
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r <= KZ_BLOCK_FRAMES ? (r * 37) % (KZ_BLOCK_FRAMES + 1) : KZ_BLOCK_FRAMES;
    }
    return runs;
}
constexpr std::array<std::uint32_t, 136> kAllRuns = AllRuns();

// The SSE2 loops, where the processor would run the ones built for AVX-512.
template <Settings kSettings>
void Narrow(KzBlock& block, std::uint32_t run) {
    dynamic_cast<KzWideVectorChoice&>(block).AllowWideVectors(false);
    kSettings(block, run);
}

// Gains that move every 40 runs and hold in between (so that they glide, settle and rest), one of
// them at a subnormal level (-800 dB) for a stretch, and an Update now and then.
void FourWayMixSettings(KzBlock& block, std::uint32_t run) {
    if (run % 40 == 0) {
        for (std::uint32_t k = 0; k < KzFourWayMixBlock::kInputs; ++k) {
            const float db =
                (run / 40) % 2 == 0 ? -3.0f * static_cast<float>(k) : 4.0f - static_cast<float>(k);
            SetFloat(block, k, run == 80 && k == 2 ? -800.0f : db);
        }
    }
    if (run % 40 == 20) {
        block.Update();
    }
}

void PolynomialSettings(KzBlock& block, std::uint32_t run) {
    const float c[5] = {run % 2 == 0 ? 0.0f : 0.1f, 1.5f, run % 3 == 0 ? -0.4f : 0.2f, 0.3f,
                        run % 2 == 0 ? -0.25f : 0.5f};
    for (std::uint32_t k = 0; k < 5; ++k) {
        SetFloat(block, 128 + k, c[k]);
    }
}

// Both channels unmuted with gains above unity (loud input meters past full scale), balance and
// mono mode moved, a mute, and the meters read now and then; held for stretches so that the
// gains settle.
void FaderSettings(KzBlock& block, std::uint32_t run) {
    switch (run % 48) {
        case 0:
            SetBits(block, 3, 0);
            SetBits(block, 6, 0);
            SetFloat(block, 1, 6.0f);
            SetFloat(block, 4, -3.0f);
            break;
        case 12:
            SetFloat(block, 2, -0.5f);
            SetFloat(block, 5, 0.75f);
            KzSettledGainReference::ReadMeters(block);
            break;
        case 20:
            SetBits(block, 7, 1);
            break;
        case 30:
            SetBits(block, 6, 1);
            KzSettledGainReference::ReadMeters(block);
            break;
        case 40:
            SetBits(block, 7, 0);
            SetBits(block, 6, 0);
            break;
        default:
            break;
    }
}

// The crossfade, wet amount, routing, mono wet input and bypass moved, each held for a stretch.
void MixerSettings(KzBlock& block, std::uint32_t run) {
    switch (run % 60) {
        case 0:
            block.SetEnabled(1);
            SetFloat(block, 1, 0.25f);
            break;
        case 10:
            SetBits(block, 3, 1);
            break;
        case 20:
            SetFloat(block, 2, 0.6f);
            break;
        case 30:
            SetBits(block, 4, 1);
            break;
        case 40:
            block.SetEnabled(0);
            break;
        case 50:
            block.SetEnabled(1);
            SetFloat(block, 1, 0.9f);
            SetBits(block, 3, 0);
            SetBits(block, 4, 0);
            break;
        default:
            break;
    }
}

// Every band of the three channels moved every tenth run (each type over the runs, frequencies,
// gains and Q that glide), held in between.
void TripleEqSettings(KzBlock& block, std::uint32_t run) {
    if (run % 10 != 0) {
        return;
    }
    const std::uint32_t step = run / 10;
    for (std::uint32_t band = 1; band <= KZ_EQ_BANDS; ++band) {
        const std::uint32_t id = band << 10;
        SetBits(block, id | 1, (step * 5 + band) % KZ_BIQUAD_TYPE_COUNT);
        SetFloat(block, id | 2,
                 150.0f * static_cast<float>(band) + 900.0f * static_cast<float>(step % 7));
        SetFloat(block, id | 3, static_cast<float>(band) * 2.5f - 7.0f + static_cast<float>(step));
        SetFloat(block, id | 4, 0.4f + 0.3f * static_cast<float>((band + step) % 4));
    }
}

// Every twelfth run new settings (filters, level, LFO rate and phase offset, shapes, each
// channel's base, depth and feedback: delays below one sample and past the line, feedback past
// unity), held in between so that the depths glide and settle.
void FilteredModDelaySettings(KzBlock& block, std::uint32_t run) {
    if (run % 12 != 0) {
        return;
    }
    const std::uint32_t step = run / 12;
    const auto id = [](std::uint32_t section, std::uint32_t index) {
        return KzMakeParamId(section, index);
    };
    SetBits(block, id(1, 1), step % KZ_BIQUAD_TYPE_COUNT);
    SetFloat(block, id(1, 2), 300.0f + 200.0f * static_cast<float>(step % 5));
    SetBits(block, id(2, 1), (step + 4) % KZ_BIQUAD_TYPE_COUNT);
    SetFloat(block, id(2, 2), 1500.0f - 100.0f * static_cast<float>(step % 7));
    SetFloat(block, id(3, 1), step % 3 == 0 ? 0.0f : -6.0f * static_cast<float>(step % 4));
    SetFloat(block, id(4, 1), step % 2 == 0 ? 3.0f : 400.0f);
    SetFloat(block, id(4, 2), 45.0f * static_cast<float>(step % 6));
    for (std::uint32_t k = 0; k < KzFilteredModDelayBlock::kShapeTerms; ++k) {
        const float term = static_cast<float>((k + step) % 5) * 0.4f - 0.6f;
        SetFloat(block, id(5, k), term);
        SetFloat(block, id(6, k), step % 2 == 0 ? -term : 1.5f * term);
    }
    constexpr float kBases[] = {0.0f, 0.00005f, 0.003f, 0.02f, 0.099f, 0.1f};
    constexpr float kFeedbacks[] = {0.0f, 0.5f, -0.9f, 1.2f};
    for (std::uint32_t c = 0; c < 2; ++c) {
        SetFloat(block, id(8 + c, 1), kBases[(step + 2 * c) % std::size(kBases)]);
        SetFloat(block, id(8 + c, 2), step % 3 == 1 ? 0.0f : 0.004f * static_cast<float>(c + 1));
        SetFloat(block, id(8 + c, 3), kFeedbacks[(step + c) % std::size(kFeedbacks)]);
    }
}

// Whether the block steps gain smoothers whose settling chooses its loop.
bool HasGlides(std::uint32_t type) {
    return type != 0x117 && type != 0x10023 && type != 0x217;
}

// Whether the block's next run takes the settled path (a block without smoothers always does).
bool Settled(KzBlock& block, std::uint32_t type) {
    if (type == 0x236) {
        return KzSampleLoopReference::MixSettled(block);
    }
    if (type == 0x11b) {
        return KzSettledGainReference::Settled(block, type);
    }
    if (type == 0x211 || type == 0x10013) {
        return KzMixerReferenceLoop::Settled(block, KzCrossfadeMixerBlock::kSmoothers);
    }
    if (type == 0x11e) {
        return KzMixerReferenceLoop::Settled(block, 4);
    }
    return true;
}

using Ref = KzSampleLoopReference;

constexpr LoopCase kCases[] = {
    {"FourWayMixWide", 0x236, 4, 1, &Ref::FourWayMix, &FourWayMixSettings,
     &Ref::ExpectSameSmoothers},
    {"FourWayMixSse2", 0x236, 4, 1, &Ref::FourWayMix, &Narrow<&FourWayMixSettings>,
     &Ref::ExpectSameSmoothers},
    {"PolynomialWide", 0x117, 1, 1, &Ref::Polynomial, &PolynomialSettings, &kz_test::NoLoopState},
    {"PolynomialSse2", 0x117, 1, 1, &Ref::Polynomial, &Narrow<&PolynomialSettings>,
     &kz_test::NoLoopState},
    {"FaderWide", 0x11b, 4, 2, &KzSettledGainReference::Fader, &FaderSettings,
     &KzSettledGainReference::ExpectSameFader},
    {"FaderSse2", 0x11b, 4, 2, &KzSettledGainReference::Fader, &Narrow<&FaderSettings>,
     &KzSettledGainReference::ExpectSameFader},
    {"TripleEqWide", 0x10023, 3, 3, &KzTripleEqReferenceLoop::Process, &TripleEqSettings,
     &KzTripleEqReferenceLoop::ExpectSameState},
    {"TripleEqSse2", 0x10023, 3, 3, &KzTripleEqReferenceLoop::Process, &Narrow<&TripleEqSettings>,
     &KzTripleEqReferenceLoop::ExpectSameState},
    {"FilteredModDelay", 0x217, 1, 2, &KzFilteredModDelayReference::Process,
     &FilteredModDelaySettings, &KzFilteredModDelayReference::ExpectSameState},
    {"CrossfadeMixerWide", 0x211, 5, 3, &KzMixerReferenceLoop::Crossfade, &MixerSettings,
     &KzMixerReferenceLoop::ExpectSameState},
    {"CrossfadeMixerSse2", 0x211, 5, 3, &KzMixerReferenceLoop::Crossfade, &Narrow<&MixerSettings>,
     &KzMixerReferenceLoop::ExpectSameState},
    {"CrossfadeMixerVariantWide", 0x10013, 5, 3, &KzMixerReferenceLoop::Crossfade, &MixerSettings,
     &KzMixerReferenceLoop::ExpectSameState},
    {"TriplePairMixWide", 0x11e, 6, 3, &KzMixerReferenceLoop::TriplePair, &MixerSettings,
     &KzMixerReferenceLoop::ExpectSameState},
    {"TriplePairMixSse2", 0x11e, 6, 3, &KzMixerReferenceLoop::TriplePair, &Narrow<&MixerSettings>,
     &KzMixerReferenceLoop::ExpectSameState},
};

class V9BlockIdentity : public testing::TestWithParam<LoopCase> {};

// At 2 kHz the 3 ms glides settle within a few runs; at 48 kHz they glide through the short runs.
// The settled path must have run, and the glides too.
TEST_P(V9BlockIdentity, LoopMatchesTheLoopItReplaced) {
    const LoopCase& c = GetParam();
    std::uint32_t settledRuns = 0;
    std::uint32_t glidingRuns = 0;
    for (float rate : {2000.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        kz_test::LoopRunOptions options;
        options.rate = rate;
        options.runs = kAllRuns;
        options.passes = 2;
        options.update = true;
        options.signals = kz_test::SampleLoopSignals();
        options.afterRun = [&](KzBlock& fresh, std::uint32_t) {
            (Settled(fresh, c.type) ? settledRuns : glidingRuns) += 1;
        };
        kz_test::RunLoopIdentity(c, options);
    }
    EXPECT_GT(settledRuns, 100u);
    if (HasGlides(c.type)) {
        EXPECT_GT(glidingRuns, 100u);
    }
}

// The output bus over each input bus in turn, against the reference on buses apart: each lane
// reads its frames before it writes them. (The equaliser's channel 0 over another channel's input
// changes what that channel reads: its own test compares such buses against the reference on the
// same buses.)
TEST_P(V9BlockIdentity, OutputOverAnInputMatchesTheLoopItReplaced) {
    const LoopCase& c = GetParam();
    const std::uint32_t overs = c.type == 0x10023 ? 1 : c.inputs;
    for (std::uint32_t over = 0; over < overs; ++over) {
        SCOPED_TRACE(testing::Message() << "output over input " << over);
        kz_test::BlockRig sameRig(2000.0f);
        kz_test::BlockRig apartRig(2000.0f);
        sameRig.outputs[0] = sameRig.inputs[over];
        std::unique_ptr<KzBlock> same = kz_test::CreateOnRig(c.type, sameRig);
        std::unique_ptr<KzBlock> apart = kz_test::CreateOnRig(c.type, apartRig);
        ASSERT_NE(same, nullptr);
        ASSERT_NE(apart, nullptr);
        std::uint32_t frame = 0;
        for (std::uint32_t run = 0; run < 60; ++run) {
            c.settings(*same, run);
            c.settings(*apart, run);
            const std::uint32_t frames = run % 3 == 1 ? 61 + run : KZ_BLOCK_FRAMES;
            for (std::uint32_t k = 0; k < c.inputs; ++k) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    sameRig.In(k)[i] = apartRig.In(k)[i] =
                        kz_test::SampleSignalAt(run % kz_test::kSampleSignalCount, frame + i, k);
                }
            }
            frame += frames;
            same->Process(frames);
            c.reference(*apart, frames);
            ASSERT_TRUE(kz_test::SameBits(sameRig.In(over), apartRig.Out(0), frames))
                << "run " << run;
            for (std::uint32_t k = 1; k < c.outputs; ++k) {
                ASSERT_TRUE(kz_test::SameBits(sameRig.Out(k), apartRig.Out(k), frames))
                    << "run " << run << ", output " << k;
            }
            c.expectSameState(*same, *apart);
            ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WideAndSse2, V9BlockIdentity, testing::ValuesIn(kCases),
                         kz_test::LoopCaseName());

// Where the processor lacks AVX-512 the wide cases run the SSE2 loops twice; say so.
TEST(V9BlockIdentityProcessor, ReportsWhetherTheWideLoopsRan) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "no AVX-512F/VL: the wide cases ran the SSE2 loops";
    }
}

}  // namespace
}  // namespace v9_blocks
