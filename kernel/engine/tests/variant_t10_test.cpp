// The compact two-channel variant of type 10: selection through the engine, its fixed slots and
// their wiring, the fixed graph (bit-exact copies) and a typical patch processed, the (absent)
// meters, the commands and their answers as a table of slot states, the builds on each
// channel's buffers, the redirected source messages, the section table, and every effect code
// at every position that accepts it run through a second of noise.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/tests/support/factory_swap.h"
#include "kernel/engine/tests/support/patch_frames.h"
#include "kernel/engine/tests/support/type_checks.h"
#include "kernel/engine/tests/support/variant_cases.h"
#include "kernel/engine/tests/support/variant_soak.h"
#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t10.h"

namespace {

// The variant's own slot count; the tests address slots by number, and slot 60 is among the slots
// that answer a build with no change and an enable with 3.
constexpr std::uint32_t kT10Slots = KzEngineVariantT10::kSlotCount;

// Gain parameter ids as the fixed gains hold them: slots 22 and 44 are set to 2 dB on id 1, slots
// 26 and 48 to a level of 1 on id 3, and that level is what the source messages to slots 5 and 27
// change later.
constexpr KzParamId kT10GainDb = 1;
constexpr KzParamId kT10GainLevel = 3;
// Type ids read back from slot states: 0x106 is the fixed block in slot 57, and a dynamics code
// builds a 0x20d block at its position with a 0x10003 block in its partner slot (3 with 25, 4 with
// 47).
constexpr std::uint32_t kTypeShortDelay = 0x106;
constexpr std::uint32_t kT10TypeExpander = 0x20d;
constexpr std::uint32_t kT10TypeOnePole = 0x10003;

using VariantT10Test = KzVariantFixture<KzEngineVariantT10>;
using VariantT10FactorySwapTest = KzVariantFixture<KzFactorySwapVariant<KzEngineVariantT10>>;

}  // namespace

// Selection through the engine answers 0, and the cast checks that the active variant really is
// the type-10 class.
TEST(VariantCatalog, StandardCatalogBuildsType10) {
    KzToneEngine engine;
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_COMPACT_TWO_CHANNEL_T10), 0u);
    EXPECT_NE(dynamic_cast<KzEngineVariantT10*>(engine.activeVariant()), nullptr);
}

