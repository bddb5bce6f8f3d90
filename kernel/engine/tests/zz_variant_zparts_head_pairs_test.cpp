// Template 0x22d's chains that cannot pair whole: the head of channel B's chain (its parts before
// a paired step, here the filters, which read channel A's wet right) runs paired beside channel
// A's chain at A's step, on buffers of B's chain's own, its tail at its own place.
//
// Every B chain of a run needs A's last chain of the run (its first filter reads A's wet right),
// and the B chains of a run follow one another; their heads read nothing of A and write only
// buffers that their tails write first again (B's wet right, bus 7) or B's own working buffers
// (buses 4, 5, 6, 16), so with those buffers per chain the heads pass everything between.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/tests/support/heaviest_patches.h"
#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace parts_head_pairs {

using namespace kz_test::pairing;

// Template 0x22d's rows: the LFO banks are rows 2 and 7, the first filter row 12.
constexpr KzParamId kFirstBankWave0 = KzMakeParamId(2, 0x10);
constexpr KzParamId kSecondBankWave0 = KzMakeParamId(7, 0x10);
constexpr KzParamId kChainFilterQ = KzMakeParamId(12, 2);

// The random-step word, a sine's, and one that leaves the output (bus 4) alone.
constexpr std::uint32_t kRandomSteps = 3;
constexpr std::uint32_t kSine = 2;
constexpr std::uint32_t kLeavesOutput = 9;

struct Counts {
    std::uint32_t pairs;
    std::uint32_t heads;
};

template <typename Variant>
Counts CountsOf(const std::vector<Step>& steps) {
    Run<Variant> r(true);
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    for (const Step& s : steps) {
        Apply(r, s);
    }
    return {r.variant.PairedSlotCount(), r.variant.PairedHeadCount()};
}

std::vector<Step> T9Chains() {
    return Steps(kz_test::T9HeaviestPatch(0, KZ_EFFECT_TEMPLATE_22D));
}

// The whole pairs stay as they were; every chain position left over pairs its head: type 9's
// 20 positions less the two whole pairs (A's 24 with B's 71, 154 with 156), type 5's 8 less 3.
TEST(VariantPartsHeadPairs, HeadsPairWhereChainsCannotPairWhole) {
    struct Case {
        std::uint32_t single;
        Counts t9;
        Counts t5;
    };
    for (const Case& c :
         {Case{0, {2, 18}, {4, 5}}, Case{KZ_EFFECT_MULTI_VOICE_MOD_DELAY, {38, 18}, {29, 5}},
          Case{KZ_EFFECT_STEREO_REVERB, {38, 18}, {29, 5}}}) {
        SCOPED_TRACE(::testing::Message() << "single 0x" << std::hex << c.single);
        const Counts t9 = CountsOf<KzEngineVariantT9>(T9Heaviest(c.single, KZ_EFFECT_TEMPLATE_22D));
        const Counts t5 = CountsOf<KzEngineVariantT5>(T5Heaviest(c.single, KZ_EFFECT_TEMPLATE_22D));
        EXPECT_EQ(t9.pairs, c.t9.pairs);
        EXPECT_EQ(t9.heads, c.t9.heads);
        EXPECT_EQ(t5.pairs, c.t5.pairs);
        EXPECT_EQ(t5.heads, c.t5.heads);
    }
}

