// The light blocks of template 0x22d, the fader and the crossfade mixers against the loops they
// replaced (kept as the references in the test support): the four-way mix with its gains settled
// mixed as independent lanes, the polynomial shaper, the fader's and the mixers' settled loops
// eight frames a vector on AVX-512 processors; and the triple equaliser's three cascades of five
// sections side by side, each cascade in one 256-bit vector; the filtered modulated delay's frame
// loop on locals, its shapes, reads and writes eight frames a vector beside the next frames'
// recursions; the LFO bank's lone sine with its silent outputs' zeros stored in its loop. Each
// case runs the loop built for AVX-512 where the processor has it, and the SSE2 one. Two blocks
// built alike, one through each loop: every output and the state left behind (smoothers, meters)
// must match bit for bit after every run, over runs of every length from 0 to 128 frames at a rate
// where the gains settle within a few runs and at one where they glide on, with gains moved, held
// and set to a subnormal level, on ordinary, silent, subnormal, near-overflow, over-range and
// non-finite input, and with the output bus over an input.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>

#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/tests/support/filtered_mod_delay_reference.h"
#include "kernel/blocks/tests/support/lfo_bank_reference.h"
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

// The fader's changes (KzSettledGainReference::FaderChange) every eighth to twelfth run, held in
// between so that the gains settle.
void FaderSettings(KzBlock& block, std::uint32_t run) {
    constexpr std::uint32_t kChangeRuns[] = {0, 12, 20, 30, 40};
    for (std::uint32_t change = 0; change < std::size(kChangeRuns); ++change) {
        if (run % 48 == kChangeRuns[change]) {
            KzSettledGainReference::FaderChange(block, change);
        }
    }
}