// Init leaves the variant stopped. The rows are slot, filled, enabled, type: ten fixed slots, with
// the 0x1001c blocks in 2, 49 and 59 and the 0x84 block in 50 enabled and the rest filled but
// disabled.
TEST_F(VariantT10Test, InitFillsTheFixedSlotsOnTheirChannelsStopped) {
    EXPECT_FALSE(variant.IsActive());
    ASSERT_EQ(variant.slotCountValue(), kT10Slots);
    ASSERT_NE(variant.linkSet(), nullptr);
    ExpectOnlyFixedSlots({{2, 1, 1, 0x1001c},
                          {22, 1, 0, 0x80},
                          {26, 1, 0, 0x80},
                          {44, 1, 0, 0x80},
                          {48, 1, 0, 0x80},
                          {49, 1, 1, 0x1001c},
                          {50, 1, 1, 0x84},
                          {57, 1, 0, 0x106},
                          {58, 1, 0, 0x211},
                          {59, 1, 1, 0x1001c}});
    // Gains on their channel's mono bus.
    struct Gain {
        std::uint32_t slot;
        KzParamWord param;
        std::uint32_t bus;
    };
    // Two gains per channel, each working in place on its channel's mono bus: channel A on the
    // left input, channel B on the right input.
    const Gain gains[] = {{22, KzFloatParam(kT10GainDb, 2.0f), KZ_BUS_INPUT_LEFT},
                          {26, KzFloatParam(kT10GainLevel, 1.0f), KZ_BUS_INPUT_LEFT},
                          {44, KzFloatParam(kT10GainDb, 2.0f), KZ_BUS_INPUT_RIGHT},
                          {48, KzFloatParam(kT10GainLevel, 1.0f), KZ_BUS_INPUT_RIGHT}};
    for (const Gain& g : gains) {
        EXPECT_TRUE(KzActsLike(Slot(g.slot).block, KZ_BLOCK_TYPE_GAIN, {g.param}))
            << "slot " << g.slot;
        EXPECT_EQ(Slot(g.slot).block->in[0], Bus(g.bus)) << "slot " << g.slot;
        EXPECT_EQ(Slot(g.slot).block->out[0], Bus(g.bus)) << "slot " << g.slot;
    }
    // Slot 50 holds a 0x84 block at -6 on parameters 1 and 2; it reads stage 0's right bus on its
    // second input and writes the left input bus.
    EXPECT_TRUE(KzActsLike(Slot(50).block, 0x84, {KzFloatParam(1, -6.0f), KzFloatParam(2, -6.0f)}));
    EXPECT_EQ(Slot(50).block->in[1], Bus(KZ_BUS_STAGE0_RIGHT));
    EXPECT_EQ(Slot(50).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    // The fixed 0x106 block in 57 and its 0x211 block in 58 read the variant's right output and
    // write the left output or the left input bus; slot 59 writes the last stage's right bus.
    EXPECT_EQ(Slot(57).block->in[1], Bus(KZ_BUS_VARIANT_OUT_RIGHT));
    EXPECT_EQ(Slot(57).block->out[0], Bus(KZ_BUS_VARIANT_OUT_LEFT));
    EXPECT_EQ(Slot(58).block->in[0], Bus(KZ_BUS_STAGE0_LEFT));
    EXPECT_EQ(Slot(58).block->in[3], Bus(KZ_BUS_VARIANT_OUT_RIGHT));
    EXPECT_EQ(Slot(58).block->out[2], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(59).block->out[1], Bus(KZ_BUS_STAGE3_RIGHT));
    // No meters: the base's answer, nothing written.
    KzMeterEntry record[30];
    // Every entry is preset to a sentinel, so an answer of 0 together with every db still at 1.0
    // shows that ReadMeters wrote nothing at all.
    for (KzMeterEntry& e : record) {
        e = KzMeterEntry{7, 1.0f};
    }
    EXPECT_EQ(variant.ReadMeters(record, 30), 0u);
    for (const KzMeterEntry& e : record) {
        EXPECT_EQ(e.db, 1.0f);
    }
}

// With only the fixed blocks the outputs carry the inputs bit for bit: graph off the fan-out
// and the stage copy run (37/38 silent); graph on the wet/dry fold and the final copy run too,
// which puts the left input on both of 37/38.
TEST_F(VariantT10Test, FixedGraphCopiesTheInputsBitForBit) {
    struct Copy {
        std::uint32_t bus;
        int from;  // 0 left input, 1 right input, 2 silence
    };
    // With the graph off, the inputs land on buses 1/2, 35/36, 10/11 and 30/31, while 37 and 38
    // stay all zero.
    const Copy graphOff[] = {{1, 0},  {2, 1},  {35, 0}, {36, 1}, {10, 0},
                             {11, 1}, {30, 0}, {31, 1}, {37, 2}, {38, 2}};
    const Copy graphOn[] = {{1, 0},  {2, 1},  {35, 0}, {36, 1}, {10, 0},
                            {11, 1}, {30, 0}, {31, 1}, {37, 0}, {38, 1}};
    std::vector<float> left, right;
    const std::vector<float> zeros(128, 0.0f);
    // Sub-id 3 at slot 0 switches the graph; each setting runs a full block, a single frame and 77
    // frames, and only the frames that were run are compared.
    for (std::uint32_t graph : {0u, 1u}) {
        ASSERT_EQ(Cmd(3, 0, graph), 0u);
        for (std::uint32_t frames : {128u, 1u, 77u}) {
            // left and right hold the inputs of this run, so each expected buffer is that block's
            // own input and not the one from an earlier run.
            RunBlock(frames, left, right);
            for (const Copy& c : graph == 0 ? graphOff : graphOn) {
                const float* expected = c.from == 0   ? left.data()
                                        : c.from == 1 ? right.data()
                                                      : zeros.data();
                EXPECT_TRUE(KzSameBits(Bus(c.bus), expected, frames))
                    << "bus " << c.bus << " graph " << graph << " frames " << frames;
            }
        }
    }
}

// In the engine with a typical patch on both channels: stopped it is silent; running, the stage
// taps carry a finite signal on both channels.
TEST(VariantT10InEngine, TypicalPatchProcessesThroughTheEngine) {
    KzToneEngine engine;
    const KzEngineFormat f{48000.0f, 2, 32, 8, 1, KZ_SAMPLE_FLOAT, 0};
    ASSERT_EQ(engine.Configure(KZ_VARIANT_COMPACT_TWO_CHANNEL_T10, &f, &f), 0u);
    auto send = [&](std::uint32_t cls, std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(cls, sub, d), 0, value, 0};
        return engine.HandleMessage(&m);
    };
    // Both stages are unmuted through class-0 messages before any audio runs.
    for (std::uint32_t stage : {0u, 1u}) {
        ASSERT_EQ(send(0, KZ_ENGINE_MSG_SET_STAGE_MUTE, stage, 0), 0u);
    }
    constexpr std::uint32_t kFrames = 4800;
    std::vector<float> interleaved(2 * kFrames);
    // The two channels get different sines (0.3 at 0.021 rad per frame on the left, 0.2 at 0.011
    // on the right), so a tap that carried the wrong channel would not look the same.
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = 0.3f * std::sin(0.021f * static_cast<float>(i));
        interleaved[2 * i + 1] = 0.2f * std::sin(0.011f * static_cast<float>(i));
    }
    // Taps start at 9.0, so a 0.0 read after the run was written by the engine and is not just the
    // untouched buffer.
    std::vector<std::vector<float>> taps(6, std::vector<float>(kFrames, 9.0f));
    auto run = [&] {
        KzEngineIo io;
        io.source = reinterpret_cast<const std::uint8_t*>(interleaved.data());
        for (std::uint32_t t = 0; t < 6; ++t) {
            io.Tap(t) = taps[t].data();
        }
        engine.Process(&io, kFrames);
    };
    run();
    // Nothing is built or running yet, so the stopped variant writes silence.
    EXPECT_EQ(taps[0][100], 0.0f);  // stopped

    // One build per kind of position: dynamics at 3 and 4, the ranges' first slots at 5 and 27,
    // singles at 23 and 45, and pairs at 52 and 55. Slot 57 is fixed, so it is only enabled.
    const std::pair<std::uint32_t, std::uint32_t> builds[] = {{3, KZ_EFFECT_EXPANDER},
                                                              {4, KZ_EFFECT_EXPANDER_ALT},
                                                              {5, KZ_EFFECT_FIVE_BAND_EQ},
                                                              {27, 0x1001d},
                                                              {23, KZ_BLOCK_TYPE_GAIN},
                                                              {45, KZ_EFFECT_TEMPLATE_227},
                                                              {52, KZ_EFFECT_SMOOTH_DELAY},
                                                              {55, KZ_EFFECT_STEREO_REVERB},
                                                              {57, 0}};
    // Sub-id 0 on class 1 builds and sub-id 3 enables; every command must answer 0, or the run
    // below would be checking a partial patch.
    for (auto [d, code] : builds) {
        if (d != 57) {
            ASSERT_EQ(send(1, 0, d, code), 0u) << "slot " << d;
        }
        ASSERT_EQ(send(1, 3, d, 1), 0u) << "slot " << d;
    }
    // Graph on, then run, in the same order as the soak in the parameterised test.
    ASSERT_EQ(send(1, 3, 0, 1), 0u);
    ASSERT_EQ(send(1, 2, 0, 0), 0u);
    run();
    // Every one of the six taps must stay finite and peak above 0.01, so each stage tap carries
    // signal on both channels.
    for (std::uint32_t t = 0; t < 6; ++t) {
        float peak = 0.0f;
        for (float x : taps[t]) {
            ASSERT_TRUE(std::isfinite(x)) << "tap " << t;
            peak = std::max(peak, std::fabs(x));
        }
        EXPECT_GT(peak, 0.01f) << "tap " << t;
    }
    KzMeterEntry record[30] = {};
    // The base's no-meter answer holds through the engine as well.
    EXPECT_EQ(engine.activeVariant()->ReadMeters(record, 30), 0u);
}

