// Running a position's two channels' blocks as one pair: a variant with pairing and one without,
// fed the same commands and inputs, leave every bus with the same bits after every block. The
// patches put phaser cores (the type with a pair loop) at the same position of both channels,
// with other blocks around them and at the positions between, a core of the other channel
// beside a different type, and change the graph while it runs: one channel's parameters,
// enable and disable, a clear and a rebuild, the routing option, NaN and infinite inputs. The
// heaviest patches (a preamp at every single position and range slot, phaser or delay templates
// at every effect pair) check that the template chains pair with channel B's blocks on working
// buffers of their own, and that those buffers end as slot order leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace two_channel_pairs {

using namespace kz_test::pairing;

// The phaser core is the sixth row of template 0x219; its parameter 3 is the feedback.
constexpr KzParamId kChainCoreFeedback = KzMakeParamId(6, 3);

// Type 5: channel A's positions 2 to 37 lie 36 slots before B's.
const std::vector<PatchCase> kT5Cases = {
    {"cores at single positions 4/40 and 80/87",
     {Core(4, false), Core(40, true), Core(80, false), Core(87, true), Blocks(4),
      Feedback(4, -1.0f), Blocks(3), Off(40), Blocks(2), On(40), Blocks(2), Off(4), Blocks(2),
      On(4), Blocks(3)},
     true},
    {"cores between preamps, phaser templates and gains",
     {Build(5, KZ_EFFECT_PREAMP), Build(41, KZ_EFFECT_PREAMP), Build(9, KZ_EFFECT_TEMPLATE_219),
      Build(45, KZ_EFFECT_TEMPLATE_219), On(2), On(38), Core(4, false), Core(40, true),
      Core(36, false), Build(72, KZ_EFFECT_PREAMP), Blocks(5), Feedback(40, -6.0f), Blocks(3),
      Route(2), Blocks(3), Route(0), Blocks(2)},
     true},
    {"a cleared and rebuilt core, and a core beside another type",
     {Core(4, false), Core(40, true), Blocks(3), ClearAt(40), Blocks(2), Core(40, true), Blocks(3),
      ClearAt(4), Build(4, KZ_EFFECT_PREAMP), Blocks(3)},
     true},
    // The chains of the twelve effect pairs and the four first-block-only positions pair (eight
    // pairs), channel B's chains and preamps on working buffers of their own.
    {"heaviest patch: preamps and phaser templates",
     Then(T5Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_219),
          {Blocks(12),
           ParamAt(45, kChainCoreFeedback, -3.0f),
           ParamAt(40, 1, 0.25f),
           Blocks(4),
           Off(48),
           Blocks(3),
           Off(12),
           Blocks(2),
           On(48),
           Blocks(2),
           On(12),
           Blocks(2),
           Off(104),
           Off(87),
           Blocks(3),
           ClearAt(107),
           Blocks(2),
           Build(107, KZ_EFFECT_TEMPLATE_219),
           Blocks(3),
           Route(2),
           Blocks(3)}),
     true, 8},
    // Blocks with a pair loop at single positions among the preamps pair as well: channel B's
    // preamps work on their own bus 4, so nothing of channel A's stands in the way.
    {"heaviest patch with cores at single positions",
     Then(T5Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_219),
          {Core(4, false), Core(40, true), Core(37, false), Core(73, true), Core(77, false),
           Core(84, true), Blocks(6), Feedback(73, -2.0f), Off(4), Blocks(3), On(4), Blocks(2)}),
     true, 11},
    // Every pair's chain disabled but one channel's: the last writer of the working buffers
    // alternates between a chain that works on them and one on its own copies.
    {"heaviest patch with one channel's chains off",
     Then(T5Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_219),
          {Blocks(3), Off(98), Off(95), Off(92), Blocks(3), Off(107), Off(104), Off(101), Blocks(3),
           On(92), Blocks(2), Off(87), Off(84), Off(83), Off(82), Blocks(2)}),
     true, 8},
    // A block that reads bus 4 without writing it first (a phaser core taking it as its second
    // input) keeps it shared: no block gets its own copy, the chains run apart.
    {"heaviest patch with a reader of the working buffers",
     Then(T5Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_219),
          {Blocks(3), ClearAt(45), Core(45, true, KZ_BUS_WORK4), Blocks(4), ClearAt(45), Blocks(2),
           Build(45, KZ_EFFECT_TEMPLATE_219), Blocks(3)}),
     true},
};

