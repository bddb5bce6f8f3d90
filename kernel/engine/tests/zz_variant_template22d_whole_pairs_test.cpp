// Template 0x22d's chains as pairs in the whole heaviest shapes.
//
// Every chain of channel B reads channel A's wet right as A's last chain of a run leaves it, and
// A's chains follow one another through the mono bus, so a chain of B cannot move up to its
// twin. Where a block cannot pair with its twin, the planner pairs it with the later channel's
// first block after it that has the same pair loop, once that block's own twin has had its
// turn: A's last chain of a run with B's first chain after it, an ordered pair (B's first
// filter reads what A's filters write, in the series runner after them frame by frame).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/tests/support/heaviest_patches.h"
#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace template22d_whole_pairs {

using namespace kz_test::pairing;

// Template 0x22d's first filter is its twelfth row; parameter 2 is its Q.
constexpr KzParamId kChainFilterQ = KzMakeParamId(12, 2);
// The pre-filter biquads of type 5 pair with their twins whatever else the patch holds.
constexpr std::uint32_t kT5PreFilterPairs = 1;

// The heaviest shape's chains alone: 0x22d at every pair position, the fixed gains on.
kz_test::HeaviestPatch ChainsOnly(kz_test::HeaviestPatch patch) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chains;
    for (const auto& build : patch.builds) {
        if (build.second == KZ_EFFECT_TEMPLATE_22D) {
            chains.push_back(build);
        }
    }
    patch.builds = chains;
    return patch;
}

// The life of a whole shape around one run's last chain of A (lastA) and first chain of B after
// it (firstB), which pair: both heard, B's filter Q changed, A's last chain switched off (B's
// chains then read what the chain before it left) and on, B's first chain off and on, A's last
// chain cleared (the chain before it becomes the last and pairs) and built again, the routing.
std::vector<Step> Life(std::vector<Step> patch, std::uint32_t lastA, std::uint32_t firstB,
                       std::uint32_t route) {
    return Then(Template22DHeard(std::move(patch), lastA, firstB),
                {Blocks(4), ParamAt(firstB, kChainFilterQ, 4.0f), Blocks(2), Off(lastA), Blocks(3),
                 On(lastA), Blocks(2), Off(firstB), Blocks(2), On(firstB), Blocks(2),
                 ClearAt(lastA), Blocks(3), Build(lastA, KZ_EFFECT_TEMPLATE_22D), On(lastA),
                 Blocks(3), Route(route), Blocks(3)});
}

template <typename Variant>
std::uint32_t PairsOf(const std::vector<Step>& steps) {
    Run<Variant> r(true);
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    for (const Step& s : steps) {
        Apply(r, s);
    }
    return r.variant.PairedSlotCount();
}

// Type 5's chains: A's 15 with B's 42, 79 with its twin 86, 98 with B's 101 (the one twin pair
// the shape formed before, beside the two pre-filter biquads that pair with theirs).
// Type 9's: A's 24 with B's 71, 154 with B's 156.
TEST(VariantTemplate22DWholePairs, ChainsOfTheWholeShapesPairWithTheLastOfTheOtherChannel) {
    EXPECT_EQ(PairsOf<KzEngineVariantT5>(
                  Steps(ChainsOnly(kz_test::T5HeaviestPatch(0, KZ_EFFECT_TEMPLATE_22D)))),
              3u + kT5PreFilterPairs);
    EXPECT_EQ(PairsOf<KzEngineVariantT9>(
                  Steps(ChainsOnly(kz_test::T9HeaviestPatch(0, KZ_EFFECT_TEMPLATE_22D)))),
              2u);
    RunPatchCase<KzEngineVariantT5>(
        {"type 5, chains alone",
         Life(Steps(ChainsOnly(kz_test::T5HeaviestPatch(0, KZ_EFFECT_TEMPLATE_22D))), 15, 42, 2),
         true, 3});
    RunPatchCase<KzEngineVariantT9>(
        {"type 9, chains alone",
         Life(Steps(ChainsOnly(kz_test::T9HeaviestPatch(0, KZ_EFFECT_TEMPLATE_22D))), 24, 71, 3),
         true, 2});
}

struct WholeCase {
    std::uint32_t single;
    std::uint32_t pairs;  // with every single's twin that pairs
};

// The whole heaviest shapes with their singles: every buffer alike after every block with
// pairing on and off, and the chains' pairs beside the singles' twins.
TEST(VariantTemplate22DWholePairs, HeaviestShapesMatchSlotOrder) {
    for (const WholeCase& c :
         {WholeCase{KZ_EFFECT_STEREO_REVERB, 29}, WholeCase{KZ_EFFECT_MULTI_VOICE_MOD_DELAY, 29}}) {
        SCOPED_TRACE(::testing::Message() << "type 5, single 0x" << std::hex << c.single);
        const std::vector<Step> patch = T5Heaviest(c.single, KZ_EFFECT_TEMPLATE_22D);
        EXPECT_EQ(PairsOf<KzEngineVariantT5>(patch), c.pairs);
        RunPatchCase<KzEngineVariantT5>({"type 5", Life(patch, 15, 42, 2), true, c.pairs});
    }
    // The composite modulation's 36 twins pair beside the chains' two since it has a pair loop.
    for (const WholeCase& c : {WholeCase{KZ_EFFECT_MULTI_VOICE_MOD_DELAY, 38},
                               WholeCase{KZ_EFFECT_COMPOSITE_MODULATION, 38}}) {
        SCOPED_TRACE(::testing::Message() << "type 9, single 0x" << std::hex << c.single);
        const std::vector<Step> patch = T9Heaviest(c.single, KZ_EFFECT_TEMPLATE_22D);
        EXPECT_EQ(PairsOf<KzEngineVariantT9>(patch), c.pairs);
        RunPatchCase<KzEngineVariantT9>({"type 9", Life(patch, 24, 71, 3), true, c.pairs});
    }
}

}  // namespace template22d_whole_pairs
