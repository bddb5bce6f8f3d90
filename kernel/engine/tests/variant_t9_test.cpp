// The variant of type 9: selected through the engine, its fixed slots and their wiring (bit-exact
// copies with only those), the build, clear, enable and routing commands as a table of commands
// and expected slot states, builder P9's layouts, mixers and sum routing, the redirected
// class-3 messages, the fader's meters, the section table and a typical patch processed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/tests/support/factory_swap.h"
#include "kernel/engine/tests/support/type_checks.h"
#include "kernel/engine/tests/support/variant_cases.h"
#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t9.h"
#include "shared/kz_result.h"

namespace {

// The slot count comes from the variant's own constant, so the pair scan below covers exactly the
// slots the variant declares.
constexpr std::uint32_t kT9Slots = KzEngineVariantT9::kSlotCount;

// Parameter id 1 is the value checked on the fixed gains at 26, 44, 91 and 109 (2 or 24), and it
// is the parameter slot 27's link drives in SourceMessagesSetTheRangeLevels.
constexpr KzParamId kT9GainDb = 1;
// Parameter id 3 is the level of the gains at 47, 67, 112 and 132: it starts at 1 and is what the
// class-3, source-5 messages set.
constexpr KzParamId kT9GainLevel = 3;
// These type ids are compared with KzIsBlockOfType and stored as slot arguments; kT9TypeFader is
// what Init places at slot 180.
constexpr std::uint32_t kTypeTuner = 0x1001a;
constexpr std::uint32_t kTypeLinearGain = 0x225;
constexpr std::uint32_t kT9TypeFader = 0x11b;

// Noise peaking at 1 on both inputs.
class VariantT9Test : public KzVariantFixture<KzEngineVariantT9> {
  protected:
    // The inputs these tests compare against are the vectors RunBlock hands back, so the peak
    // given here only has to keep the tests' signals away from zero.
    VariantT9Test() : KzVariantFixture(1.0f, 9) {}
};

using VariantT9FactorySwapTest = KzVariantFixture<KzFactorySwapVariant<KzEngineVariantT9>>;

}  // namespace

// The variant is reached through the engine's catalog and type-checked with dynamic_cast, and it
// stays inactive after selection until the run message arrives.
TEST(VariantT9InEngine, StandardCatalogBuildsType9StoppedUntilRun) {
    KzToneEngine engine;
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_FULL_TWO_CHANNEL_T9), 0u);
    auto* variant = dynamic_cast<KzEngineVariantT9*>(engine.activeVariant());
    ASSERT_NE(variant, nullptr);
    EXPECT_FALSE(variant->IsActive());
    // Sub-id 2 of the variant class is the run command, the same code R stands for in the command
    // table; the three operand words are zero.
    const KzEngineMessage run{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, 2, 0), 0, 0, 0};
    EXPECT_EQ(engine.HandleMessage(&run), 0u);
    EXPECT_TRUE(variant->IsActive());
}