// The commands and their answers, each case on a fresh variant, then the slot states.
TEST(VariantT10Commands, CommandsAndExpectedSlotStates) {
    // The sub-ids: build, clear, run and enable. Command rows are sub-id, slot, value, expected
    // answer; state rows are slot, filled, enabled and an optional type.
    const std::uint32_t B = 0, C = 1, R = 2, E = 3;
    // Notable outcomes: enabling range slot 9 also enables gain 26; clearing 27 empties 27 to 43
    // and disables 48; pair builds at 52 and 55 put a mixer in 53 or 56; builds at fixed, partner
    // and unused slots answer 0 and change nothing; sub-ids 4 and 0xFFF answer 3.
    KzRunVariantCases<KzEngineVariantT10>({
        {"0x206 at 52: the chain and a 0x211 mixer, disabled",
         {{B, 52, 0x206, 0}},
         {{52, 1, 0, 0x206}, {53, 1, 0, 0x211}}},
        {"0x80 into slot 21; enabling slot 9 enables it and slot 26",
         {{B, 21, 0x80, 0}, {E, 9, 1, 0}},
         {{21, 1, 1, 0x80}, {9, 0, 0}, {26, 1, 1}, {48, 1, 0}}},
        {"clear of slot 27 empties 27 to 43 and disables 48",
         {{B, 27, 0x80, 0}, {B, 43, 0x22c, 0}, {E, 30, 1, 0}, {C, 27, 0, 0}},
         {{27, 0, 0}, {43, 0, 0}, {48, 1, 0}}},
        {"clear of slot 3 takes the expander and the one-pole in 25",
         {{B, 3, 0x2000001, 0}, {C, 3, 0, 0}},
         {{3, 0, 0}, {25, 0, 0}}},
        {"dynamics on B: 4 and 47, enabled together",
         {{B, 4, 0x20b0000, 0}, {E, 4, 1, 0}},
         {{4, 1, 1, kT10TypeExpander}, {47, 1, 1, kT10TypeOnePole}}},
        {"dynamics with another code: 3, the pair stays",
         {{B, 3, 0x2000001, 0}, {B, 3, 0x80, 3}},
         {{3, 1, 0, kT10TypeExpander}, {25, 1, 0, kT10TypeOnePole}}},
        {"enable of 57 enables the delay's mixer in 58",
         {{E, 57, 1, 0}},
         {{57, 1, 1, kTypeShortDelay}, {58, 1, 1, 0x211}}},
        {"range builds keep no mode: any code, link index of the range",
         {{B, 6, 0x10, 0}, {B, 30, 0x1000d, 0}},
         {{6, 0, 0}, {30, 1, 0, 0x1000d}, {48, 1, 0}}},
        {"a code that is no block type keeps the old occupant",
         {{B, 23, 0x80, 0}, {B, 23, 0x7777, 0}, {B, 52, 0x23a, 0}, {B, 52, 0x7777, 0}},
         {{23, 1, 0, 0x80}, {52, 1, 0, 0x23a}, {53, 1, 0, 0x211}}},
        {"singles on both channels",
         {{B, 24, 0x22c, 0}, {B, 46, 0x1001d, 0}, {E, 46, 1, 0}},
         {{24, 1, 0, 0x22c}, {46, 1, 1, 0x1001d}}},
        {"builds at fixed, partner and unused slots change nothing",
         {{B, 2, 0x80, 0}, {B, 25, 0x80, 0}, {B, 53, 0x80, 0}, {B, 1, 0x80, 0}, {B, 60, 0x80, 0}},
         {{2, 1, 1, 0x1001c}, {25, 0, 0}, {53, 0, 0}, {1, 0, 0}}},
        {"clears: 0, 2 and 49 stay; pairs take their mixer; others clear one slot",
         {{E, 0, 1, 0},
          {B, 55, 0x212, 0},
          {C, 0, 0, 0},
          {C, 2, 0, 0},
          {C, 49, 0, 0},
          {C, 55, 0, 0},
          {C, 59, 0, 0},
          {C, 60, 0, 0}},
         {{0, 0, 1}, {2, 1, 1}, {49, 1, 1}, {55, 0, 0}, {56, 0, 0}, {59, 0, 0}}},
        {"enables: 2 and 60 answer 3, empty slots 4, a pair with its mixer",
         {{E, 2, 0, 3},
          {E, 60, 1, 3},
          {E, 23, 1, 4},
          {B, 55, 0x23b, 0},
          {E, 55, 1, 0},
          {E, 49, 0, 0}},
         {{2, 1, 1}, {55, 1, 1}, {56, 1, 1}, {49, 1, 0}}},
        {"range enable with an empty range still switches its gain",
         {{E, 40, 1, 0}},
         {{48, 1, 1}, {26, 1, 0}}},
        {"run, stop and unknown sub-ids",
         {{R, 0, 0, 0}, {R, 0, 7, 0}, {4, 0, 0, 3}, {0xFFF, 0, 0, 3}},
         {}},
    });
}

