// The heaviest shapes with the tuner at every single position. The single positions' builder
// binds a second output to bus 4, which the tuner never touches: bound, it would count as a
// writer of bus 4 and keep every block on it (the template chains' working buffer) in slot order
// in both channels, so that nothing paired. The tuner keeps its first buses only: the chains pair
// as they do beside other singles, and the tuner twins run their pair loop (type 9: 36 tuner
// pairs and 20 chains; type 5: 39 in all). With pairing on and off every buffer must hold the
// same bits after every block.
#include <gtest/gtest.h>

#include "kernel/engine/tests/support/variant_pairing.h"

namespace tuner_singles_pairs {

using namespace kz_test::pairing;

constexpr std::uint32_t kTuner = 0x1001a;
constexpr KzParamId kTunerReference = 1;
constexpr KzParamId kTunerMute = 2;

// `singleA` / `singleB`: twin single positions; `chainA` / `chainB`: twin pair positions.
std::vector<Step> TunerLife(std::vector<Step> patch, std::uint32_t singleA, std::uint32_t singleB,
                            std::uint32_t chainA, std::uint32_t chainB) {
    return Then(std::move(patch), {ParamWordAt(singleA, kTunerMute, 0),
                                   ParamWordAt(singleB, kTunerMute, 0),
                                   Blocks(6),
                                   ParamAt(singleB, kTunerReference, 432.0f),
                                   Feedback(chainB, -3.0f),
                                   Blocks(3),
                                   Off(singleA),
                                   Blocks(2),
                                   On(singleA),
                                   Off(singleB),
                                   Blocks(2),
                                   On(singleB),
                                   Off(chainA),
                                   Blocks(2),
                                   On(chainA),
                                   ClearAt(singleB),
                                   Blocks(2),
                                   Build(singleB, kTuner),
                                   Blocks(2),
                                   Route(1),
                                   Blocks(3)});
}

TEST(VariantPairing, Type9HeaviestWithTunerSinglesPairsItsChains) {
    RunPatchCase<KzEngineVariantT9>(
        {"tuner singles, 0x219 pairs",
         TunerLife(T9Heaviest(kTuner, KZ_EFFECT_TEMPLATE_219), 45, 110, 6, 71), true, 56});
    RunPatchCase<KzEngineVariantT9>(
        {"tuner singles, 0x21e pairs",
         TunerLife(T9Heaviest(kTuner, KZ_EFFECT_TEMPLATE_21E), 45, 110, 6, 71), true, 56});
}

TEST(VariantPairing, Type5HeaviestWithTunerSinglesPairsItsChains) {
    RunPatchCase<KzEngineVariantT5>(
        {"tuner singles, 0x219 pairs",
         TunerLife(T5Heaviest(kTuner, KZ_EFFECT_TEMPLATE_219), 4, 40, 9, 45), true, 39});
}

}  // namespace tuner_singles_pairs