// A fresh fixture variant has run Init but no run command, so it must still report inactive.
TEST_F(VariantT9Test, InitFillsTheFixedSlots) {
    EXPECT_FALSE(variant.IsActive());
    ASSERT_EQ(variant.slotCountValue(), kT9Slots);
    ASSERT_NE(variant.linkSet(), nullptr);
    // The argument of each is its type.
    const std::vector<KzSlotState> fixed = {
        {1, 1, 0, kTypeTuner},     {2, 1, 1, 0x1001c}, {3, 1, 1, kTypeLinearGain},
        {5, 1, 1, 0x10e},          {26, 1, 0, 0x80},   {44, 1, 0, 0x80},
        {47, 1, 0, 0x80},          {67, 1, 0, 0x80},   {68, 1, 1, kTypeLinearGain},
        {70, 1, 1, 0x10e},         {91, 1, 0, 0x80},   {109, 1, 0, 0x80},
        {112, 1, 0, 0x80},         {132, 1, 0, 0x80},  {133, 1, 1, 0x1001c},
        {134, 1, 1, 0x84},         {135, 1, 1, 0x84},  {176, 1, 0, 0x106},
        {177, 1, 0, 0x211},        {178, 1, 0, 0x106}, {179, 1, 0, 0x211},
        {180, 1, 1, kT9TypeFader},
    };
    // The helper's failures are fatal, so the type loop below only runs once the listed slots
    // match, and it does not dereference a slot the helper found empty.
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyFixedSlots(fixed));
    // The recorded argument is checked against the block actually built, so a slot whose argument
    // and block disagree fails here.
    for (const KzSlotState& f : fixed) {
        EXPECT_TRUE(KzIsBlockOfType(Slot(f.slot).block, f.argument)) << "slot " << f.slot;
    }
    // GainActs checks that each gain behaves as if it had that parameter: the fixed gains 26/44 on
    // channel A mirror 91/109 on channel B, and the four level gains start at 1.
    const std::pair<std::uint32_t, KzParamWord> gains[] = {
        {26, KzFloatParam(kT9GainDb, 2.0f)},     {44, KzFloatParam(kT9GainDb, 24.0f)},
        {91, KzFloatParam(kT9GainDb, 2.0f)},     {109, KzFloatParam(kT9GainDb, 24.0f)},
        {47, KzFloatParam(kT9GainLevel, 1.0f)},  {67, KzFloatParam(kT9GainLevel, 1.0f)},
        {112, KzFloatParam(kT9GainLevel, 1.0f)}, {132, KzFloatParam(kT9GainLevel, 1.0f)}};
    for (const auto& [s, param] : gains) {
        EXPECT_TRUE(GainActs(s, param)) << "slot " << s;
    }
    // Channel A's blocks on the first input, B's on the second.
    EXPECT_EQ(Slot(1).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(26).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(68).block->in[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(70).block->out[1], Bus(KZ_BUS_STAGE1_RIGHT));
    // Slot 135 is one of the four slots a clear leaves in place, and it reads stage 1 left while
    // writing onto the right input bus.
    EXPECT_EQ(Slot(135).block->in[0], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(Slot(135).block->out[0], Bus(KZ_BUS_INPUT_RIGHT));
    // Delay sections: A's on output 1, B's on stage 2's right bus; B's crossfade on B's pair.
    EXPECT_EQ(Slot(176).block->in[1], Bus(KZ_BUS_VARIANT_OUT_LEFT));
    EXPECT_EQ(Slot(176).block->out[1], Bus(KZ_BUS_VARIANT_OUT_RIGHT));
    EXPECT_EQ(Slot(178).block->in[0], Bus(KZ_BUS_STAGE2_RIGHT));
    EXPECT_EQ(Slot(178).block->out[0], Bus(KZ_BUS_VARIANT_OUT_LEFT));
    // Channel B's crossfade at 179 reads stage 1 left and writes the right input bus on its third
    // output.
    EXPECT_EQ(Slot(179).block->in[0], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(Slot(179).block->out[2], Bus(KZ_BUS_INPUT_RIGHT));
    // The fader at 180 reads stage 1 left on input 2 and writes stage 3 right on output 1; the
    // fader test reads stage 3 left for its silence check.
    EXPECT_EQ(Slot(180).block->in[2], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(Slot(180).block->out[1], Bus(KZ_BUS_STAGE3_RIGHT));
}

// With only the fixed blocks the outputs carry the inputs bit for bit: the variant outputs and
// stage 2 from the fan-out; with the graph off also stage 0 (left input) and stage 1 (right
// input) from the stage copy, which runs after the fan-out. With the graph on the stage copy
// reads the mono buses after the channels' linear gains have run on them.
TEST_F(VariantT9Test, FixedGraphCopiesTheInputsBitForBit) {
    // Each entry names one output bus and says which input it must equal, compared bit for bit.
    struct Copy {
        std::uint32_t bus;
        bool fromLeft;
    };
    // Stage 0 takes the left input on both sides and stage 1 the right input on both sides, which
    // matches the fixed wiring of channels A and B.
    const Copy copies[] = {{KZ_BUS_VARIANT_OUT_LEFT, true}, {KZ_BUS_VARIANT_OUT_RIGHT, false},
                           {KZ_BUS_STAGE2_LEFT, true},      {KZ_BUS_STAGE2_RIGHT, false},
                           {KZ_BUS_STAGE0_LEFT, true},      {KZ_BUS_STAGE0_RIGHT, true},
                           {KZ_BUS_STAGE1_LEFT, false},     {KZ_BUS_STAGE1_RIGHT, false}};
    std::vector<float> inLeft, inRight;
    // Enable at slot 0 is the full-graph switch, so the value 0 turns the graph off and the value
    // 1 turns it on, with the answer 0 each time.
    for (std::uint32_t graph : {0u, 1u}) {
        ASSERT_EQ(Cmd(3, 0, graph), 0u);
        // The frame counts are a full block of 128, a single frame and 77, which divides into no
        // power of two, so a copy that assumes a block size fails on one of them.
        for (std::uint32_t frames : {128u, 1u, 77u}) {
            RunBlock(frames, inLeft, inRight);
            for (const Copy& c : copies) {
                // Example: with graph 1, KZ_BUS_STAGE0_LEFT is a stage-copy bus and is skipped,
                // while KZ_BUS_STAGE2_LEFT is still checked against the left input.
                const bool stageCopy = c.bus != KZ_BUS_VARIANT_OUT_LEFT &&
                                       c.bus != KZ_BUS_VARIANT_OUT_RIGHT &&
                                       c.bus != KZ_BUS_STAGE2_LEFT && c.bus != KZ_BUS_STAGE2_RIGHT;
                if (graph == 1 && stageCopy) {
                    continue;
                }
                // Only the first frames samples are compared, since the call's length changes from
                // run to run.
                EXPECT_TRUE(
                    KzSameBits(Bus(c.bus), c.fromLeft ? inLeft.data() : inRight.data(), frames))
                    << "bus " << c.bus << ", graph " << graph << ", " << frames << " frames";
            }
        }
    }
}

// Each case starts from a fresh variant, runs its commands (each with its answer) and then
// checks slot states.
TEST(VariantT9Commands, CommandsAndExpectedSlotStates) {
    // Each command is {code, slot, value, expected answer}, with the codes build, clear, run,
    // enable and routing. Each expected state is {slot, occupied, enabled} plus the argument where
    // one is given. Example: in a fresh variant, enabling the empty slot 8 answers 4, and slot 181
    // and above answer 3.
    const std::uint32_t B = 0, C = 1, R = 2, E = 3, ROUTE = 4;
    // The cases check only the slots they list. For example, "pair 0x212 at 6" expects the pair's
    // mixer at 7, disabled, with argument 0x211, and no other slot is looked at.
    KzRunVariantCases<KzEngineVariantT9>({
        {"pair 0x212 at 6: effect and mixer, both disabled",
         {{B, 6, 0x212, 0}},
         {{6, 1, 0, 0x212}, {7, 1, 0, 0x211}}},
        {"enable a pair enables its mixer",
         {{B, 156, 0x23a, 0}, {E, 156, 1, 0}},
         {{156, 1, 1}, {157, 1, 1}}},
        {"pair clear empties effect and mixer",
         {{B, 89, 0x212, 0}, {C, 89, 0, 0}},
         {{89, 0, 0}, {90, 0, 0}}},
        {"a code that is no block type keeps the old occupant",
         {{B, 24, 0x80, 0}, {B, 24, 0x7777, 0}},
         {{24, 1, 0, 0x80}}},
        {"shared-line types build nothing outside a chain: the old occupants stay",
         {{B, 45, 0x80, 0},
          {B, 45, 0x231, 0},
          {B, 8, 0x80, 0},
          {B, 8, 0x244, 0},
          {B, 30, 0x80, 0},
          {B, 30, 0x111, 0}},
         {{45, 1, 0, 0x80}, {8, 1, 0, 0x80}, {30, 1, 0, 0x80}}},
        {"dynamics at 69 with 0x2000001, enabled with its partner",
         {{B, 69, 0x2000001, 0}, {E, 69, 1, 0}},
         {{69, 1, 1, 0x20d}, {131, 1, 1, 0x10003}}},
        {"dynamics with another code: 3, nothing changes",
         {{B, 4, 0x20b0000, 0}, {B, 4, 0x80, 3}},
         {{4, 1, 0, 0x20d}, {66, 1, 0, 0x10003}}},
        {"clear of the dynamics position takes the partner",
         {{B, 4, 0x20b0000, 0}, {C, 4, 0, 0}},
         {{4, 0, 0}, {66, 0, 0}}},
        {"0x80 into 43 fills the range's last slot; enabling slot 30 enables it and slot 47",
         {{B, 43, 0x80, 0}, {E, 30, 1, 0}},
         {{43, 1, 1, 0x80}, {30, 0, 0}, {47, 1, 1}, {67, 1, 0}}},
        {"range builds take any code, link index the range's first slot",
         {{B, 113, 0x10, 0}, {B, 129, 0x1000d, 0}},
         {{113, 0, 0}, {129, 1, 0, 0x1000d}}},
        {"clear of slot 27 empties 27 to 43 and disables slot 47",
         {{B, 27, 0x80, 0}, {B, 43, 0x80, 0}, {E, 27, 1, 0}, {C, 27, 0, 0}},
         {{27, 0, 0}, {43, 0, 0}, {47, 1, 0}}},
        {"clear of another range slot empties that slot only",
         {{B, 48, 0x80, 0}, {B, 50, 0x80, 0}, {C, 50, 0, 0}},
         {{48, 1, 0}, {50, 0, 0}}},
        {"single positions take builder S",
         {{B, 45, 0x22c, 0}, {B, 111, 0x1001d, 0}, {E, 45, 1, 0}},
         {{45, 1, 1, 0x22c}, {111, 1, 0, 0x1001d}}},
        {"enable of the delay sections takes their crossfades",
         {{E, 176, 1, 0}, {E, 178, 1, 0}, {E, 178, 0, 0}},
         {{176, 1, 1}, {177, 1, 1}, {178, 1, 0}, {179, 1, 0}}},
        {"enables: 181 or more, empty slots, the full-graph switch, the tuner",
         {{E, 181, 1, 3}, {E, 0xFFFF, 1, 3}, {E, 8, 1, 4}, {E, 0, 1, 0}, {E, 1, 1, 0}},
         {{0, 0, 1}, {1, 1, 1}}},
        {"clears leave 2, 133, 134, 135 and empty every other slot Init filled",
         {{C, 2, 0, 0},
          {C, 133, 0, 0},
          {C, 134, 0, 0},
          {C, 135, 0, 0},
          {C, 180, 0, 0},
          {C, 5, 0, 0},
          {C, 181, 0, 0}},
         {{2, 1, 1}, {133, 1, 1}, {134, 1, 1}, {135, 1, 1}, {180, 0, 0}, {5, 0, 0}}},
        {"builds at fixed, mixer and never-filled slots change nothing",
         {{B, 3, 0x80, 0},
          {B, 7, 0x80, 0},
          {B, 65, 0x80, 0},
          {B, 130, 0x80, 0},
          {B, 66, 0x80, 0},
          {B, 180, 0x80, 0},
          {B, 0xFFFF, 0x80, 0}},
         {{3, 1, 1, kTypeLinearGain}, {7, 0, 0}, {65, 0, 0}, {130, 0, 0}, {66, 0, 0}}},
        {"run and stop, routing and unknown sub-ids",
         {{R, 0, 0, 0}, {ROUTE, 0, 6, 3}, {ROUTE, 0, 5, 0}, {5, 0, 0, 3}, {0xFFF, 0, 0, 3}},
         {}},
    });
}

// The pair positions as a table: the channel's buffers and where the mixers get sum routing.
TEST_F(VariantT9Test, PairPositionsBindTheirChannelAndSetSumRoutingForTheFirstTen) {
    // The pair positions come from the variant's own IsPairFirstSlot, not from a copy here, and
    // there must be exactly 40 of them.
    std::vector<std::uint32_t> pairs;
    for (std::uint32_t d = 0; d < kT9Slots; ++d) {
        if (KzEngineVariantT9::IsPairFirstSlot(d)) {
            pairs.push_back(d);
        }
    }
    ASSERT_EQ(pairs.size(), 40u);
    for (std::uint32_t d : pairs) {
        SCOPED_TRACE("pair " + std::to_string(d));
        // Examples: 10 and 136 are channel A and 75 and 156 are channel B. Sum routing holds for
        // 89 and below, so 75 has it and 136 does not.
        const bool channelB = (d >= 71 && d <= 89) || d >= 156;
        const bool sumRouting = d <= 89;
        // Build code 0 puts the auto pan in the pair's first slot and its mixer in the next slot.
        ASSERT_EQ(Cmd(0, d, KZ_EFFECT_AUTO_PAN), 0u);
        const KzBlock* pan = Slot(d).block;
        ASSERT_TRUE(KzIsBlockOfType(pan, KZ_EFFECT_AUTO_PAN));
        EXPECT_EQ(pan->in[0], Bus(channelB ? KZ_BUS_INPUT_RIGHT : KZ_BUS_INPUT_LEFT));
        EXPECT_EQ(pan->out[0], Bus(channelB ? KZ_BUS_B_WET_LEFT : KZ_BUS_A_WET_LEFT));
        EXPECT_EQ(pan->out[2], Bus(KZ_BUS_WORK4));  // W3's control bus
        KzBlock* mixer = Slot(d + 1).block;
        EXPECT_TRUE(KzMixerActs(mixer, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT, sumRouting));
        // The mixer's first input is the channel's dry stage bus: stage 0 for A and stage 1 for B.
        EXPECT_EQ(mixer->in[0], Bus(channelB ? KZ_BUS_STAGE1_LEFT : KZ_BUS_STAGE0_LEFT));
        // Both slots of a pair link to their own index. The dynamics partner differs: slot 131
        // links to 69.
        EXPECT_EQ(Slot(d).linkIndex, d);
        EXPECT_EQ(Slot(d + 1).linkIndex, d + 1);
        // The composite-modulation codes build at every pair, with a 0x211 mixer.
        ASSERT_EQ(Cmd(0, d, KZ_EFFECT_COMPOSITE_MOD_10010), 0u);
        EXPECT_TRUE(KzIsBlockOfType(Slot(d).block, KZ_BLOCK_TYPE_COMPOSITE_MODULATION));
        EXPECT_EQ(Slot(d).argument, KZ_EFFECT_COMPOSITE_MOD_10010);
        // The composite code gets the plain crossfade mixer instead of the variant mixer, but the
        // same sum-routing rule.
        EXPECT_TRUE(KzMixerActs(Slot(d + 1).block, KZ_BLOCK_TYPE_CROSSFADE_MIXER, sumRouting));
    }
}

// Every code is built at position 8, which is on channel A and has no sum routing except where a
// case says so.
TEST_F(VariantT9Test, BuilderP9Layouts) {
    struct Case {
        std::uint32_t code;
        std::uint32_t firstType;  // 0: a template chain
        std::uint32_t out0;       // bus id of the effect's first output (0: not checked)
        std::uint32_t secondType;
        bool sumRouting;  // at position 8
    };
    // Example: 0x200 makes a preamp that writes the left input bus, followed by the pass-through
    // copy. Example: 0x206 makes a chain, so its output bus is not checked.
    const Case cases[] = {
        {0x200, KZ_BLOCK_TYPE_PREAMP, KZ_BUS_INPUT_LEFT, KZ_BLOCK_TYPE_PASS_THROUGH, false},
        {0x20f, KZ_BLOCK_TYPE_TRIPLE_SVF, KZ_BUS_A_WET_LEFT, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX, false},
        {0x21a, 0x21a, KZ_BUS_A_WET_LEFT, KZ_BLOCK_TYPE_CROSSFADE_MIXER, false},
        {0x21f, KZ_BLOCK_TYPE_LINKED_COMPRESSOR, KZ_BUS_A_WET_LEFT, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX,
         false},
        {0x22c, KZ_BLOCK_TYPE_TRIPLE_EQ, KZ_BUS_A_WET_LEFT, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX, false},
        {0x23b, 0x23b, KZ_BUS_A_WET_LEFT, KZ_BLOCK_TYPE_CROSSFADE_MIXER, false},
        {0x2070000, KZ_BLOCK_TYPE_TRIPLE_GAIN, KZ_BUS_A_WET_LEFT, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX,
         false},
        // Here the triple gain's own id is a plain block type: mono result and the copy.
        {0x40b, KZ_BLOCK_TYPE_TRIPLE_GAIN, KZ_BUS_INPUT_LEFT, KZ_BLOCK_TYPE_PASS_THROUGH, false},
        {0x2000001, KZ_BLOCK_TYPE_EXPANDER_VARIANT, KZ_BUS_A_WET_LEFT,
         KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX, false},
        {0x235, 0x235, KZ_BUS_INPUT_LEFT, KZ_BLOCK_TYPE_PASS_THROUGH, false},
        {0x206, 0, 0, KZ_BLOCK_TYPE_CROSSFADE_MIXER, false},
        {0x213, 0, 0, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT, true},
        {0x10027, 0, 0, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT, true},
        {0x21c, 0, 0, KZ_BLOCK_TYPE_PASS_THROUGH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Builds follow one another at slot 8 with no clear in between, so each case also replaces
        // the one before it.
        ASSERT_EQ(Cmd(0, 8, c.code), 0u);
        KzBlock* const first = Slot(8).block;
        // A firstType of 0 means only that the slot holds a KzBlockChain, and out0 is ignored.
        if (c.firstType == 0) {
            EXPECT_NE(dynamic_cast<KzBlockChain*>(first), nullptr);
        } else {
            ASSERT_TRUE(KzIsBlockOfType(first, c.firstType));
            EXPECT_EQ(first->out[0], Bus(c.out0));
        }
        KzBlock* const second = Slot(9).block;
        ASSERT_TRUE(KzIsBlockOfType(second, c.secondType));
        if (c.secondType == KZ_BLOCK_TYPE_PASS_THROUGH) {
            // Copy P9: the mono result onto the dry pair and back onto the mono result.
            EXPECT_EQ(second->in[0], Bus(KZ_BUS_INPUT_LEFT));
            EXPECT_EQ(second->out[1], Bus(KZ_BUS_STAGE0_RIGHT));
            EXPECT_EQ(second->out[2], Bus(KZ_BUS_INPUT_LEFT));
        } else if (c.secondType != KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX) {
            EXPECT_TRUE(KzMixerActs(second, c.secondType, c.sumRouting));
        } else {
            // The triple pair mix is checked by its behaviour with parameter 1 set to 1.0, not by
            // a sum-routing flag.
            EXPECT_TRUE(KzActsLike(second, c.secondType, {KzFloatParam(1, 1.0f)}));
        }
    }
}

// Position 69 is on channel B, so the expander reads the right input. Its partner sits 62 slots
// on, as at 4 and 66 in the command table (69 + 62 = 131).
TEST_F(VariantT9Test, DynamicsPairBindsTheExpanderAndOnePoleOnTheChannel) {
    ASSERT_EQ(Cmd(0, 69, KZ_EFFECT_EXPANDER), 0u);
    const KzBlock* expander = Slot(69).block;
    ASSERT_TRUE(KzIsBlockOfType(expander, 0x20d));
    EXPECT_EQ(expander->in[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(expander->out[1], Bus(KZ_BUS_B_SPARE34));
    const KzBlock* onePole = Slot(131).block;
    ASSERT_TRUE(KzIsBlockOfType(onePole, 0x10003));
    EXPECT_EQ(onePole->out[0], Bus(KZ_BUS_INPUT_RIGHT));
    // The partner records the dynamics position as its link index and its own type as its
    // argument.
    EXPECT_EQ(Slot(131).linkIndex, 69u);
    EXPECT_EQ(Slot(131).argument, 0x10003u);
}

TEST_F(VariantT9Test, RoutingOptionsRebindTheStageCopyAndChannelADelay) {
    KzBlock* const copy = Slot(133).block;
    KzBlock* const delay = Slot(176).block;
    // Routing option 4 re-binds the stage copy at 133 and channel A's delay at 176 at once.
    ASSERT_EQ(Cmd(4, 0, 4), 0u);
    const std::uint32_t copyIn[] = {KZ_BUS_INPUT_LEFT, KZ_BUS_INPUT_LEFT, KZ_BUS_VARIANT_OUT_LEFT,
                                    KZ_BUS_VARIANT_OUT_LEFT};
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(copy->in[i], Bus(copyIn[i])) << "input " << i;
    }
    EXPECT_EQ(copy->out[2], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(delay->in[0], Bus(KZ_BUS_STAGE2_LEFT));
    EXPECT_EQ(delay->out[0], Bus(KZ_BUS_VARIANT_OUT_LEFT));
    // Option 3 changes the delay's second input to stage 2 right. B's delay keeps the same bus, as
    // the next check shows.
    ASSERT_EQ(Cmd(4, 0, 3), 0u);
    EXPECT_EQ(delay->in[1], Bus(KZ_BUS_STAGE2_RIGHT));
    EXPECT_EQ(Slot(178).block->in[0], Bus(KZ_BUS_STAGE2_RIGHT));  // B's delay is not re-bound
    // Option 4 in processing: stage 1's pair carries the left input.
    ASSERT_EQ(Cmd(4, 0, 4), 0u);
    std::vector<float> inLeft, inRight;
    RunBlock(128, inLeft, inRight);
    // With option 4, both sides of stage 1 must equal the left input bit for bit.
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE1_LEFT), inLeft.data(), 128));
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE1_RIGHT), inLeft.data(), 128));
}