// Each build binds its channel's buffers, whatever routing the previous build left.
TEST_F(VariantT10Test, BuildsBindTheirChannelsBuffers) {
    // Channel B's dynamics at 4 read the right input, put their second output on B's spare bus,
    // and place the partner in 47 with link index 4, writing back to the right input.
    ASSERT_EQ(Cmd(0, 4, KZ_EFFECT_EXPANDER), 0u);
    EXPECT_EQ(Slot(4).block->in[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(4).block->out[1], Bus(KZ_BUS_B_SPARE34));
    EXPECT_EQ(Slot(47).block->out[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(47).linkIndex, 4u);
    // The same code at 3, built right after the B build, still lands on A's spare bus and A's left
    // input through partner 25.
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_EXPANDER), 0u);
    EXPECT_EQ(Slot(3).block->out[1], Bus(KZ_BUS_A_SPARE8));
    EXPECT_EQ(Slot(25).block->in[0], Bus(KZ_BUS_INPUT_LEFT));

    struct Single {
        std::uint32_t d, mono, linkIndex;
    };
    // Each row is slot, mono bus, link index. A range slot links to its range's first slot (21
    // gives 5, 43 gives 27); singles link to themselves.
    const Single singles[] = {{5, KZ_BUS_INPUT_LEFT, 5},    {21, KZ_BUS_INPUT_LEFT, 5},
                              {23, KZ_BUS_INPUT_LEFT, 23},  {24, KZ_BUS_INPUT_LEFT, 24},
                              {27, KZ_BUS_INPUT_RIGHT, 27}, {43, KZ_BUS_INPUT_RIGHT, 27},
                              {45, KZ_BUS_INPUT_RIGHT, 45}, {46, KZ_BUS_INPUT_RIGHT, 46}};
    for (const Single& s : singles) {
        ASSERT_EQ(Cmd(0, s.d, 0x235), 0u);  // envelope follower: source -> result and bus 4
        EXPECT_EQ(Slot(s.d).block->in[0], Bus(s.mono)) << "slot " << s.d;
        EXPECT_EQ(Slot(s.d).block->out[0], Bus(s.mono)) << "slot " << s.d;
        EXPECT_EQ(Slot(s.d).block->out[1], Bus(KZ_BUS_WORK4)) << "slot " << s.d;
        EXPECT_EQ(Slot(s.d).linkIndex, s.linkIndex) << "slot " << s.d;
    }

    // The pairs are channel A's, even right after a channel B build.
    ASSERT_EQ(Cmd(0, 46, 0x80), 0u);
    // Built right after the channel B build at 46, the pair at 52 still reads the left input and
    // writes A's wet left; its mixer in 53 writes stage 0 left and links to 53.
    ASSERT_EQ(Cmd(0, 52, KZ_EFFECT_AUTO_PAN), 0u);
    EXPECT_EQ(Slot(52).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(52).block->out[0], Bus(KZ_BUS_A_WET_LEFT));
    EXPECT_TRUE(KzIsBlockOfType(Slot(53).block, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT));
    EXPECT_EQ(Slot(53).block->out[0], Bus(KZ_BUS_STAGE0_LEFT));
    EXPECT_EQ(Slot(53).linkIndex, 53u);
    // Codes the routing variant's builder maps: 0x22c builds the triple equaliser and X6.
    ASSERT_EQ(Cmd(0, 55, KZ_EFFECT_FIVE_BAND_EQ), 0u);
    // The five-band code builds a triple equaliser in 55 and its pair mix in 56.
    EXPECT_TRUE(KzIsBlockOfType(Slot(55).block, KZ_BLOCK_TYPE_TRIPLE_EQ));
    EXPECT_TRUE(KzIsBlockOfType(Slot(56).block, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX));
    // Templates of builder S on channel B: 0x1000d sectioned.
    ASSERT_EQ(Cmd(0, 45, KZ_EFFECT_TEMPLATE_1000D), 0u);
    // The cast succeeds only when the 0x1000d template was built as a sectioned chain.
    EXPECT_NE(dynamic_cast<KzSectionedBlockChain*>(Slot(45).block), nullptr);
}

