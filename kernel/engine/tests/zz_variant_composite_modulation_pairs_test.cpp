// The heaviest shapes with the composite modulation at every single position, and at every pair
// position beside four-voice delays. It writes each of its outputs in full before it reads them
// (at the singles the second is bus 4, the template chains' working buffer; at the pairs its LFOs
// write buses 4 to 7 and 16) and draws from the shared generator only while an LFO is random, so
// channel B's blocks pass channel A's: beside the singles the chains pair (twenty in type 9,
// fourteen in type 5), beside the pair positions the delays. With random LFOs the drawing blocks
// keep their order among themselves (none of them moves in these shapes: whether a block says it
// draws is checked against the generator in the blocks' own test) and the others still pair.
// With pairing on and off every buffer must hold the same bits after every block, and both runs
// must leave the generator alike.
#include <gtest/gtest.h>

#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/engine/tests/support/variant_pairing.h"

namespace composite_modulation_pairs {

using namespace kz_test::pairing;

constexpr std::uint32_t kComposite = KZ_EFFECT_COMPOSITE_MODULATION;
const KzParamId kSecondLfoWaveform = KzMakeParamId(1, 0x11);
const KzParamId kSecondLfoFrequency = KzMakeParamId(1, 0x21);
const KzParamId kSecondLfoAmplitude = KzMakeParamId(1, 0x41);
const KzParamId kSecondWeight = KzMakeParamId(2, 1);
const KzParamId kBaseSeconds = KzMakeParamId(4, 64);

// Random steps on the second mixed LFO of `slot`, heard through its weight.
std::vector<Step> RandomLfo(std::uint32_t slot) {
    return {ParamWordAt(slot, kSecondLfoWaveform, KzLfoRunner::kRandomStep),
            ParamAt(slot, kSecondLfoFrequency, 900.0f), ParamAt(slot, kSecondLfoAmplitude, 0.5f),
            ParamAt(slot, kSecondWeight, 0.0f)};
}

// `singleA` / `singleB`: twin single positions; `chainA` / `chainB`: twin pair positions.
std::vector<Step> CompositeLife(std::vector<Step> patch, std::uint32_t singleA,
                                std::uint32_t singleB, std::uint32_t chainA, std::uint32_t chainB) {
    return Then(std::move(patch),
                {Blocks(6), ParamAt(singleB, kBaseSeconds, 0.0001f), Feedback(chainB, -3.0f),
                 Blocks(3), Off(singleA), Blocks(2), On(singleA), Off(singleB), Blocks(2),
                 On(singleB), Off(chainA), Blocks(2), On(chainA), ClearAt(singleB), Blocks(2),
                 Build(singleB, kComposite), Blocks(2), Route(1), Blocks(3)});
}

std::vector<Step> WithRandomLfos(std::vector<Step> patch, std::initializer_list<std::uint32_t> at) {
    for (std::uint32_t slot : at) {
        for (const Step& s : RandomLfo(slot)) {
            patch.push_back(s);
        }
    }
    return patch;
}

// Every composite modulation of the patch with a random LFO.
std::vector<Step> AllRandom(const kz_test::HeaviestPatch& shape) {
    std::vector<Step> patch = Steps(shape);
    for (const auto& [slot, code] : shape.builds) {
        if (code == kComposite) {
            patch = WithRandomLfos(std::move(patch), {slot});
        }
    }
    return patch;
}

TEST(VariantPairing, Type9HeaviestWithCompositeSinglesPairs) {
    const auto shape = kz_test::T9HeaviestPatch(kComposite, KZ_EFFECT_TEMPLATE_219);
    RunPatchCase<KzEngineVariantT9>(
        {"quiet LFOs", CompositeLife(Steps(shape), 45, 110, 6, 71), true, 20});
    RunPatchCase<KzEngineVariantT9>(
        {"random LFOs at the last singles",
         CompositeLife(WithRandomLfos(Steps(shape), {45, 46, 110, 111}), 45, 110, 6, 71), true,
         20});
    RunPatchCase<KzEngineVariantT9>(
        {"random LFOs everywhere", CompositeLife(AllRandom(shape), 45, 110, 6, 71), true, 20});
}

TEST(VariantPairing, Type5HeaviestWithCompositeSinglesPairs) {
    RunPatchCase<KzEngineVariantT5>(
        {"quiet LFOs", CompositeLife(T5Heaviest(kComposite, KZ_EFFECT_TEMPLATE_219), 4, 40, 9, 45),
         true, 14});
}

// At the pair positions (outputs 2 to 6, its LFOs, on buses 4 to 7 and 16) it writes every
// output first as well, so that beside it the four-voice delays at the singles pair (36 twins in
// type 9, 31 pairs in type 5).
std::vector<Step> PairPositionLife(std::vector<Step> patch, std::uint32_t pairA,
                                   std::uint32_t pairB) {
    return Then(std::move(patch), {Blocks(6), ParamAt(pairB, kBaseSeconds, 0.0001f), Blocks(3),
                                   Off(pairA), Blocks(2), On(pairA), ClearAt(pairB), Blocks(2),
                                   Build(pairB, kComposite), Blocks(2), Route(1), Blocks(3)});
}

TEST(VariantPairing, Type9HeaviestWithCompositePairPositionsPairsTheDelays) {
    const auto shape = kz_test::T9HeaviestPatch(KZ_EFFECT_MULTI_VOICE_MOD_DELAY, kComposite);
    RunPatchCase<KzEngineVariantT9>(
        {"quiet LFOs", PairPositionLife(Steps(shape), 6, 71), true, 36});
    RunPatchCase<KzEngineVariantT9>(
        {"random LFOs everywhere", PairPositionLife(AllRandom(shape), 6, 71), true, 36});
}

TEST(VariantPairing, Type5HeaviestWithCompositePairPositionsPairsTheDelays) {
    RunPatchCase<KzEngineVariantT5>(
        {"quiet LFOs",
         PairPositionLife(T5Heaviest(KZ_EFFECT_MULTI_VOICE_MOD_DELAY, kComposite), 9, 45), true,
         31});
}

}  // namespace composite_modulation_pairs
