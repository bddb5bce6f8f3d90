// Plan answers that follow a block's settings, and pairs that keep their order.
//
// The LFO bank 0x245 writes each output first for waveform words 0 to 6 and leaves it as it was
// for 7 to 15, and draws from the shared generator only for the random ones (3 to 5): the run
// order follows its words, planned again when one changes. Template 0x22d's chains pair although
// channel B's first filter reads channel A's wet right, which A's chain writes: the chains' pair
// keeps A's run before B's step by step (the stretch before the filters, A's then B's; the
// filters in the series runner, A's before B's frame by frame), which the planner checks on the
// children's footprints.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_descriptor.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace ordered_pairs {

using namespace kz_test::pairing;

// Template 0x22d's LFO banks are its second and seventh rows (sections 2 and 7); an LFO's
// waveform word is parameter 0x10 + k, its frequency 0x20 + k, its smoothing corner 0x30 + k
// (x 100 Hz).
constexpr std::uint32_t kFirstBank = 2;
constexpr std::uint32_t kSecondBank = 7;
constexpr KzParamId Waveform(std::uint32_t bank, std::uint32_t lfo) {
    return KzMakeParamId(bank, 0x10 | lfo);
}
constexpr KzParamId Frequency(std::uint32_t bank, std::uint32_t lfo) {
    return KzMakeParamId(bank, 0x20 | lfo);
}
constexpr KzParamId Cutoff(std::uint32_t bank, std::uint32_t lfo) {
    return KzMakeParamId(bank, 0x30 | lfo);
}

// The life of a patch with 0x22d at the pairs: a word of channel B's LFO bank to 7 to 15 and
// back (the bank's output no longer written first), then LFO 3 of both of B's banks, which
// alone write bus 16 in the chain (with a stale mark the bus would end the block with channel
// B's own copy, which nothing wrote, where slot order leaves channel A's triangle), random LFOs
// on B, then on A too (drawing blocks keep slot order; audible with a corner above 0 Hz), chains
// switched off and on, the routing option.
std::vector<Step> WaveWordSteps(std::vector<Step> patch, std::uint32_t chainA, std::uint32_t chainB,
                                std::uint32_t route) {
    return Then(Template22DHeard(std::move(patch), chainA, chainB),
                {Blocks(4),
                 ParamWordAt(chainB, Waveform(kFirstBank, 0), 9),
                 Blocks(3),
                 ParamWordAt(chainB, Waveform(kFirstBank, 0), 1),
                 Blocks(2),
                 ParamWordAt(chainB, Waveform(kFirstBank, 3), 10),
                 ParamWordAt(chainB, Waveform(kSecondBank, 3), 8),
                 Blocks(3),
                 ParamWordAt(chainB, Waveform(kSecondBank, 3), 6),
                 ParamWordAt(chainB, Waveform(kFirstBank, 3), 0),
                 Blocks(2),
                 ParamWordAt(chainB, Waveform(kSecondBank, 0), 15),
                 Blocks(2),
                 ParamWordAt(chainB, Waveform(kSecondBank, 0), 2),
                 Blocks(2),
                 ParamAt(chainB, Frequency(kSecondBank, 0), 1500.0f),
                 ParamAt(chainB, Cutoff(kSecondBank, 0), 50.0f),
                 ParamWordAt(chainB, Waveform(kSecondBank, 0), 3),
                 Blocks(3),
                 ParamAt(chainA, Frequency(kFirstBank, 2), 900.0f),
                 ParamAt(chainA, Cutoff(kFirstBank, 2), 50.0f),
                 ParamWordAt(chainA, Waveform(kFirstBank, 2), 5),
                 Blocks(3),
                 ParamWordAt(chainB, Waveform(kSecondBank, 0), 2),
                 ParamWordAt(chainA, Waveform(kFirstBank, 2), 6),
                 Blocks(3),
                 Off(chainB),
                 Blocks(2),
                 On(chainB),
                 Blocks(2),
                 Off(chainA),
                 Blocks(2),
                 On(chainA),
                 Blocks(2),
                 Route(route),
                 Blocks(3)});
}

struct SingleCase {
    std::uint32_t code;
    std::uint32_t leastPairs;  // 0: none may form
};

