// The four-voice modulated delay (0x21a) at every single position of the heaviest patches of
// types 5 and 9, with phaser (0x219) or 0x22d templates at the pairs. The delay draws from the
// shared generator only while one of its LFOs is a random one: without, its blocks may pass each
// other, its twins pair (its pair loop) and the chains pair around them; with random LFOs on some
// of them, those keep slot order among the drawing blocks. Every delay is set to carry its input
// within the case (below), so every draw reaches the buses. The patches with drawing delays on
// both channels hold a drawing delay of channel B whose quiet twin on channel A lies before a
// drawing delay of A: paired, B's delay would run before A's and take its values, so the pair
// must not form; one case makes B's delay draw only once the pairs have run, so the variant must
// plan again on that message. The variant with pairing must leave every bus buffer and the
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

// Voice 0 of the delay at `slot` made to carry its input at once. By default every voice reads
// 0.5 s back, about as long as a case runs: the channels' chains of delays answer silence, and a
// silent line reads the same whatever the LFOs draw. Here voice 0 reads 0.5 ms back (with the
// block's latency about 44 samples: a draw reaches the end of a channel's chain within some 15
// blocks) moved by 0.5 ms of depth, base and depth gliding there at once (the base from 0.5 s at
// 18 Hz, the depth from rest at 1 Hz), at 0 dB (-12 dB by default: the chains would leave
// nothing of the signal).
std::vector<Step> Audible(std::uint32_t slot) {
    return {ParamAt(slot, KzMakeParamId(3, 64), 0.0005f),
            ParamAt(slot, KzMakeParamId(3, 320), 10000.0f),
            ParamAt(slot, KzMakeParamId(3, 192), 0.0005f),
            ParamAt(slot, KzMakeParamId(3, 448), 10000.0f),
            ParamAt(slot, KzMakeParamId(7, 0), 0.0f)};
}

struct DrawsPatch {
    const char* name;
    std::uint32_t pairCode;
    std::vector<std::uint32_t> randomSlots;  // delays given a random LFO after their build
    std::uint32_t leastPairs;
    bool allDraw = false;  // every delay of channel A given one
    // Delays given a random LFO once the patch has run with its pairs (the variant plans again).
    std::vector<std::uint32_t> lateSlots = {};
};

// Channel A's slots of the single positions and ranges.
bool T5ChannelA(std::uint32_t slot) {
    return slot <= 37 || (slot >= 74 && slot <= 80);
}
bool T9ChannelA(std::uint32_t slot) {
    return slot <= 67;
}

// Blocks the patches with draws run before anything is built: the non-finite input samples
// RunPatchCase feeds in block 9 would stay in every delay of channel A that exists then (its line
// and sections keep them; no sanitizing runs here) and make the channel answer non-finite
// samples whatever its delays draw. The quiet patches take them through their delays.
constexpr std::uint32_t kCleanBlocks = 10;

bool IsDelayBuild(const Step& s) {
    return s.kind == Step::kBuildCode && s.value == KZ_EFFECT_MULTI_VOICE_MOD_DELAY;
}

