// A value that reaches a parameter through a link (a source's value, a reshaped link) where the
// parameter can change the block's plan answers: the variant sets it and plans again under one
// hold of the engine lock, as it does for a block-parameter message, so that processing (which
// holds the lock for a block) never runs the new word on the old plan. Link values for other
// parameters take no lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/tests/support/variant_pairing.h"

namespace zlink_plan_answers {

using kz_test::pairing::LinkPoint;
using kz_test::pairing::SourceAt;
using kz_test::pairing::Step;
using kz_test::pairing::StepLink;

// Template 0x22d's first LFO bank is its section 2 (the chain's part 1): LFO 0's waveform word
// is parameter 0x10, its frequency 0x20. Channel B's chain is at type 5's slot 45, type 9's 71.
constexpr std::uint32_t kFirstBank = 2;
constexpr KzParamId kWaveform0 = KzMakeParamId(kFirstBank, 0x10);
constexpr KzParamId kFrequency0 = KzMakeParamId(kFirstBank, 0x20);
constexpr KzParamId kWaveform3 = KzMakeParamId(kFirstBank, 0x13);
constexpr KzParamId kSecondWaveform3 = KzMakeParamId(7, 0x13);
constexpr std::uint32_t kWordSource = 1;
constexpr std::uint32_t kThirdSource = 3;
constexpr std::uint32_t kFrequencySource = 2;

// Bit 0 of WritesOutputsFirst of the first bank of the chain at `chain` (LFO 0's mark: words 0
// to 6 write the output first, 7 to 15 leave it alone); -1 while there is none.
int FirstBankWritesFirst(const KzEngineVariant& v, std::uint32_t chain) {
    const KzVariantSlot* s = v.slot(chain);
    const KzBlock* bank =
        s != nullptr && s->block != nullptr ? s->block->Part(kFirstBank - 1) : nullptr;
    return bank != nullptr ? bank->WritesOutputsFirst() & 1 : -1;
}

// Type 5's heaviest patch with 0x22d at the pairs: 29 pairs while the word of channel B's
// first bank's LFO 0 is 0 to 6, 2 while it is 7 to 15 (bus 4 is then no working buffer).
TEST(VariantLinkPlanAnswers, LinkedWaveformWordAndItsPlanChangeUnderOneLock) {
    kz_test::pairing::Run<KzEngineVariantT5> r(true);
    kz_test::pairing::PlanLockLog log;
    log.Attach(r);
    log.probe = [&r] { return FirstBankWritesFirst(r.variant, 45); };
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kz_test::pairing::kEnable, 0, 1);
    const std::vector<Step> patch = kz_test::pairing::Then(
        kz_test::pairing::T5Heaviest(KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_22D),
        {StepLink(45, kWaveform0, kWordSource), StepLink(45, kFrequency0, kFrequencySource),
         LinkPoint(45, kFrequency0, 0, KzBitsFromFloat(2.0f)),
         LinkPoint(45, kFrequency0, 4, KzBitsFromFloat(7.0f))});
    for (const Step& s : patch) {
        kz_test::pairing::Apply(r, s);
    }
    ASSERT_EQ(r.variant.PairedSlotCount(), 29u);
    struct Send {
        const char* name;
        Step step;
        std::uint32_t locks;
        std::uint32_t pairs;
    };
    // The word's link: step 0 word 1 (evaluated at once at source 0), step 3 word 13.
    const Send sends[] = {
        {"a reshape that changes no answer", LinkPoint(45, kWaveform0, 0, 1), 1, 29},
        {"a reshape for a later step", LinkPoint(45, kWaveform0, 3, 13), 1, 29},
        {"a source value to the word that leaves bus 4 alone", SourceAt(45, kWordSource, 0.4f), 1,
         2},
        {"a frequency's source", SourceAt(45, kFrequencySource, 0.6f), 0, 2},
        {"the same word again", SourceAt(45, kWordSource, 0.45f), 1, 2},
        {"a source value back to a word that writes first", SourceAt(45, kWordSource, 0.1f), 1, 29},
        {"a reshape of the step in use to 13", LinkPoint(45, kWaveform0, 0, 13), 1, 2},
        {"and back to 2", LinkPoint(45, kWaveform0, 0, 2), 1, 29},
        {"a frequency's reshape", LinkPoint(45, kFrequency0, 0, KzBitsFromFloat(3.0f)), 0, 29},
    };
    for (const Send& s : sends) {
        SCOPED_TRACE(s.name);
        const int before = log.probe();
        log.Clear();
        kz_test::pairing::Apply(r, s.step);
        EXPECT_EQ(log.locks, s.locks);
        EXPECT_EQ(r.variant.PairedSlotCount(), s.pairs);
        if (s.locks != 0) {
            // The word was still the old one when the lock was taken, and the plan already the
            // new word's when it was released.
            EXPECT_EQ(log.probeAtLock, before);
            EXPECT_EQ(log.probeAtUnlock, s.pairs == 29 ? 1 : 0);
            EXPECT_EQ(log.pairsAtUnlock, s.pairs);
        }
    }
    EXPECT_FALSE(log.nested);
}