// Type 5: the reverbs' 25 twins beside the pre-filters' biquads and the chains that can pair
// while the patch is being built (channel B's chains read channel A's wet right as A's last
// chain leaves it, so in the whole patch B's chains cannot move up to their twins); the same with
// preamps; with the four-voice delays, which draw from the shared generator whatever their
// settings, only the biquads.
TEST(VariantOrderedPairs, Type5HeaviestWithTemplate22DMatchesSlotOrder) {
    for (const SingleCase& s :
         {SingleCase{KZ_EFFECT_STEREO_REVERB, 33}, SingleCase{KZ_EFFECT_MULTI_VOICE_MOD_DELAY, 6},
          SingleCase{KZ_EFFECT_PREAMP, 33}}) {
        SCOPED_TRACE(::testing::Message() << "single 0x" << std::hex << s.code);
        RunPatchCase<KzEngineVariantT5>(
            {"type 5", WaveWordSteps(T5Heaviest(s.code, KZ_EFFECT_TEMPLATE_22D), 9, 45, 2),
             s.leastPairs != 0, s.leastPairs});
    }
}

// Two chains alone at type 5's position 9 / 45: they pair as an ordered pair (channel B's filter
// reads channel A's wet right), and channel B's chain is the first of its channel to touch bus 4,
// so a stale mark would have it read its own copy where slot order gives it what A's chain left.
TEST(VariantOrderedPairs, TwoTemplate22DChainsPairInOrder) {
    const std::vector<Step> chains = {Build(9, KZ_EFFECT_TEMPLATE_22D),
                                      Build(45, KZ_EFFECT_TEMPLATE_22D)};
    RunPatchCase<KzEngineVariantT5>({"type 5", WaveWordSteps(chains, 9, 45, 2), true, 7});
}

// Type 9: the preamps' 36 twins on bus 4 of channel B's own; the four-voice delays' 36 the same.
TEST(VariantOrderedPairs, Type9HeaviestWithTemplate22DMatchesSlotOrder) {
    for (const SingleCase& s :
         {SingleCase{KZ_EFFECT_MULTI_VOICE_MOD_DELAY, 36}, SingleCase{KZ_EFFECT_PREAMP, 36}}) {
        SCOPED_TRACE(::testing::Message() << "single 0x" << std::hex << s.code);
        RunPatchCase<KzEngineVariantT9>(
            {"type 9", WaveWordSteps(T9Heaviest(s.code, KZ_EFFECT_TEMPLATE_22D), 6, 71, 3),
             s.leastPairs != 0, s.leastPairs});
    }
}

// How many slots run as pairs as the words change: the plan follows each message.
template <typename Variant>
std::uint32_t PairsAfter(kz_test::pairing::Run<Variant>& r, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        Apply(r, s);
    }
    return r.variant.PairedSlotCount();
}

template <typename Variant>
void ExpectPairsFollowTheMarks(const std::vector<Step>& patch, std::uint32_t chainA,
                               std::uint32_t chainB, std::uint32_t all, std::uint32_t leftAlone) {
    kz_test::pairing::Run<Variant> r(true);
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    EXPECT_EQ(PairsAfter(r, patch), all);
    // LFO 0 of a bank leaves bus 4 alone: it is no working buffer while the word stays, and
    // channel B's singles no longer pass channel A's blocks there.
    EXPECT_EQ(PairsAfter(r, {ParamWordAt(chainB, Waveform(kFirstBank, 0), 12)}), leftAlone);
    EXPECT_EQ(PairsAfter(r, {ParamWordAt(chainB, Waveform(kFirstBank, 0), 0)}), all);
    EXPECT_EQ(PairsAfter(r, {ParamWordAt(chainA, Waveform(kFirstBank, 0), 7)}), leftAlone);
    EXPECT_EQ(PairsAfter(r, {ParamWordAt(chainA, Waveform(kFirstBank, 0), 6)}), all);
    // The second bank's LFO 0 writes bus 4 after the first bank did: its word changes nothing.
    EXPECT_EQ(PairsAfter(r, {ParamWordAt(chainB, Waveform(kSecondBank, 0), 7)}), all);
    // Answers that do not change plan nothing new.
    EXPECT_EQ(PairsAfter(r, {ParamAt(chainB, Frequency(kFirstBank, 0), 3.0f),
                             ParamWordAt(chainB, Waveform(kFirstBank, 1), 4)}),
              all);
}