// Where the footprints forbid a head to pass, it stays with its tail. A head ends where only the
// pair's steps are left (0x22d's filters), so no shorter head stands in for it.
TEST(VariantPartsHeadPairs, HeadsFollowTheFootprints) {
    struct Case {
        const char* name;
        std::vector<Step> more;
        Counts counts;
    };
    const Case cases[] = {
        {"as built", {}, {2, 18}},
        // A bank of B73 draws, and nothing it passes does: its head pairs.
        {"one bank draws", {ParamWordAt(73, kSecondBankWave0, kRandomSteps)}, {2, 18}},
        // A10 lies between A8 and B73 and draws: B73's head up to its first bank stays behind
        // it, and so does the one up to the filters.
        {"a chain it passes draws",
         {ParamWordAt(73, kFirstBankWave0, kRandomSteps),
          ParamWordAt(10, kFirstBankWave0, kRandomSteps)},
         {2, 17}},
        // Where only B73's second bank draws, its head still holds it.
        {"a chain it passes draws, the head's first bank does not",
         {ParamWordAt(73, kSecondBankWave0, kRandomSteps),
          ParamWordAt(10, kFirstBankWave0, kRandomSteps)},
         {2, 17}},
        // B73's first bank runs in an earlier step of the pair than A8's second, and both draw.
        {"a later step of A's chain draws",
         {ParamWordAt(73, kFirstBankWave0, kRandomSteps),
          ParamWordAt(8, kSecondBankWave0, kRandomSteps)},
         {2, 17}},
        // In the same step as A's, or in a later one, a draw keeps the order of slot order.
        {"A's first bank draws, B's second",
         {ParamWordAt(73, kSecondBankWave0, kRandomSteps),
          ParamWordAt(8, kFirstBankWave0, kRandomSteps)},
         {2, 18}},
        // Bus 4 is then no working buffer: the whole pairs run their banks apart (pairing from
        // the filters on, ProcessPairFrom), and no head passes A's chains, which write bus 4.
        {"B's bank leaves bus 4 alone", {ParamWordAt(73, kFirstBankWave0, kLeavesOutput)}, {2, 0}},
        {"A's bank leaves bus 4 alone", {ParamWordAt(8, kFirstBankWave0, kLeavesOutput)}, {2, 0}},
        {"A8 cleared", {ClearAt(8)}, {2, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Step> steps = T9Chains();
        steps.insert(steps.end(), c.more.begin(), c.more.end());
        const Counts counts = CountsOf<KzEngineVariantT9>(steps);
        EXPECT_EQ(counts.pairs, c.counts.pairs);
        EXPECT_EQ(counts.heads, c.counts.heads);
    }
}

// Random steps in LFO 0 of a chain's second bank (the cutoff in hundreds of hertz), heard through
// the second mix and shaper (c1 = 1) in the second filter's control, after `steps`.
std::vector<Step> Draws(std::vector<Step> steps, std::uint32_t chain, float cutoff) {
    return Then(std::move(steps), {ParamAt(chain, KzMakeParamId(8, 0), 0.0f),
                                   ParamAt(chain, KzMakeParamId(9, 129), 1.0f),
                                   ParamAt(chain, KzMakeParamId(7, 0x20), 1500.0f),
                                   ParamAt(chain, KzMakeParamId(7, 0x30), cutoff),
                                   ParamAt(chain, KzMakeParamId(7, 0x40), 0.75f),
                                   ParamWordAt(chain, kSecondBankWave0, kRandomSteps)});
}

// The life of a shape around chainA and chainB, whose heads pair: both heard; B's filter Q;
// B's chain off and on (its tail runs where its head ran); A's chain off (B's head alone at A's
// step) and on; random steps in B's second bank, heard; then beside random steps in the second
// bank of `passed`, a chain B's head would pass (B's head stays whole), and B's
// first bank drawing beside A's second (B's head stays whole): paired anyway, the drawing banks
// take each other's values, which the later banks hear; back to sines; B's bank leaving bus 4
// alone and back; both chains cleared and built again; the routing.
std::vector<Step> Life(std::vector<Step> patch, std::uint32_t chainA, std::uint32_t chainB,
                       std::uint32_t passed, std::uint32_t route) {
    std::vector<Step> steps =
        Then(Template22DHeard(std::move(patch), chainA, chainB),
             {Blocks(3), ParamAt(chainB, kChainFilterQ, 4.0f), Blocks(2), Off(chainB), Blocks(2),
              On(chainB), Blocks(2), Off(chainA), Blocks(3), On(chainA), Blocks(2)});
    steps = Then(Draws(std::move(steps), chainB, 5.0f), {Blocks(3)});
    steps = Then(Draws(std::move(steps), passed, 20.0f),
                 {Blocks(3), ParamWordAt(passed, kSecondBankWave0, kSine),
                  ParamWordAt(chainB, kSecondBankWave0, kSine),
                  ParamAt(chainB, KzMakeParamId(2, 0x20), 1500.0f),
                  ParamWordAt(chainB, kFirstBankWave0, kRandomSteps)});
    return Then(Draws(std::move(steps), chainA, 30.0f),
                {Blocks(3),
                 ParamWordAt(chainA, kSecondBankWave0, kSine),
                 ParamWordAt(chainB, kFirstBankWave0, kSine),
                 Blocks(2),
                 ParamWordAt(chainB, kFirstBankWave0, kLeavesOutput),
                 Blocks(3),
                 ParamWordAt(chainB, kFirstBankWave0, kSine),
                 Blocks(2),
                 ClearAt(chainB),
                 Blocks(2),
                 Build(chainB, KZ_EFFECT_TEMPLATE_22D),
                 On(chainB),
                 Blocks(2),
                 ClearAt(chainA),
                 Blocks(2),
                 Build(chainA, KZ_EFFECT_TEMPLATE_22D),
                 On(chainA),
                 Blocks(2),
                 Route(route),
                 Blocks(3)});
}

// All 43 buffers after every block with pairing on and off, and the shared generator's state.
TEST(VariantPartsHeadPairs, HeadPairsMatchSlotOrder) {
    // Type 9: A8 with its twin B73 (A10 lies between); A6 with B89, whose twin A24 pairs whole
    // with B71 (A8 lies between).
    RunPatchCase<KzEngineVariantT9>(
        {"type 9, chains, 8 and 73", Life(T9Chains(), 8, 73, 10, 3), true, 2});
    RunPatchCase<KzEngineVariantT9>(
        {"type 9, chains, 6 and 89", Life(T9Chains(), 6, 89, 8, 3), true, 2});
    RunPatchCase<KzEngineVariantT9>(
        {"type 9, single 0x21a",
         Life(T9Heaviest(KZ_EFFECT_MULTI_VOICE_MOD_DELAY, KZ_EFFECT_TEMPLATE_22D), 8, 73, 10, 3),
         true, 38});
    // Type 5: A9 with its twin B45 (A15 lies between).
    RunPatchCase<KzEngineVariantT5>(
        {"type 5, single 0x221",
         Life(T5Heaviest(KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_22D), 9, 45, 15, 2), true,
         29});
}

}  // namespace parts_head_pairs