// The mixers' changes (KzMixerReferenceLoop::Settings) every tenth run, held in between.
void MixerSettings(KzBlock& block, std::uint32_t run) {
    if (run % 10 == 0) {
        KzMixerReferenceLoop::Settings(block, (run / 10) % 6);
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

// Every twelfth run new settings (filters, level, LFO rate and phase offset of either sign, shapes,
// each channel's base, depth and feedback: delays below one sample and past the line, feedback past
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
    // The level moves at odd steps alone; the depths at even steps, each at steps of its own (some
    // move one alone).
    const std::uint32_t levelStep = (step + 1) / 2;
    SetFloat(block, id(3, 1),
             levelStep % 3 == 0 ? 0.0f : -6.0f * static_cast<float>(levelStep % 4));
    SetFloat(block, id(4, 1), step % 2 == 0 ? 3.0f : 400.0f);
    SetFloat(block, id(4, 2), 45.0f * static_cast<float>(step % 9) - 180.0f);
    for (std::uint32_t k = 0; k < KzFilteredModDelayBlock::kShapeTerms; ++k) {
        const float term = static_cast<float>((k + step) % 5) * 0.4f - 0.6f;
        SetFloat(block, id(5, k), term);
        SetFloat(block, id(6, k), step % 2 == 0 ? -term : 1.5f * term);
    }
    constexpr float kBases[] = {0.0f, 0.00005f, 0.003f, 0.02f, 0.099f, 0.1f};
    constexpr float kFeedbacks[] = {0.0f, 0.5f, -0.9f, 1.2f};
    for (std::uint32_t c = 0; c < 2; ++c) {
        SetFloat(block, id(8 + c, 1), kBases[(step + 2 * c) % std::size(kBases)]);
        SetFloat(block, id(8 + c, 2),
                 (step / 2 + c) % 3 == 1 ? 0.0f : 0.004f * static_cast<float>(c + 1));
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
    {"FourWayMixSse2", 0x236, 4, 1, &Ref::FourWayMix,
     &kz_test::NarrowLoopSettings<&FourWayMixSettings>, &Ref::ExpectSameSmoothers},
    {"PolynomialWide", 0x117, 1, 1, &Ref::Polynomial, &kz_test::PolynomialSettings,
     &kz_test::NoLoopState},
    {"PolynomialSse2", 0x117, 1, 1, &Ref::Polynomial,
     &kz_test::NarrowLoopSettings<&kz_test::PolynomialSettings>, &kz_test::NoLoopState},
    {"FaderWide", 0x11b, 4, 2, &KzSettledGainReference::Fader, &FaderSettings,
     &KzSettledGainReference::ExpectSameFader},
    {"FaderSse2", 0x11b, 4, 2, &KzSettledGainReference::Fader,
     &kz_test::NarrowLoopSettings<&FaderSettings>, &KzSettledGainReference::ExpectSameFader},
    {"TripleEqWide", 0x10023, 3, 3, &KzTripleEqReferenceLoop::Process, &TripleEqSettings,
     &KzTripleEqReferenceLoop::ExpectSameState},
    {"TripleEqSse2", 0x10023, 3, 3, &KzTripleEqReferenceLoop::Process,
     &kz_test::NarrowLoopSettings<&TripleEqSettings>, &KzTripleEqReferenceLoop::ExpectSameState},
    {"FilteredModDelayWide", 0x217, 1, 2, &KzFilteredModDelayReference::Process,
     &FilteredModDelaySettings, &KzFilteredModDelayReference::ExpectSameState},
    {"FilteredModDelaySse2", 0x217, 1, 2, &KzFilteredModDelayReference::Process,
     &kz_test::NarrowLoopSettings<&FilteredModDelaySettings>,
     &KzFilteredModDelayReference::ExpectSameState},
    {"CrossfadeMixerWide", 0x211, 5, 3, &KzMixerReferenceLoop::Crossfade, &MixerSettings,
     &KzMixerReferenceLoop::ExpectSameState},
    {"CrossfadeMixerSse2", 0x211, 5, 3, &KzMixerReferenceLoop::Crossfade,
     &kz_test::NarrowLoopSettings<&MixerSettings>, &KzMixerReferenceLoop::ExpectSameState},
    {"CrossfadeMixerVariantWide", 0x10013, 5, 3, &KzMixerReferenceLoop::Crossfade, &MixerSettings,
     &KzMixerReferenceLoop::ExpectSameState},
    {"TriplePairMixWide", 0x11e, 6, 3, &KzMixerReferenceLoop::TriplePair, &MixerSettings,
     &KzMixerReferenceLoop::ExpectSameState},
    {"TriplePairMixSse2", 0x11e, 6, 3, &KzMixerReferenceLoop::TriplePair,
     &kz_test::NarrowLoopSettings<&MixerSettings>, &KzMixerReferenceLoop::ExpectSameState},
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
        options.runs = kz_test::kEveryLengthRuns;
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

// ---- The LFO bank ----

// Waveform words of the eight LFOs (the sine is 2, silence 6, 7 to 15 leave an output alone).
struct BankShape {
    const char* name;
    std::uint32_t words[KzLfoBankBlock::kLfos];
    bool loneSine;  // whether the shape takes the lone sine's loop (with every bus apart)
};

constexpr BankShape kBankShapes[] = {
    {"one sine, seven silent", {2, 6, 6, 6, 6, 6, 6, 6}, true},
    {"the sine fourth", {6, 6, 6, 2, 6, 6, 6, 6}, true},
    {"outputs left alone beside the sine", {2, 6, 9, 6, 15, 6, 7, 6}, true},
    {"the sine alone written", {9, 9, 9, 2, 9, 9, 9, 9}, true},
    {"two sines", {2, 2, 6, 6, 6, 6, 6, 6}, false},
    {"a sine and a triangle", {2, 0, 6, 6, 6, 6, 6, 6}, false},
    {"a parabola beside a sine", {1, 2, 6, 6, 6, 6, 6, 6}, false},
    {"all silent", {6, 6, 6, 6, 6, 6, 6, 6}, false},
};

// Output bindings: every bus apart; a silent output on the sine's bus after it (its zeros must
// win) and one before it (the sine must win); two silent outputs on one bus; outputs unbound.
enum class BankBuses { kApart, kSilentOverSine, kSineOverSilent, kSilentTogether, kSomeUnbound };

void BindBank(kz_test::BlockRig& rig, BankBuses buses) {
    switch (buses) {
        case BankBuses::kApart:
            break;
        case BankBuses::kSilentOverSine:
            rig.outputs[5] = rig.outputs[0];
            break;
        case BankBuses::kSineOverSilent:
            rig.outputs[3] = rig.outputs[1];
            break;
        case BankBuses::kSilentTogether:
            rig.outputs[6] = rig.outputs[2];
            break;
        case BankBuses::kSomeUnbound:
            rig.outputs[0] = nullptr;
            rig.outputs[4] = nullptr;
            break;
    }
}

// Each shape with frequencies, amplitudes and offsets of its own, over runs of every length with
// the output buses filled with a mark before each run (so that an output left alone and one
// written shows), against the runner's loop: every bus and every LFO's record after every run.
TEST(V9LfoBankIdentity, LoneSineLoopMatchesTheRunnersLoop) {
    const BankBuses kBindings[] = {BankBuses::kApart, BankBuses::kSilentOverSine,
                                   BankBuses::kSineOverSilent, BankBuses::kSilentTogether,
                                   BankBuses::kSomeUnbound};
    std::uint32_t loneRuns = 0;
    std::uint32_t refusedRuns = 0;  // a lone sine's shape on buses that meet
    for (const BankBuses buses : kBindings) {
        SCOPED_TRACE(testing::Message() << "binding " << static_cast<int>(buses));
        kz_test::BlockRig newRig(48000.0f);
        kz_test::BlockRig oldRig(48000.0f);
        BindBank(newRig, buses);
        BindBank(oldRig, buses);
        std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x245, newRig);
        std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x245, oldRig);
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(reference, nullptr);
        for (std::uint32_t s = 0; s < std::size(kBankShapes); ++s) {
            const BankShape& shape = kBankShapes[s];
            SCOPED_TRACE(shape.name);
            for (KzBlock* block : {fresh.get(), reference.get()}) {
                for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
                    const float f = static_cast<float>(k + 1);
                    SetFloat(*block, 0x20 + k, s % 2 == 0 ? 440.0f * f : 3.0f + f);
                    SetFloat(*block, 0x40 + k, s % 3 == 0 ? 1.0f : -2.5f * f);
                    SetFloat(*block, 0x50 + k, s % 3 == 1 ? 0.0f : 0.125f * f);
                    SetBits(*block, 0x10 + k, shape.words[k]);
                }
            }
            for (std::uint32_t run = 0; run < kz_test::kEveryLengthRuns.size(); ++run) {
                const std::uint32_t frames = kz_test::kEveryLengthRuns[run];
                newRig.FillOutputs(7.0f + static_cast<float>(run));
                oldRig.FillOutputs(7.0f + static_cast<float>(run));
                const bool lone = KzLfoBankReference::LoneSine(*fresh, frames);
                if (buses == BankBuses::kApart) {
                    EXPECT_EQ(lone, shape.loneSine);
                }
                refusedRuns += shape.loneSine && !lone ? 1 : 0;
                loneRuns += lone ? 1 : 0;
                fresh->Process(frames);
                KzLfoBankReference::Process(*reference, frames);
                for (std::uint32_t k = 0; k < KzLfoBankBlock::kLfos; ++k) {
                    ASSERT_TRUE(kz_test::SameBits(newRig.Out(k), oldRig.Out(k), KZ_BLOCK_FRAMES))
                        << "run " << run << ", bus " << k;
                }
                KzLfoBankReference::ExpectSameState(*fresh, *reference);
                ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
            }
        }
    }
    EXPECT_GT(loneRuns, 500u);
    EXPECT_GT(refusedRuns, 500u);
}

// Where the processor lacks AVX-512 the wide cases run the SSE2 loops twice; say so.
TEST(V9BlockIdentityProcessor, ReportsWhetherTheWideLoopsRan) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "no AVX-512F/VL: the wide cases ran the SSE2 loops";
    }
}

}  // namespace
}  // namespace v9_blocks