TEST_F(VariantT10Test, SourceValuesToTheRangesFirstSlotsSetTheirLevels) {
    // Source 5 at a range's first slot sets the level of that channel's range gain: slot 5 sets
    // gain 26, slot 27 sets gain 48, and each leaves the other channel's gain alone.
    EXPECT_EQ(Source(5, 5, KzBitsFromFloat(0.25f)), 0u);
    EXPECT_TRUE(
        KzActsLike(Slot(26).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT10GainLevel, 0.25f)}));
    EXPECT_EQ(Source(27, 5, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_TRUE(
        KzActsLike(Slot(48).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT10GainLevel, 0.5f)}));
    EXPECT_TRUE(
        KzActsLike(Slot(26).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT10GainLevel, 0.25f)}));
    // Each of these bit patterns is refused with the bad-value answer; the check at the end shows
    // that neither they nor the link-set messages moved gain 48 off 0.5.
    for (std::uint32_t bad : {0x7FC00000u, 0x7F800000u, 0x80000001u}) {
        EXPECT_EQ(Source(27, 5, bad), KZ_ENGINE_ERR_BAD_VALUE);
    }
    // Other slots and sources go to the link set.
    EXPECT_EQ(Source(6, 5, KzBitsFromFloat(0.75f)), 0u);
    EXPECT_EQ(Source(27, 4, KzBitsFromFloat(0.75f)), 0u);
    EXPECT_TRUE(
        KzActsLike(Slot(48).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT10GainLevel, 0.5f)}));
}