// Channel A's delays built first, each made audible and, where it draws, given its random LFO
// before anything of channel B is there (nothing can pair, so the run order is slot order
// whatever the delays draw); channel B's delays and the templates after, each delay made audible
// and given its random LFO right after its build (a build plans with B's delay still quiet; the
// message plans again). The delays at `linkSources` take no block messages (those feed the
// slot's links): they are switched off, as their 0.5 s would silence their channel. After 8
// blocks the late delays are given random LFOs, then a level changed on channel B's delay at
// `singleB`, channel A's delay at `singleA` and the chain at `chain` switched off and on, and
// the routing.
std::vector<PatchCase> DrawsCases(std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                                  bool (*channelA)(std::uint32_t),
                                  const std::vector<DrawsPatch>& patches, std::uint32_t singleA,
                                  std::uint32_t singleB, std::uint32_t chain, std::uint32_t route,
                                  const std::vector<std::uint32_t>& linkSources = {}) {
    std::vector<PatchCase> cases;
    for (const DrawsPatch& p : patches) {
        std::vector<Step> fill = heaviest(KZ_EFFECT_MULTI_VOICE_MOD_DELAY, p.pairCode);
        const auto rest = std::stable_partition(fill.begin(), fill.end(), [&](const Step& s) {
            return IsDelayBuild(s) && channelA(s.slot);
        });
        std::vector<Step> steps;
        if (!p.randomSlots.empty() || p.allDraw || !p.lateSlots.empty()) {
            steps.push_back(Blocks(kCleanBlocks));
        }
        std::uint32_t drawing = 0;
        const auto giveRandomLfo = [&](std::vector<Step>& to, std::uint32_t slot) {
            const std::uint32_t waveform =
                drawing++ % 2 == 0 ? KzLfoRunner::kRandomStep : KzLfoRunner::kRandomStepAlt;
            for (const Step& s : RandomLfo(slot, waveform)) {
                to.push_back(s);
            }
        };
        for (auto s = fill.begin(); s != fill.end(); ++s) {
            steps.push_back(*s);
            if (!IsDelayBuild(*s)) {
                continue;
            }
            if (std::ranges::count(linkSources, s->slot) != 0) {
                steps.push_back(Off(s->slot));
                continue;
            }
            for (const Step& a : Audible(s->slot)) {
                steps.push_back(a);
            }
            if ((p.allDraw && s < rest) || std::ranges::count(p.randomSlots, s->slot) != 0) {
                giveRandomLfo(steps, s->slot);
            }
        }
        steps.push_back(Blocks(8));
        for (std::uint32_t slot : p.lateSlots) {
            giveRandomLfo(steps, slot);
        }
        cases.push_back({p.name,
                         Then(steps, {ParamAt(singleB, KzMakeParamId(7, 2), -3.0f), Blocks(3),
                                      Off(singleA), Blocks(3), On(singleA), Off(chain), Blocks(2),
                                      On(chain), Blocks(2), Route(route), Blocks(3)}),
                         p.leastPairs > 0, p.leastPairs});
    }
    return cases;
}

// Type 5: 39 pairs with 0x219 (the 25 delay twins, the eight chains, the six pre-filter
// biquads), 31 with 0x22d (whose chains do not pair: channel B's first filter reads channel A's
// wet right). A drawing delay of channel A still pairs with its quiet twin (the pair then runs
// them one after the other) and keeps its order among the drawing blocks. A drawing delay of B
// (56 after A's 22, 82 after A's 76; 54 after A's 36) stays in place, and so do the delays of B
// behind it on its chain: 34 pairs, 15 with 0x22d. Slots 5 and 41 are the link sources.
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
                     {"type 5: drawing delays 22 and 76 of A, 56 and 82 of B, phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {22u, 76u, 56u, 82u},
                      34},
                     {"type 5: drawing delay 36, then delay 56 of B drawing, phaser templates",
                      KZ_EFFECT_TEMPLATE_219,
                      {36u},
                      39,
                      false,
                      {56u}},
                     {"type 5: quiet delays and 0x22d templates", KZ_EFFECT_TEMPLATE_22D, {}, 31},
                     {"type 5: drawing delays 4 and 36 and 0x22d templates",
                      KZ_EFFECT_TEMPLATE_22D,
                      {4u, 36u},
                      31},
                     {"type 5: drawing delays 36 of A and 54 of B and 0x22d templates",
                      KZ_EFFECT_TEMPLATE_22D,
                      {36u, 54u},
                      15}},
                    4, 40, 48, 2, {5u, 41u})) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

// Type 9: 56 pairs with 0x219 (the 36 delay twins and the twenty chains); with 0x22d the 36
// delay twins (the chains' LFO banks' buses are working buffers at their default words). A
// drawing delay of B at 93 (its twin 28 lies before A's drawing 46) stays in place with the
// delays of B behind it: 38 pairs.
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
              {"type 9: drawing delays 46 of A and 93 of B and phaser templates",
               KZ_EFFECT_TEMPLATE_219,
               {46u, 93u},
               38},
              {"type 9: drawing delay 46, then delay 93 of B drawing, phaser templates",
               KZ_EFFECT_TEMPLATE_219,
               {46u},
               56,
               false,
               {93u}},
              {"type 9: quiet delays and 0x22d templates", KZ_EFFECT_TEMPLATE_22D, {}, 36},
              {"type 9: drawing delay 46 and 0x22d templates", KZ_EFFECT_TEMPLATE_22D, {46u}, 36}},
             45, 110, 136, 3)) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

}  // namespace voice_delay_draws
