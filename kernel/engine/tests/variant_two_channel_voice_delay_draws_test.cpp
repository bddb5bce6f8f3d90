// The four-voice modulated delay (0x21a) at every single position of the heaviest patches of
// types 5 and 9, with phaser (0x219) or 0x22d templates at the pairs. The delay draws from the
// shared generator only while one of its LFOs is a random one: without, its blocks may pass each
// other, its twins pair (its pair loop) and the chains pair around them; with random LFOs on some
// of them, those keep slot order among the drawing blocks. The variant with pairing must leave
// every bus buffer and the generator as the variant without, after every block.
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
    std::vector<std::uint32_t> randomSlots;  // channel A's delays given a random LFO
    std::uint32_t leastPairs;
    bool allDraw = false;  // every delay of channel A given one
};

// Channel A's slots of the single positions and ranges.
bool T5ChannelA(std::uint32_t slot) {
    return slot <= 37 || (slot >= 74 && slot <= 80);
}
bool T9ChannelA(std::uint32_t slot) {
    return slot <= 67;
}

// Channel A's delays built first and their random LFOs set before anything of channel B is there
// (nothing can pair, so the run order is slot order whatever the delays draw); channel B's
// delays and the templates after, so that every plan made with a pair in it knows which delays
// draw. Then a level changed on channel B's delay at `singleB`, channel A's delay at `singleA` and
// the chain at `chain` switched off and on, and the routing.
std::vector<PatchCase> DrawsCases(std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                                  bool (*channelA)(std::uint32_t),
                                  const std::vector<DrawsPatch>& patches, std::uint32_t singleA,
                                  std::uint32_t singleB, std::uint32_t chain, std::uint32_t route) {
    std::vector<PatchCase> cases;
    for (const DrawsPatch& p : patches) {
        std::vector<Step> fill = heaviest(KZ_EFFECT_MULTI_VOICE_MOD_DELAY, p.pairCode);
        const auto rest = std::stable_partition(fill.begin(), fill.end(), [&](const Step& s) {
            return s.kind == Step::kBuildCode && s.value == KZ_EFFECT_MULTI_VOICE_MOD_DELAY &&
                   channelA(s.slot);
        });
        std::vector<std::uint32_t> drawing = p.randomSlots;
        for (auto s = fill.begin(); p.allDraw && s != rest; ++s) {
            drawing.push_back(s->slot);
        }
        std::vector<Step> random;
        for (std::size_t i = 0; i < drawing.size(); ++i) {
            const std::uint32_t waveform =
                i % 2 == 0 ? KzLfoRunner::kRandomStep : KzLfoRunner::kRandomStepAlt;
            for (const Step& s : RandomLfo(drawing[i], waveform)) {
                random.push_back(s);
            }
        }
        fill.insert(rest, random.begin(), random.end());
        cases.push_back({p.name,
                         Then(fill, {Blocks(8), ParamAt(singleB, KzMakeParamId(7, 2), -3.0f),
                                     Blocks(3), Off(singleA), Blocks(3), On(singleA), Off(chain),
                                     Blocks(2), On(chain), Blocks(2), Route(route), Blocks(3)}),
                         p.leastPairs > 0, p.leastPairs});
    }
    return cases;
}

// Type 5: 39 pairs with 0x219 (the 25 delay twins, the eight chains, the six pre-filter
// biquads), 31 with 0x22d (whose chains do not pair: channel B's first filter reads channel A's
// wet right). A drawing delay of channel A still pairs with its quiet twin (the pair then runs
// them one after the other) and keeps its order among the drawing blocks.
TEST(VariantPairsVoiceDelay, Type5HeaviestWithDrawingAndQuietDelays) {
    for (const PatchCase& c :
         DrawsCases(T5Heaviest, T5ChannelA,
                    {{"type 5: quiet delays and phaser templates", KZ_EFFECT_TEMPLATE_219, {}, 39},
                     {"type 5: drawing delays 4 and 20 and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {4u, 20u},
                      39},
                     {"type 5: every delay of A drawing and phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {},
                      39,
                      true},
                     {"type 5: quiet delays and 0x22d templates", KZ_EFFECT_TEMPLATE_22D, {}, 31},
                     {"type 5: drawing delays 5 and 36 and 0x22d templates",
                      KZ_EFFECT_TEMPLATE_22D,
                      {5u, 36u},
                      31}},
                    5, 41, 48, 2)) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

// Type 9: 56 pairs with 0x219 (the 36 delay twins and the twenty chains); with 0x22d the 36
// delay twins (the chains' LFO banks' buses are working buffers at their default words).
TEST(VariantPairsVoiceDelay, Type9HeaviestWithDrawingAndQuietDelays) {
    for (const PatchCase& c : DrawsCases(
             T9Heaviest, T9ChannelA,
             {{"type 9: quiet delays and phaser templates", KZ_EFFECT_TEMPLATE_219, {}, 56},
              {"type 9: drawing delays 45 and 46 and phaser templates",
               KZ_EFFECT_TEMPLATE_219,
               {45u, 46u},
               56},
              {"type 9: every delay of A drawing and phaser templates",
               KZ_EFFECT_TEMPLATE_219,
               {},
               56,
               true},
              {"type 9: quiet delays and 0x22d templates", KZ_EFFECT_TEMPLATE_22D, {}, 36},
              {"type 9: drawing delay 46 and 0x22d templates", KZ_EFFECT_TEMPLATE_22D, {46u}, 36}},
             45, 110, 136, 3)) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

}  // namespace voice_delay_draws