// Pairing on and off, every buffer alike after every block, as links move the words of channel
// B's bank (and, in type 5, channel A's) between ones that write the output first and ones that
// leave it alone, through source values and reshapes, with a frequency linked beside them.
std::vector<Step> LinkedWordSteps(std::vector<Step> patch, std::uint32_t chainA,
                                  std::uint32_t chainB) {
    using kz_test::pairing::Blocks;
    return kz_test::pairing::Then(
        kz_test::pairing::Template22DHeard(std::move(patch), chainA, chainB),
        {StepLink(chainB, kWaveform0, kWordSource), LinkPoint(chainB, kWaveform0, 0, 1),
         LinkPoint(chainB, kWaveform0, 4, 9), LinkPoint(chainB, kWaveform0, 6, 3),
         StepLink(chainA, kWaveform0, kWordSource), LinkPoint(chainA, kWaveform0, 2, 12),
         StepLink(chainB, kFrequency0, kFrequencySource),
         LinkPoint(chainB, kFrequency0, 0, KzBitsFromFloat(900.0f)),
         LinkPoint(chainB, kFrequency0, 5, KzBitsFromFloat(40.0f)), Blocks(3),
         SourceAt(chainB, kWordSource, 0.55f), Blocks(3), SourceAt(chainB, kFrequencySource, 0.7f),
         Blocks(2), SourceAt(chainB, kWordSource, 0.0f), Blocks(2),
         LinkPoint(chainB, kWaveform0, 0, 14), Blocks(3), LinkPoint(chainB, kWaveform0, 0, 2),
         Blocks(2), SourceAt(chainA, kWordSource, 0.3f), Blocks(3),
         SourceAt(chainB, kWordSource, 0.8f), Blocks(3), SourceAt(chainA, kWordSource, 0.0f),
         Blocks(2), SourceAt(chainB, kWordSource, 0.1f), Blocks(3),
         // LFO 3 of both of B's banks leaves bus 16 alone (the first's through its link): the
         // bus then ends the block with what channel A's chain left, not B's own copy.
         kz_test::pairing::ParamWordAt(chainB, kSecondWaveform3, 8),
         StepLink(chainB, kWaveform3, kThirdSource), Blocks(2),
         LinkPoint(chainB, kWaveform3, 0, 10), Blocks(3), LinkPoint(chainB, kWaveform3, 0, 0),
         Blocks(2), LinkPoint(chainB, kWaveform3, 2, 11), SourceAt(chainB, kThirdSource, 0.3f),
         Blocks(3), SourceAt(chainB, kThirdSource, 0.0f), Blocks(2)});
}

TEST(VariantLinkPlanAnswers, LinkedWordsMatchSlotOrder) {
    kz_test::pairing::RunPatchCase<KzEngineVariantT5>(
        {"type 5",
         LinkedWordSteps(
             kz_test::pairing::T5Heaviest(KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_22D), 9, 45),
         true, 27});
    // The two chains alone: channel B's is the first of its channel to touch bus 4, so with a
    // stale mark it would read its own copy where slot order gives it what A's chain left. A
    // reshape here reaches no message's check after it: only the plan made with the word keeps
    // the next block right.
    kz_test::pairing::RunPatchCase<KzEngineVariantT5>(
        {"two chains",
         LinkedWordSteps({kz_test::pairing::Build(9, KZ_EFFECT_TEMPLATE_22D),
                          kz_test::pairing::Build(45, KZ_EFFECT_TEMPLATE_22D)},
                         9, 45),
         true, 7});
    kz_test::pairing::RunPatchCase<KzEngineVariantT9>(
        {"type 9",
         LinkedWordSteps(kz_test::pairing::T9Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_22D), 6,
                         71),
         true, 36});
}

}  // namespace zlink_plan_answers