// Type 9: channel A's positions 3 to 67 lie 65 slots before B's, the second ten pairs 20.
const std::vector<PatchCase> kT9Cases = {
    {"cores at single positions and in the ranges",
     {Core(45, false), Core(110, true), Core(27, false), Core(92, true), Blocks(4),
      Feedback(110, -2.0f), Blocks(3), Off(27), Blocks(2), On(27), Blocks(3)},
     true},
    {"cores among preamps and delay templates",
     {Build(46, KZ_EFFECT_PREAMP), Build(111, KZ_EFFECT_PREAMP), Build(136, KZ_EFFECT_TEMPLATE_20C),
      Build(156, KZ_EFFECT_TEMPLATE_20C), Core(45, false), Core(110, true), On(68), On(3),
      Blocks(5), Route(3), Blocks(3), Feedback(45, -0.5f), Blocks(3)},
     true},
    // B's core follows B's template at 71, which writes bus 4 as the preamp at 46 does; with a
    // reader of bus 4 that does not write it first (a phaser core at 136 taking it as its second
    // input), bus 4 stays shared: the template cannot pass the preamp, so the cores run apart.
    {"a template that cannot move up",
     {Build(46, KZ_EFFECT_PREAMP), Build(71, KZ_EFFECT_TEMPLATE_20C),
      Core(136, false, KZ_BUS_WORK4), Core(45, false), Core(110, true), Blocks(5)},
     false},
    // Without that reader every block on bus 4 writes it first: channel B's template and preamp
    // work on a bus 4 of their own, and the cores pair.
    {"a template that moves up past a preamp",
     {Build(46, KZ_EFFECT_PREAMP), Build(71, KZ_EFFECT_TEMPLATE_20C), Core(45, false),
      Core(110, true), Blocks(5)},
     true},
    {"one channel only", {Core(45, false), Build(110, KZ_EFFECT_PREAMP), Blocks(5)}, false},
    // Every block of template 0x20c that touches bus 4 writes it first (its modulated tap too):
    // channel B's chains and preamps work on a bus 4 of their own and the preamps pair (0x20c
    // has no pair loop, so its chains run apart).
    {"heaviest patch: preamps and delay templates",
     Then(T9Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_20C),
          {Blocks(8), ParamAt(110, 1, 0.25f), Blocks(3), Off(111), Blocks(3), On(111), Blocks(2)}),
     true, 36},
    {"heaviest patch: preamps and phaser templates",
     Then(T9Heaviest(KZ_EFFECT_PREAMP, KZ_EFFECT_TEMPLATE_219),
          {Blocks(8), Off(45), Blocks(3), On(45), Blocks(2), Route(3), Blocks(3)}),
     true},
};

// The costliest single-position types besides the preamp, each of which writes its outputs (the
// mono result and bus 4) first: the four-voice and the stereo modulated delays and the two
// allpass feedback loops, the stereo reverb, and the sectioned chain 0x1000d. At the single
// positions of the heaviest patches, with phaser templates at the pairs, the chains move past them
// to pair with their twins, and channel B's single blocks work on a bus 4 of their own.
struct WritingFirstSingle {
    const char* name;
    std::uint32_t code;
    KzParamId param;  // one of its parameters, and a value for it
    float value;
    bool draws = false;  // draws from the shared generator: keeps slot order with the others
};
const WritingFirstSingle kWritingFirstSingles[] = {
    {"heaviest patch: four-voice modulated delays and phaser templates",
     KZ_EFFECT_MULTI_VOICE_MOD_DELAY, KzMakeParamId(7, 1), -6.0f, true},
    {"heaviest patch: stereo modulated delays and phaser templates", KZ_EFFECT_STEREO_MOD_DELAY,
     KzMakeParamId(14, 5), 0.5f},
    {"heaviest patch: allpass feedback loops and phaser templates", 0x20e, 3, -6.0f},
    {"heaviest patch: allpass feedback loops (second output the loop's) and phaser templates",
     0x10026, 3, -6.0f},
    {"heaviest patch: stereo reverbs and phaser templates", KZ_EFFECT_STEREO_REVERB,
     KzMakeParamId(5, 1), -6.0f},
    // The sectioned chain: its long sparse FIR writes bus 4 before the chain reads it.
    {"heaviest patch: sectioned FIR chains and phaser templates", KZ_EFFECT_TEMPLATE_1000D,
     KzMakeParamId(0, 0), 0.5f},
};

// A single position's block gets a parameter changed on channel B and is switched off and on on
// channel A; a chain is switched off and on; the routing option changes. `drawingLeastPairs`:
// the pairs reached with singles that draw from the shared generator, whose channel B blocks
// cannot pass channel A's.
std::vector<PatchCase> WritingFirstSingleCases(
    std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t), std::uint32_t singleA,
    std::uint32_t singleB, std::uint32_t chain, std::uint32_t route, std::uint32_t leastPairs,
    std::uint32_t drawingLeastPairs) {
    std::vector<PatchCase> cases;
    for (const WritingFirstSingle& w : kWritingFirstSingles) {
        cases.push_back({w.name,
                         Then(heaviest(w.code, KZ_EFFECT_TEMPLATE_219),
                              {Blocks(8), ParamAt(singleB, w.param, w.value), Blocks(3),
                               Off(singleA), Blocks(3), On(singleA), Off(chain), Blocks(2),
                               On(chain), Blocks(2), Route(route), Blocks(3)}),
                         true, w.draws ? drawingLeastPairs : leastPairs});
    }
    return cases;
}