TEST_F(VariantT9Test, SourceMessagesSetTheRangeLevels) {
    // Slot 92, 48, 113 with source 5: the level of the gain in 112, 67, 132.
    EXPECT_EQ(Message(3, 92, 5, KzBitsFromFloat(0.25f)), 0u);
    // Each source-5 message sets the level of the gain later in the same range: 92 sets 112, 48
    // sets 67 and 113 sets 132.
    EXPECT_TRUE(GainActs(112, KzFloatParam(kT9GainLevel, 0.25f)));
    EXPECT_EQ(Message(3, 48, 5, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_TRUE(GainActs(67, KzFloatParam(kT9GainLevel, 0.5f)));
    EXPECT_EQ(Message(3, 113, 5, KzBitsFromFloat(0.75f)), 0u);
    EXPECT_TRUE(GainActs(132, KzFloatParam(kT9GainLevel, 0.75f)));
    // Gain 47 is untouched by messages to the other ranges.
    EXPECT_TRUE(GainActs(47, KzFloatParam(kT9GainLevel, 1.0f)));
    // Refused values answer 2 and reach nothing.
    for (std::uint32_t bad : {0x7FC00000u, 0xFF800000u, 0x00000001u}) {
        // Each refused pattern answers KZ_ENGINE_ERR_BAD_VALUE.
        EXPECT_EQ(Message(3, 92, 5, bad), KZ_ENGINE_ERR_BAD_VALUE);
    }
    // The last good value is still in place after the refusals.
    EXPECT_TRUE(GainActs(112, KzFloatParam(kT9GainLevel, 0.25f)));

    // Slot 27 with source 5: the level of the gain in 47, and the links of slot 27 too (a
    // curve 0..8 dB on the range's first block).
    ASSERT_EQ(Cmd(0, 27, 0x80), 0u);
    // The link listens to source 5, the same source the class-3 messages use.
    const std::uint32_t sources[3] = {5, 0, 0};
    KzParamLink* link = variant.linkSet()->CreateLink(27, kT9GainDb, 0, sources);
    ASSERT_NE(link, nullptr);
    // The nine points 0 to 8 make a straight ramp, so the value 0.5 maps halfway along it, to 0.5
    // × 8 = 4 dB.
    for (std::uint32_t p = 0; p < 9; ++p) {
        link->SetPoint(p, KzBitsFromFloat(static_cast<float>(p)));
    }
    // One message reaches both targets: the level gain at 47 and, through the link, the dB gain at
    // 27.
    EXPECT_EQ(Message(3, 27, 5, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_TRUE(GainActs(47, KzFloatParam(kT9GainLevel, 0.5f)));
    EXPECT_TRUE(GainActs(27, KzFloatParam(kT9GainDb, 4.0f)));
    // Without the level gain, slot 48's value goes to the link set.
    ASSERT_EQ(Cmd(1, 67, 0), 0u);
    EXPECT_EQ(Message(3, 48, 5, KzBitsFromFloat(0.5f)), 0u);
}

TEST_F(VariantT9Test, FaderMetersAndNoMeterSourceWithoutIt) {
    // Every entry is pre-filled with {7, 1.0}, so any entry the meter read does not write keeps
    // that value.
    KzMeterEntry record[30];
    for (KzMeterEntry& e : record) {
        e = KzMeterEntry{7, 1.0f};
    }
    ASSERT_NO_FATAL_FAILURE(RunFaderOnConstantInputs(180, 0.5f, -0.25f));
    ASSERT_NO_FATAL_FAILURE(ExpectFaderMeters(record, 0.5f, -0.25f));
    // Entry 0 still holds the fill value, so the fader's meters did not write it.
    EXPECT_EQ(record[0].db, 1.0f);
    // With the fader cleared, the read reports KZ_E_NO_METER_SOURCE instead of filling the record.
    ASSERT_EQ(Cmd(1, 180, 0), 0u);
    EXPECT_EQ(variant.ReadMeters(record, 30), KZ_E_NO_METER_SOURCE);
    // The fader's buses then carry silence.
    std::vector<float> inLeft, inRight;
    RunBlock(128, inLeft, inRight);
    const std::vector<float> zeros(128, 0.0f);
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE3_LEFT), zeros.data(), 128));
}

// A typical patch: dynamics, pairs of both groups, singles, ranges and the delay sections on
// both channels, everything enabled, processed for a second; the outputs stay finite and the
// fader meters a signal.
TEST_F(VariantT9Test, TypicalPatchProcessesFinite) {
    // The list covers both dynamics positions, pairs on both channels and in both pair groups,
    // singles at 45 and 110, and ranges at 27/28, 48 and 113.
    const std::pair<std::uint32_t, std::uint32_t> builds[] = {
        {4, KZ_EFFECT_EXPANDER},
        {69, KZ_EFFECT_EXPANDER_ALT},
        {6, KZ_EFFECT_PREAMP},
        {71, KZ_EFFECT_PREAMP},
        {8, KZ_EFFECT_FIVE_BAND_EQ},
        {73, KZ_EFFECT_KEYED_COMPRESSOR},
        {10, KZ_EFFECT_AUTO_PAN},
        {75, KZ_EFFECT_TEMPLATE_213},
        {136, KZ_EFFECT_SMOOTH_DELAY},
        {156, KZ_EFFECT_STEREO_REVERB},
        {138, KZ_EFFECT_TEMPLATE_20C},
        {158, KZ_EFFECT_COMPOSITE_MOD_10010},
        {45, 0x1001d},
        {110, 0x22c},
        {27, 0x80},
        {28, KZ_EFFECT_TEMPLATE_227},
        {113, 0x102},
        {48, KZ_EFFECT_TEMPLATE_1000D},
    };
    for (const auto& [d, code] : builds) {
        // Each build must answer 0, leave a block in its slot and then be enabled, so a silent
        // no-op build fails here.
        ASSERT_EQ(Cmd(0, d, code), 0u) << "slot " << d;
        ASSERT_NE(Slot(d).block, nullptr) << "slot " << d;
        ASSERT_EQ(Cmd(3, d, 1), 0u) << "slot " << d;
    }
    // The delay sections and the fixed dB gains are enabled too, so every fixed block takes part.
    for (std::uint32_t d : {176u, 178u, 26u, 44u, 91u, 109u}) {
        ASSERT_EQ(Cmd(3, d, 1), 0u) << "slot " << d;
    }
    ASSERT_EQ(Message(2, 180, 3, 0), 0u);  // fader channel 0 unmuted
    // The full graph is switched on before the run command, so the first processed block already
    // uses it.
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    ASSERT_EQ(Cmd(2, 0, 0), 0u);
    ASSERT_TRUE(variant.IsActive());
    std::vector<float> inLeft, inRight;
    // 375 blocks of 128 frames make 48000 frames.
    for (std::uint32_t b = 0; b < 375; ++b) {
        RunBlock(128, inLeft, inRight);
        for (std::uint32_t id :
             {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE0_LEFT,
              KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT}) {
            for (std::uint32_t i = 0; i < 128; ++i) {
                // ASSERT ends the test at the first non-finite sample, reporting its bus and
                // block.
                ASSERT_TRUE(std::isfinite(Bus(id)[i])) << "bus " << id << " block " << b;
            }
        }
    }
    // The record starts zeroed, so the check below sees only what ReadMeters wrote.
    KzMeterEntry record[30] = {};
    ASSERT_EQ(variant.ReadMeters(record, 30), 0u);
    // Entry 26 must show a level above -120 dB after the run.
    EXPECT_GT(record[26].db, -120.0f);
}

TEST_F(VariantT9Test, SectionTable) {
    // Sections 0, 2, 5 and 11 have base 0, the same value an out-of-range section returns, so a 0
    // alone does not show whether a section exists.
    const std::uint32_t bases[] = {0,   4, 0,   6,   8,   0,   27, 136, 138, 140,
                                   180, 0, 146, 144, 142, 148, 45, 45,  46};
    for (std::uint32_t s = 0; s < 19; ++s) {
        EXPECT_EQ(variant.SectionBase(s), bases[s]) << "section " << s;
    }
    // Sections 19 and beyond, up to the largest index, all give 0 and do not fail.
    for (std::uint32_t s : {19u, 20u, 0xFFFFFFFFu}) {
        EXPECT_EQ(variant.SectionBase(s), 0u) << "section " << s;
    }
}

// An effect pair whose mixer cannot be made keeps the old mixer behind the new effect.
TEST_F(VariantT9FactorySwapTest, PairBuildWithoutItsMixerKeepsTheOldMixer) {
    // The check is run on both channels (6 on A, 156 on B) and with both mixer types the pairs
    // use.
    KzExpectMissingMixerKeepsTheOld(variant, buses, ctx, 6, 0x212,
                                    KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT);
    KzExpectMissingMixerKeepsTheOld(variant, buses, ctx, 156, 0x21a, KZ_BLOCK_TYPE_CROSSFADE_MIXER);
}