TEST(VariantOrderedPairs, PairsFollowTheWaveformWords) {
    // Type 5: the reverbs' 25 twins beside the pre-filters' biquads with bus 4 a working buffer,
    // the biquads alone without.
    ExpectPairsFollowTheMarks<KzEngineVariantT5>(
        T5Heaviest(KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_22D), 9, 45, 29, 2);
    // Type 9: the preamps' 36 twins.
    ExpectPairsFollowTheMarks<KzEngineVariantT9>(
        T9Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_22D), 6, 71, 38, 1);
}

// A waveform word is set under the engine lock and the run order planned again before the lock
// is released, so that processing (which holds the lock for a block) never runs a new word on the
// old plan; other parameters take no lock, and nothing takes it while it is held.
TEST(VariantOrderedPairs, WaveformWordsAndTheirPlanChangeUnderOneLock) {
    kz_test::pairing::Run<KzEngineVariantT5> r(true);
    PlanLockLog log;
    log.Attach(r);
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    ASSERT_EQ(PairsAfter(r, T5Heaviest(KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_22D)), 29u);
    struct Message {
        const char* name;
        KzParamId id;
        std::uint32_t word;
        std::uint32_t locks;
        std::uint32_t pairs;
    };
    const Message messages[] = {
        {"a word that changes no answer", Waveform(kFirstBank, 0), 1, 1, 29},
        {"a word that leaves bus 4 alone", Waveform(kFirstBank, 0), 13, 1, 2},
        {"a frequency", Frequency(kFirstBank, 0), KzBitsFromFloat(5.0f), 0, 2},
        {"the word back", Waveform(kFirstBank, 0), 2, 1, 29},
        {"a filter's Q", KzMakeParamId(12, 2), KzBitsFromFloat(3.0f), 0, 29},
    };
    for (const Message& m : messages) {
        SCOPED_TRACE(m.name);
        log.Clear();
        r.ParamWord(45, m.id, m.word);
        EXPECT_EQ(log.locks, m.locks);
        EXPECT_EQ(r.variant.PairedSlotCount(), m.pairs);
        if (m.locks != 0) {
            EXPECT_EQ(log.pairsAtUnlock, m.pairs);
        }
    }
    EXPECT_FALSE(log.nested);
}

// In type 9 (no fixed blocks that pair), channel B's LFO bank at 70 feeds B's phaser core at 71,
// so it moves up with it past channel A's bank at 7 (which must follow A's core at 6: it writes
// what the core read) where at most one of the two banks draws; where both draw, they keep slot
// order and the cores run apart.
TEST(VariantOrderedPairs, PairsFollowTheRandomLfos) {
    constexpr KzParamId kWaveform0 = 0x10;
    kz_test::pairing::Run<KzEngineVariantT9> r(true);
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    EXPECT_EQ(
        PairsAfter(
            r, {Core(6, false, KZ_BUS_CHANNEL_SPARE46), LfoBank(7, false, KZ_BUS_CHANNEL_SPARE46),
                Core(71, true, KZ_BUS_CHANNEL_SPARE46), LfoBank(70, true, KZ_BUS_CHANNEL_SPARE46)}),
        1u);
    struct Word {
        std::uint32_t slot;
        std::uint32_t word;
        std::uint32_t pairs;
    };
    for (const Word& w : {Word{70, 3, 1}, Word{7, 5, 0}, Word{7, 11, 1}, Word{7, 4, 0},
                          Word{70, 1, 1}, Word{70, 5, 0}, Word{7, 2, 1}}) {
        EXPECT_EQ(PairsAfter(r, {ParamWordAt(w.slot, kWaveform0, w.word)}), w.pairs)
            << "slot " << w.slot << " word " << w.word;
    }
}

