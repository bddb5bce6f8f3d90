// The stereo modulated delay (a block with a pair loop) at every single position of the heaviest
// patches of types 5 and 9, with phaser (0x219) or 0x21e templates at the pairs: the variant with
// pairing runs the delays' twins as pairs beside the chains' and leaves every bus buffer with the
// bits of the variant without, after every block, through a parameter changed on channel B, a
// delay and a chain switched off and on, and the routing option.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace stereo_delay_pairs {

using namespace kz_test::pairing;

struct StereoDelayPatch {
    const char* name;
    std::uint32_t pairCode;
    bool expectPairs;
    std::uint32_t leastPairs;
};

// The delay's master gain (section 14, id 5) changed on channel B's position `singleB`, channel
// A's delay at `singleA` switched off and on, the chain at `chain` too, then the routing.
std::vector<PatchCase> StereoDelayCases(std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                                        std::initializer_list<StereoDelayPatch> patches,
                                        std::uint32_t singleA, std::uint32_t singleB,
                                        std::uint32_t chain, std::uint32_t route) {
    std::vector<PatchCase> cases;
    for (const StereoDelayPatch& p : patches) {
        // The templates built first: the most pairs seen over the steps are then the whole
        // patch's, not those of a patch still without the chains that may hold the delays apart.
        std::vector<Step> fill = heaviest(KZ_EFFECT_STEREO_MOD_DELAY, p.pairCode);
        std::stable_partition(fill.begin(), fill.end(), [&](const Step& s) {
            return s.kind == Step::kBuildCode && s.value == p.pairCode;
        });
        cases.push_back({p.name,
                         Then(fill, {Blocks(8), ParamAt(singleB, KzMakeParamId(14, 5), 0.5f),
                                     Blocks(3), Off(singleA), Blocks(3), On(singleA), Off(chain),
                                     Blocks(2), On(chain), Blocks(2), Route(route), Blocks(3)}),
                         p.expectPairs, p.leastPairs});
    }
    return cases;
}

// Type 5 has 25 single positions with a twin on channel B (the four single positions, the
// seventeen of the first range and the four of the second): with the eight chain pairs of 0x219
// or 0x21e (whose children write their working buses first) and the fixed pre-filter biquads'
// twins, 39 pairs.
TEST(VariantPairsStereoModDelay, Type5HeaviestPairsTheDelays) {
    for (const PatchCase& c :
         StereoDelayCases(T5Heaviest,
                          {{"type 5: stereo modulated delays and phaser templates",
                            KZ_EFFECT_TEMPLATE_219, true, 39},
                           {"type 5: stereo modulated delays and 0x21e templates",
                            KZ_EFFECT_TEMPLATE_21E, true, 39}},
                          5, 41, 48, 2)) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

// Type 9: the 36 delay twins and the twenty chain pairs of 0x219 or 0x21e.
TEST(VariantPairsStereoModDelay, Type9HeaviestPairsTheDelays) {
    for (const PatchCase& c :
         StereoDelayCases(T9Heaviest,
                          {{"type 9: stereo modulated delays and phaser templates",
                            KZ_EFFECT_TEMPLATE_219, true, 56},
                           {"type 9: stereo modulated delays and 0x21e templates",
                            KZ_EFFECT_TEMPLATE_21E, true, 56}},
                          45, 110, 136, 3)) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

}  // namespace stereo_delay_pairs