TEST(VariantPairing, Type5OutputsMatchSlotOrder) {
    for (const PatchCase& c : kT5Cases) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

TEST(VariantPairing, Type5HeaviestWithWritingFirstSinglesPairs) {
    for (const PatchCase& c : WritingFirstSingleCases(T5Heaviest, 5, 40, 48, 2, 8, 6)) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

TEST(VariantPairing, Type9OutputsMatchSlotOrder) {
    for (const PatchCase& c : kT9Cases) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

TEST(VariantPairing, Type9HeaviestWithWritingFirstSinglesPairs) {
    for (const PatchCase& c : WritingFirstSingleCases(T9Heaviest, 45, 110, 136, 3, 20, 20)) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

// A variant initialised before anything processes it plans its run order once, at the end: it
// must come out as the variant planned after every block its Init installed, and go on alike.
template <typename Variant>
void ExpectInitBeforeProcessingPlansAsInit(std::uint32_t single, std::uint32_t pair) {
    Run<Variant> stepwise(true);
    Run<Variant> whole(true, true);
    EXPECT_EQ(whole.variant.PairedSlotCount(), stepwise.variant.PairedSlotCount());
    for (auto* r : {&stepwise, &whole}) {
        r->Cmd(KzCommandVariant::kCommandRun, 0, 0);
        r->Cmd(kEnable, 0, 1);
        for (const Step& s : std::is_same_v<Variant, KzEngineVariantT5>
                                 ? T5Heaviest(single, pair)
                                 : T9Heaviest(single, pair)) {
            Apply(*r, s);
        }
    }
    EXPECT_EQ(whole.variant.PairedSlotCount(), stepwise.variant.PairedSlotCount());
    std::vector<float> left(128);
    std::vector<float> right(128);
    for (std::uint32_t block = 0; block < 6; ++block) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            left[i] = std::sin(0.01f * static_cast<float>(block * 128 + i));
            right[i] = 0.5f * left[i];
        }
        stepwise.Process(left.data(), right.data(), 128);
        whole.Process(left.data(), right.data(), 128);
        for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
            ASSERT_TRUE(kz_test::SameBits(whole.buses.Buffer(i), stepwise.buses.Buffer(i), 128))
                << "buffer " << i << " after block " << block;
        }
    }
}

TEST(VariantPairing, InitBeforeProcessingPlansAsInit) {
    ExpectInitBeforeProcessingPlansAsInit<KzEngineVariantT5>(KZ_EFFECT_PREAMP,
                                                             KZ_EFFECT_TEMPLATE_219);
    ExpectInitBeforeProcessingPlansAsInit<KzEngineVariantT9>(KZ_EFFECT_STEREO_MOD_DELAY,
                                                             KZ_EFFECT_TEMPLATE_21E);
}

// Every block draws from the one shared generator, so two blocks that draw must keep slot order
// as two blocks that write one buffer do. Channel B's LFO bank at 39 feeds B's core at 40, so it
// would move up with it past channel A's LFO bank at 5, which follows A's core at 4: in the paired
// order B's LFO would take the values that slot order gives A's, and the other way round. Random
// steps (or a random walk) with a smoothing corner above 0 Hz reach the dry buses, which the
// cores read; at 0 Hz the smoother's pole is 1 and its output never leaves where it starts.
std::vector<Step> DrawingBanksBesideCores(std::uint32_t waveform) {
    constexpr KzParamId kWaveform = 0x10;
    constexpr KzParamId kFrequency = 0x20;
    constexpr KzParamId kCutoff = 0x30;  // x 100 Hz
    std::vector<Step> steps = {Core(9, false), Core(45, true, KZ_BUS_CHANNEL_SPARE46),
                               LfoBank(10, false, KZ_BUS_CHANNEL_SPARE46),
                               LfoBank(44, true, KZ_BUS_CHANNEL_SPARE46)};
    for (std::uint32_t slot : {10u, 44u}) {
        steps.push_back(ParamWordAt(slot, kWaveform, waveform));
        steps.push_back(ParamAt(slot, kFrequency, 1500.0f));
        steps.push_back(ParamAt(slot, kCutoff, 50.0f));
    }
    return Then(steps, {Blocks(6), Off(10), Blocks(2), On(10), Blocks(3)});
}

TEST(VariantPairing, BlocksDrawingFromTheSharedGeneratorKeepSlotOrder) {
    for (const PatchCase& c : {
             PatchCase{"random steps", DrawingBanksBesideCores(3), true},
             PatchCase{"random walks", DrawingBanksBesideCores(5), true},
         }) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

}  // namespace two_channel_pairs