// Two chains of a shaper and a filter at type 5's pair position 9 / 45. Channel B's shaper
// reads `bReads` of channel A's buses; A's shaper writes A's wet right, A's filter (the paired
// child, a step later) A's wet left. Where B's shaper reads what A's filter writes, the pair
// would run it before A's filter: the planner must keep the chains apart.
struct OrderedChainCase {
    const char* name;
    std::uint32_t bReads;
    bool pairs;
};

KzBlockChain* ShaperAndFilter(KzEngineVariantT5& v, KzEngineBusSet& buses, bool channelB,
                              std::uint32_t bReads) {
    if (channelB) {
        buses.SelectChannelB();
    } else {
        buses.SelectChannelA();
    }
    constexpr std::uint32_t kShaper = 0x117;
    constexpr std::uint32_t kFilter = 0x22f;
    KzBlockDescriptor rows[3] = {};
    rows[0].type = kShaper;
    rows[0].inputs[0] = channelB ? bReads : KZ_BUS_CHANNEL_SOURCE;
    rows[0].outputs[0] = KZ_BUS_CHANNEL_WET_RIGHT;
    rows[1].type = kFilter;
    rows[1].inputs[0] = KZ_BUS_CHANNEL_SOURCE;
    rows[1].inputs[1] = KZ_BUS_CHANNEL_WET_RIGHT;
    rows[1].outputs[0] = KZ_BUS_CHANNEL_WET_LEFT;
    rows[1].outputs[1] = KZ_BUS_CHANNEL_SPARE46;
    rows[2].type = KZ_BLOCK_LIST_END;
    KzBlockChain* chain = v.blockFactory()->BuildChain(0, rows, 0);
    if (chain != nullptr) {
        const std::uint32_t linear = KzBitsFromFloat(1.0f);  // the shaper's first-order term
        chain->SetParam(KzMakeParamId(1, 129), &linear);
    }
    return chain;
}

TEST(VariantOrderedPairs, ChainsPairOnlyWhereNoChildOfBRunsBeforeOneOfAItReadsOrWrites) {
    const OrderedChainCase cases[] = {
        {"B's shaper reads A's wet right, which A's shaper writes first", KZ_BUS_A_WET_RIGHT, true},
        {"B's shaper reads A's wet left, which A's filter writes later", KZ_BUS_A_WET_LEFT, false},
    };
    for (const OrderedChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        kz_test::pairing::Run<KzEngineVariantT5> paired(true);
        kz_test::pairing::Run<KzEngineVariantT5> plain(false);
        kz_test::pairing::Run<KzEngineVariantT5> base(true);  // without the chains
        base.Cmd(KzCommandVariant::kCommandRun, 0, 0);
        base.Cmd(kEnable, 0, 1);
        for (kz_test::pairing::Run<KzEngineVariantT5>* r : {&paired, &plain}) {
            r->Cmd(KzCommandVariant::kCommandRun, 0, 0);
            r->Cmd(kEnable, 0, 1);
            for (const bool channelB : {false, true}) {
                KzBlockChain* chain = ShaperAndFilter(r->variant, r->buses, channelB, c.bReads);
                ASSERT_NE(chain, nullptr);
                const std::uint32_t slot = channelB ? 45 : 9;
                ASSERT_EQ(r->variant.InstallBlock(chain, slot, KZ_EFFECT_TEMPLATE_22D, slot), 0u);
                r->Cmd(kEnable, slot, 1);
            }
        }
        EXPECT_EQ(paired.variant.PairedSlotCount(),
                  base.variant.PairedSlotCount() + (c.pairs ? 1 : 0));
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        float left[KZ_BLOCK_FRAMES];
        float right[KZ_BLOCK_FRAMES];
        for (std::uint32_t block = 0; block < 8; ++block) {
            const std::uint32_t frames = block % 3 == 1 ? 41 : KZ_BLOCK_FRAMES;
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                left[i] = noise(rng);
                right[i] = 0.5f * noise(rng);
            }
            paired.Process(left, right, frames);
            plain.Process(left, right, frames);
            for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
                ASSERT_TRUE(kz_test::SameBits(paired.buses.Buffer(i), plain.buses.Buffer(i),
                                              KZ_BLOCK_FRAMES))
                    << "buffer " << i << " after block " << block;
            }
        }
    }
}

}  // namespace ordered_pairs