TEST_F(VariantT10Test, SectionTable) {
    // Section s maps to its base slot; several sections map to 0, as do 19, 20 and the largest id
    // outside the table.
    const std::uint32_t bases[] = {0,  3, 0,  0,  0,  0, 5,  52, 52, 0,
                                   26, 0, 55, 55, 52, 0, 23, 23, 24};
    for (std::uint32_t s = 0; s < 19; ++s) {
        EXPECT_EQ(variant.SectionBase(s), bases[s]) << "section " << s;
    }
    for (std::uint32_t s : {19u, 20u, 0xFFFFFFFFu}) {
        EXPECT_EQ(variant.SectionBase(s), 0u) << "section " << s;
    }
}

// Emptied by patch clears, the fan-out and the stage copy leave their buses silent; the last
// stage's buses are silent while the final copy does not run.
TEST_F(VariantT10Test, EmptiedCopiesLeaveTheirBusesSilent) {
    std::vector<float> left, right;
    // The first run, with the graph on, must leave signal on the last stage's bus, so the zeros
    // seen after the clears come from the clears and not from a silent input.
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    RunBlock(128, left, right);
    ASSERT_NE(Bus(KZ_BUS_STAGE3_LEFT)[4], 0.0f);
    for (std::uint32_t s : {2u, 49u, 59u}) {
        // These are the three 0x1001c copies; each clear must answer 0.
        ASSERT_EQ(KzApplyPatchClear(variant, s), 0u);
    }
    const std::vector<float> zeros(128, 0.0f);
    for (std::uint32_t graph : {1u, 0u}) {
        ASSERT_EQ(Cmd(3, 0, graph), 0u);
        RunBlock(128, left, right);
        // The same buses as in the bit-copy test, now all zero with the graph on and with it off.
        for (std::uint32_t id : {1u, 2u, 35u, 36u, 10u, 11u, 30u, 31u, 37u, 38u}) {
            EXPECT_TRUE(KzSameBits(Bus(id), zeros.data(), 128))
                << "bus " << id << " graph " << graph;
        }
    }
}

// Every code each position accepts, built at every position of its kind at once and enabled,
// runs a second of noise without a non-finite sample.
TEST(VariantT10Soak, EveryAcceptedCodeAtEveryPositionStaysFinite) {
    std::vector<std::uint32_t> ranges;
    // Range positions are paired by channel: 5 to 21 on A, and the same offset plus 22 (27 to 43)
    // on B.
    for (std::uint32_t d = 5; d <= 21; ++d) {
        ranges.push_back(d);
        ranges.push_back(d + 22);
    }
    // Positions are grouped by kind, and each group is offered its accepted codes at every member
    // at once.
    const std::vector<KzPositionGroup> groups = {
        {"dynamics", {3, 4}},
        {"single", {23, 24, 45, 46}},
        {"pairs", {52, 55}},
        {"ranges", ranges},
    };
    // Every output and stage bus in the list must stay finite for the whole second of noise.
    KzSoakEveryAcceptedCode<KzEngineVariantT10>(
        groups, {22, 44, 57},
        {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT,
         KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT,
         KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT});
}

// An effect pair whose mixer cannot be made keeps the old mixer behind the new effect.
TEST_F(VariantT10FactorySwapTest, PairBuildWithoutItsMixerKeepsTheOldMixer) {
    // With the factory swapped, each pair build whose mixer cannot be made must leave the earlier
    // mixer type behind the new effect: the variant mixer at 52, the plain crossfade mixer at 55.
    KzExpectMissingMixerKeepsTheOld(variant, buses, ctx, 52, 0x212,
                                    KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT);
    KzExpectMissingMixerKeepsTheOld(variant, buses, ctx, 55, 0x21a, KZ_BLOCK_TYPE_CROSSFADE_MIXER);
}
