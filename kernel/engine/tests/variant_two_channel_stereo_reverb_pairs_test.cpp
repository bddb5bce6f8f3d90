// The stereo reverb at every single position of the heaviest patch of type 5, with phaser
// (0x219) or shared-line delay (0x20c) templates at the pairs: the reverbs' twins pair (their
// tanks in one wide loop) beside the templates' chains and the other blocks with pair loops (33
// pairs with either template, 14 of them not reverbs). The variant with pairing must leave every
// bus buffer with the
// bits of the variant without, after every block, through a parameter changed on channel B, a
// reverb and a chain switched off and on, and the routing option.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace stereo_reverb_pairs {

using namespace kz_test::pairing;

struct StereoReverbPatch {
    const char* name;
    std::uint32_t pairCode;
    std::uint32_t leastPairs;
};

// Tank 1's wet level (section 5, id 1) and output section A's corner (section 7, id 2) changed on
// channel B's position `singleB`, channel A's reverb at `singleA` switched off and on, the chain
// at `chain` too, then the routing.
std::vector<PatchCase> StereoReverbCases(std::initializer_list<StereoReverbPatch> patches,
                                         std::uint32_t singleA, std::uint32_t singleB,
                                         std::uint32_t chain, std::uint32_t route) {
    std::vector<PatchCase> cases;
    for (const StereoReverbPatch& p : patches) {
        // The templates built first, so that the most pairs seen are the whole patch's.
        std::vector<Step> fill = T5Heaviest(KZ_EFFECT_STEREO_REVERB, p.pairCode);
        std::stable_partition(fill.begin(), fill.end(), [&](const Step& s) {
            return s.kind == Step::kBuildCode && s.value == p.pairCode;
        });
        cases.push_back({p.name,
                         Then(fill, {Blocks(8), ParamAt(singleB, KzMakeParamId(5, 1), -12.0f),
                                     ParamAt(singleB, KzMakeParamId(7, 2), 2500.0f), Blocks(3),
                                     Off(singleA), Blocks(3), On(singleA), Off(chain), Blocks(2),
                                     On(chain), Blocks(2), Route(route), Blocks(3)}),
                         true, p.leastPairs});
    }
    return cases;
}

TEST(VariantPairsStereoReverb, Type5HeaviestWithReverbsAtTheSingles) {
    for (const PatchCase& c : StereoReverbCases(
             {{"type 5: stereo reverbs and phaser templates", KZ_EFFECT_TEMPLATE_219, 33},
              {"type 5: stereo reverbs and shared-line delay templates", KZ_EFFECT_TEMPLATE_20C,
               33}},
             5, 41, 48, 2)) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

}  // namespace stereo_reverb_pairs
