// The four-voice modulated delay (0x21a) at every single position of the heaviest patches of
// types 5 and 9, with phaser (0x219) or 0x22d templates at the pairs. The delay draws from the
// shared generator only while one of its LFOs is a random one: without, its blocks may pass each
// other and the chains pair around them; with random LFOs on some of them, those keep slot order
// among the drawing blocks. The variant with pairing must leave every bus buffer and the
// generator as the variant without, after every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace voice_delay_draws {

using namespace kz_test::pairing;

// LFO k's fields: section 1, 0x10 the waveform word, 0x20 the frequency, 0x30 the smoothing
// corner in hundreds of Hz; section 7 the voices' levels in dB.
constexpr KzParamId LfoField(std::uint32_t field, std::uint32_t k) {
    return KzMakeParamId(1, field | k);
}

// LFO 1 of the delay at `slot` made a random one (`waveform`) stepping at 1500 Hz through a
// smoother with a corner of 5 kHz, so that every draw reaches the read times and the output.
std::vector<Step> RandomLfo(std::uint32_t slot, std::uint32_t waveform) {
    return {ParamWordAt(slot, LfoField(0x10, 1), waveform),
            ParamAt(slot, LfoField(0x20, 1), 1500.0f), ParamAt(slot, LfoField(0x30, 1), 50.0f)};
}

struct DrawsPatch {
    const char* name;
    std::uint32_t pairCode;
    std::vector<std::uint32_t> randomSlots;  // delays given a random LFO before the templates
    std::uint32_t leastPairs;
    bool allDraw = false;  // every delay given one
};

// The delays built first and their random LFOs set while nothing pairs (the run order is then
// slot order whatever the delays draw), the templates after: every plan the variant makes with
// the templates sees which delays draw. Then a level changed on channel B's delay at `singleB`,
// channel A's delay at `singleA` and the chain at `chain` switched off and on, and the routing.
std::vector<PatchCase> DrawsCases(std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                                  const std::vector<DrawsPatch>& patches, std::uint32_t singleA,
                                  std::uint32_t singleB, std::uint32_t chain, std::uint32_t route) {
    std::vector<PatchCase> cases;
    for (const DrawsPatch& p : patches) {
        std::vector<Step> fill = heaviest(KZ_EFFECT_MULTI_VOICE_MOD_DELAY, p.pairCode);
        const auto templates = std::stable_partition(fill.begin(), fill.end(), [&](const Step& s) {
            return !(s.kind == Step::kBuildCode && s.value == p.pairCode);
        });
        std::vector<std::uint32_t> drawing = p.randomSlots;
        for (const Step& s : fill) {
            if (p.allDraw && s.kind == Step::kBuildCode &&
                s.value == KZ_EFFECT_MULTI_VOICE_MOD_DELAY) {
                drawing.push_back(s.slot);
            }
        }
        std::vector<Step> random;
        for (std::size_t i = 0; i < drawing.size(); ++i) {
            const std::uint32_t waveform =
                i % 2 == 0 ? KzLfoRunner::kRandomStep : KzLfoRunner::kRandomStepAlt;
            for (const Step& s : RandomLfo(drawing[i], waveform)) {
                random.push_back(s);
            }
        }
        fill.insert(templates, random.begin(), random.end());
        cases.push_back({p.name,
                         Then(fill, {Blocks(8), ParamAt(singleB, KzMakeParamId(7, 2), -3.0f),
                                     Blocks(3), Off(singleA), Blocks(3), On(singleA), Off(chain),
                                     Blocks(2), On(chain), Blocks(2), Route(route), Blocks(3)}),
                         p.leastPairs > 0, p.leastPairs});
    }
    return cases;
}

// Type 5: the eight chain pairs of 0x219 and the six twins of the fixed pre-filter biquads form
// around delays that draw nothing (channel B's delays that the chains follow move up past channel
// A's). Drawing delays keep their order among themselves: with every delay drawing, B's cannot
// pass A's and only the biquads pair. The variant must come out with the bits of slot order
// either way. 0x22d's chains form no pair (channel B's first filter reads channel A's wet right).
TEST(VariantPairsVoiceDelay, Type5HeaviestWithDrawingAndQuietDelays) {
    for (const PatchCase& c :
         DrawsCases(T5Heaviest,
                    {{"type 5: quiet delays and phaser templates", KZ_EFFECT_TEMPLATE_219, {}, 14},
                     {"type 5: drawing delays 4 and 40 and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {4u, 40u},
                      14},
                     {"type 5: drawing delays 20, 23 and 59, 62 and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {20u, 23u, 59u, 62u},
                      14},
                     {"type 5: every delay drawing and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {},
                      6,
                      true},
                     {"type 5: drawing delays 5 and 41 and 0x22d templates",
                      KZ_EFFECT_TEMPLATE_22D,
                      {5u, 41u},
                      6}},
                    5, 41, 48, 2)) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

// Type 9: the twenty chain pairs of 0x219 around quiet and drawing delays (here no chain waits
// for a delay of channel B to pass one of A's); none with 0x22d.
TEST(VariantPairsVoiceDelay, Type9HeaviestWithDrawingAndQuietDelays) {
    for (const PatchCase& c :
         DrawsCases(T9Heaviest,
                    {{"type 9: quiet delays and phaser templates", KZ_EFFECT_TEMPLATE_219, {}, 20},
                     {"type 9: drawing delays 45 and 110 and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {45u, 110u},
                      20},
                     {"type 9: every delay drawing and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {},
                      20,
                      true},
                     {"type 9: drawing delays 46 and 111 and 0x22d templates",
                      KZ_EFFECT_TEMPLATE_22D,
                      {46u, 111u},
                      0}},
                    45, 110, 136, 3)) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

}  // namespace voice_delay_draws
