// The default variant of type 5: its fixed slots, its wiring with only those (bit-exact copies
// in the variant, the input times the stage gains on the engine's taps), the build, clear,
// enable, routing and pre-filter commands as a table of commands and expected slot states, the
// builders' bus layouts and mixers, the redirected class-2 and class-3 messages, the fader's
// meters, and the mended faults (partners emptied, empty slots skipped, silent fader buses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/tests/support/factory_swap.h"
#include "kernel/engine/tests/support/patch_frames.h"
#include "kernel/engine/tests/support/probe_block.h"
#include "kernel/engine/tests/support/type_checks.h"
#include "kernel/engine/tests/support/variant_cases.h"
#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variant/patch_stream.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"
#include "shared/kz_result.h"

namespace {

constexpr std::uint32_t kSlots = KzEngineVariantT5::kSlotCount;

// The parameters the variant gives its gains, pre-filters and mixers.
constexpr KzParamId kGainDb = 1;
constexpr KzParamId kGainLevel = 3;
constexpr KzParamWord kPreFilterType{1, 2};  // an integer word
constexpr KzParamId kPreFilterFrequency = 2;
constexpr std::uint32_t kTypeBiquad = 0x102;
constexpr std::uint32_t kTypeFader = 0x11b;
constexpr std::uint32_t kTypeControlledOnePole = 0x10003;
constexpr std::uint32_t kTypeExpander = 0x20d;

KzBlock* CreateCompositeProbe(const KzBlockCreateArgs& a) {
    return new KzProbeBlock(a, 0x10019);
}

// The standard type table in which type 0x10019 builds a probe, with a factory over it.
struct CompositeProbeFactory {
    CompositeProbeFactory(KzEngineBusSet* buses, const KzEngineContext* ctx)
        : compositeFactory(buses, ctx, compositeTable) {}
    KzEditedBlockTypes compositeTypes = KzEditedBlockTypes().Set(0x10019, CreateCompositeProbe);
    KzBlockTypeTable compositeTable = compositeTypes.Table();
    KzBlockFactory compositeFactory;
};

// A type-5 variant whose factory a test may swap for one over another type table. The
// composite-probe factory is a base listed first, so that it is built before the variant and
// outlives the blocks it built: they may be bound to its buffers.
class T5 : public CompositeProbeFactory, public KzFactorySwapVariant<KzEngineVariantT5> {
  public:
    T5(KzEngineBusSet* buses, const KzEngineContext* ctx)
        : CompositeProbeFactory(buses, ctx), KzFactorySwapVariant(buses, ctx) {}
};

// Noise peaking at 1 on both inputs.
class VariantT5Test : public KzVariantFixture<T5> {
  protected:
    VariantT5Test() : KzVariantFixture(1.0f, 5) {}
};

// Whether a pre-filter acts as the biquad of its type at `hz`.
::testing::AssertionResult PreFilterAt(KzBlock* block, float hz) {
    return KzActsLike(block, kTypeBiquad, {kPreFilterType, KzFloatParam(kPreFilterFrequency, hz)});
}

}  // namespace

TEST(VariantCatalog, StandardCatalogBuildsType5) {
    KzToneEngine engine;
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_TWO_CHANNEL_T5), 0u);
    EXPECT_NE(dynamic_cast<KzEngineVariantT5*>(engine.activeVariant()), nullptr);
}

TEST_F(VariantT5Test, InitFillsTheFixedSlotsStoppedWithOnlyTheRoutingEnabled) {
    EXPECT_FALSE(variant.IsActive());
    ASSERT_EQ(variant.slotCountValue(), kSlots);
    ASSERT_NE(variant.linkSet(), nullptr);
    // The argument of each is its type; every empty slot is disabled.
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyFixedSlots({
        {1, 1, 1, 0x1001c},   {2, 1, 0, 0x80},     {7, 1, 1, 0x10e},   {8, 1, 0, 0x102},
        {11, 1, 0, 0x102},    {14, 1, 0, 0x102},   {17, 1, 0, 0x80},   {35, 1, 0, 0x80},
        {38, 1, 0, 0x80},     {43, 1, 1, 0x10e},   {44, 1, 0, 0x102},  {47, 1, 0, 0x102},
        {50, 1, 0, 0x102},    {53, 1, 0, 0x80},    {71, 1, 0, 0x80},   {78, 1, 0, 0x80},
        {85, 1, 0, 0x80},     {88, 1, 1, 0x1001c}, {89, 1, 1, 0x84},   {90, 1, 1, 0x84},
        {91, 1, 0, 0x102},    {94, 1, 0, 0x102},   {97, 1, 0, 0x102},  {100, 1, 0, 0x102},
        {103, 1, 0, 0x102},   {106, 1, 0, 0x102},  {109, 1, 0, 0x106}, {110, 1, 0, 0x211},
        {111, 1, 0, 0x10015}, {112, 1, 0, 0x106},  {113, 1, 0, 0x211}, {114, 1, 0, 0x10015},
        {115, 1, 1, 0x11b},
    }));
    for (std::uint32_t s = 0; s < kSlots; ++s) {
        if (Slot(s).block == nullptr) {
            EXPECT_EQ(Slot(s).enabled, 0) << "slot " << s;
        }
    }

    // Gains: dB settings and the range's output level.
    const std::pair<std::uint32_t, float> gains[] = {{2, 0.0f},  {17, 2.0f}, {35, 24.0f},
                                                     {38, 2.0f}, {53, 2.0f}, {71, 24.0f}};
    for (auto [s, db] : gains) {
        EXPECT_TRUE(GainActs(s, KzFloatParam(kGainDb, db))) << "slot " << s;
    }
    for (std::uint32_t s : {78u, 85u}) {
        EXPECT_TRUE(GainActs(s, KzFloatParam(kGainLevel, 1.0f))) << "slot " << s;
    }
    // Each gain works on its channel's mono bus.
    EXPECT_EQ(Slot(2).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(71).block->out[0], Bus(KZ_BUS_INPUT_RIGHT));
    // Pre-filters: filter type 2 at 200 Hz on the channel's mono bus.
    for (std::uint32_t s : {8u, 11u, 14u, 91u, 94u, 97u, 44u, 47u, 50u, 100u, 103u, 106u}) {
        EXPECT_TRUE(PreFilterAt(Slot(s).block, 200.0f)) << "slot " << s;
        const bool channelA = s < 44 || (s >= 91 && s <= 97);
        EXPECT_EQ(Slot(s).block->in[0], Bus(channelA ? KZ_BUS_INPUT_LEFT : KZ_BUS_INPUT_RIGHT))
            << "slot " << s;
    }
    // Sections: A's delay on output 1, B's on 36; B's crossfade and limiter on B's pair.
    auto* delayA = Slot(109).block;
    EXPECT_EQ(delayA->in[0], Bus(KZ_BUS_VARIANT_OUT_LEFT));
    EXPECT_EQ(delayA->out[1], Bus(KZ_BUS_VARIANT_OUT_RIGHT));
    EXPECT_EQ(Slot(112).block->in[0], Bus(KZ_BUS_STAGE2_RIGHT));
    EXPECT_EQ(Slot(113).block->in[0], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(Slot(113).block->out[2], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(114).block->out[1], Bus(KZ_BUS_STAGE1_RIGHT));
    const KzBlock* fader = Slot(115).block;
    ASSERT_TRUE(KzIsBlockOfType(fader, kTypeFader));
    EXPECT_EQ(fader->in[2], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(fader->out[1], Bus(KZ_BUS_STAGE3_RIGHT));
}

// With only the fixed blocks, graph off and graph on, the outputs carry the inputs bit for bit:
// the variant outputs and stage 2 from the fan-out; stage 0 (left input) and stage 1 (right input)
// from the stage copy.
TEST_F(VariantT5Test, FixedGraphCopiesTheInputsBitForBit) {
    struct Copy {
        std::uint32_t bus;
        bool fromLeft;  // the left input, else the right
    };
    const Copy copies[] = {{KZ_BUS_VARIANT_OUT_LEFT, true}, {KZ_BUS_VARIANT_OUT_RIGHT, false},
                           {KZ_BUS_STAGE2_LEFT, true},      {KZ_BUS_STAGE2_RIGHT, false},
                           {KZ_BUS_STAGE0_LEFT, true},      {KZ_BUS_STAGE0_RIGHT, true},
                           {KZ_BUS_STAGE1_LEFT, false},     {KZ_BUS_STAGE1_RIGHT, false}};
    std::vector<float> inLeft, inRight;
    for (std::uint32_t graph : {0u, 1u}) {
        ASSERT_EQ(Cmd(3, 0, graph), 0u);
        for (std::uint32_t frames : {128u, 1u, 77u}) {
            RunBlock(frames, inLeft, inRight);
            for (const Copy& c : copies) {
                EXPECT_TRUE(
                    KzSameBits(Bus(c.bus), c.fromLeft ? inLeft.data() : inRight.data(), frames))
                    << "bus " << c.bus << ", graph " << graph << ", " << frames << " frames";
            }
        }
    }
}

// The variant in the engine with only its fixed blocks: each tap pair is the input times its
// output stage's gain (stage 0: the left input on both taps; stage 1: the right input; stage 2 at
// unity).
TEST(VariantT5InEngine, TapsAreTheInputTimesTheStageGain) {
    KzToneEngine engine;
    const KzEngineFormat f{48000.0f, 2, 32, 8, 1, KZ_SAMPLE_FLOAT, 0};
    ASSERT_EQ(engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &f, &f), 0u);
    auto send = [&](std::uint32_t cls, std::uint32_t id, std::uint32_t target,
                    std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(cls, id, target), 0, value, 0};
        return engine.HandleMessage(&m);
    };
    const float db0 = -6.0f, db1 = 3.5f;
    ASSERT_EQ(send(0, KZ_ENGINE_MSG_SET_STAGE_MUTE, 0, 0), 0u);
    ASSERT_EQ(send(0, KZ_ENGINE_MSG_SET_STAGE_GAIN, 0, KzBitsFromFloat(db0)), 0u);
    ASSERT_EQ(send(0, KZ_ENGINE_MSG_SET_STAGE_MUTE, 1, 0), 0u);
    ASSERT_EQ(send(0, KZ_ENGINE_MSG_SET_STAGE_GAIN, 1, KzBitsFromFloat(db1)), 0u);
    ASSERT_EQ(send(1, KzEngineVariantT5::kCommandRun, 0, 0), 0u);
    const double g0 = std::pow(10.0, db0 / 20.0);
    const double g1 = std::pow(10.0, db1 / 20.0);

    constexpr std::uint32_t kFrames = 4800;  // 0.1 s: the stages' 3 ms glides have settled
    std::vector<float> interleaved(2 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = 0.5f * std::sin(0.013f * static_cast<float>(i));
        interleaved[2 * i + 1] = 0.25f * std::cos(0.007f * static_cast<float>(i));
    }
    for (std::uint32_t graph : {0u, 1u}) {
        ASSERT_EQ(send(1, KzEngineVariantT5::kCommandEnable, 0, graph), 0u);
        std::vector<std::vector<float>> taps(6, std::vector<float>(kFrames, 9.0f));
        KzEngineIo io;
        io.source = reinterpret_cast<const std::uint8_t*>(interleaved.data());
        for (std::uint32_t t = 0; t < 6; ++t) {
            io.Tap(t) = taps[t].data();
        }
        engine.Process(&io, kFrames);
        for (std::uint32_t i = kFrames - 256; i < kFrames; ++i) {
            const double l = interleaved[2 * i], r = interleaved[2 * i + 1];
            const double expected[6] = {l * g0, l * g0, r * g1, r * g1, l, r};
            for (std::uint32_t t = 0; t < 6; ++t) {
                ASSERT_NEAR(taps[t][i], expected[t], 1e-5) << "tap " << t << " frame " << i;
            }
        }
    }
}

// The Part's commands and edge cases: each case starts from a fresh variant, runs its commands
// (each with its answer) and then checks slot states.
TEST(VariantT5Commands, CommandsAndExpectedSlotStates) {
    const std::uint32_t B = 0, C = 1, R = 2, E = 3, ROUTE = 4, PF = 5;
    KzRunVariantCases<KzEngineVariantT5>({
        {"pair 0x212 at 9: effect and mixer, both disabled",
         {{B, 9, 0x212, 0}},
         {{9, 1, 0, 0x212}, {10, 1, 0, 0x211}, {8, 1, 0, 0x102}}},
        {"0x10010 at 15 builds nothing", {{B, 15, 0x10010, 0}}, {{15, 0, 0}, {16, 0, 0}}},
        {"0x206 at 6: only the chain", {{B, 6, 0x206, 0}}, {{6, 1, 0, 0x206}, {7, 1, 1, 0x10e}}},
        {"enable 9 with the pre-filter switch off, then switch it on",
         {{B, 9, 0x212, 0}, {E, 9, 1, 0}},
         {{9, 1, 1}, {10, 1, 1}, {8, 1, 0}}},
        {"pre-filter switch on for A follows enabled pairs only",
         {{B, 9, 0x212, 0}, {B, 12, 0x23a, 0}, {E, 9, 1, 0}, {PF, 0, 1, 0}},
         {{8, 1, 1}, {11, 1, 0}, {9, 1, 1}}},
        {"enable a pair with the switch on enables its pre-filter",
         {{PF, 0, 1, 0}, {B, 12, 0x23a, 0}, {E, 12, 1, 0}},
         {{11, 1, 1}, {12, 1, 1}, {13, 1, 1}}},
        {"the switch of B does not touch A",
         {{B, 9, 0x212, 0}, {E, 9, 1, 0}, {PF, 1, 1, 0}},
         {{8, 1, 0}}},
        {"disable a pair disables its pre-filter",
         {{PF, 0, 1, 0}, {B, 9, 0x212, 0}, {E, 9, 1, 0}, {E, 9, 0, 0}},
         {{8, 1, 0}, {9, 1, 0}, {10, 1, 0}}},
        {"dynamics at 39 with 0x2000001, enabled with its partner",
         {{B, 39, 0x2000001, 0}, {E, 39, 1, 0}},
         {{39, 1, 1, 0x20d}, {81, 1, 1, 0x10003}}},
        {"dynamics with another code: 3, nothing changes",
         {{B, 3, 0x20b0000, 0}, {B, 3, 0x80, 3}},
         {{3, 1, 0, 0x20d}, {74, 1, 0, 0x10003}}},
        {"clear of the dynamics position takes the partner",
         {{B, 3, 0x20b0000, 0}, {C, 3, 0, 0}},
         {{3, 0, 0}, {74, 0, 0}}},
        {"range build switches A to mode 3 and disables A's fixed gains",
         {{E, 2, 1, 0}, {E, 17, 1, 0}, {E, 38, 1, 0}, {B, 20, 0x1000d, 0}},
         {{20, 1, 0, 0x1000d}, {2, 1, 0}, {17, 1, 0}, {35, 1, 0}, {78, 1, 0}, {38, 1, 1}}},
        {"enable of any range slot enables the filled ones and slot 78",
         {{B, 20, 0x1000d, 0}, {B, 30, 0x80, 0}, {E, 25, 1, 0}},
         {{20, 1, 1}, {30, 1, 1}, {25, 0, 0}, {18, 0, 0}, {78, 1, 1}, {85, 1, 0}}},
        {"range codes up to 0x1F build nothing and leave the range unused",
         {{B, 54, 0x1F, 0}, {E, 54, 1, 4}},
         {{54, 0, 0}}},
        {"range slot enable while unused: 4", {{E, 25, 1, 4}, {E, 60, 0, 4}}, {{78, 1, 0}}},
        {"clear of slot 18 empties the range and returns it to unused",
         {{B, 20, 0x80, 0}, {B, 33, 0x80, 0}, {C, 18, 0, 0}, {E, 20, 1, 4}},
         {{20, 0, 0}, {33, 0, 0}}},
        {"a range build on B fills its own slot only", {{B, 60, 0x80, 0}}, {{60, 1, 0, 0x80}}},
        {"clear of a pair disables its pre-filter and clears effect and mixer",
         {{PF, 0, 1, 0}, {B, 92, 0x212, 0}, {E, 92, 1, 0}, {C, 92, 0, 0}},
         {{91, 1, 0}, {92, 0, 0}, {93, 0, 0}}},
        {"single positions take builder S",
         {{B, 4, 0x22c, 0}, {B, 87, 0x1001d, 0}, {E, 4, 1, 0}},
         {{4, 1, 1, 0x22c}, {87, 1, 0, 0x1001d}}},
        {"first-only positions keep no mixer",
         {{B, 79, 0x212, 0}, {B, 86, 0x23a, 0}},
         {{79, 1, 0, 0x212}, {80, 0, 0}, {86, 1, 0, 0x23a}, {87, 0, 0}}},
        {"a code that is no block type keeps the old occupant",
         {{B, 5, 0x80, 0}, {B, 5, 0x7777, 0}},
         {{5, 1, 0, 0x80}}},
        {"enables: slot 7, slots above 115, empty slots, the full-graph switch",
         {{E, 7, 0, 3}, {E, 116, 1, 3}, {E, 4, 1, 4}, {E, 0, 1, 0}, {E, 43, 0, 0}},
         {{0, 0, 1}, {7, 1, 1}, {43, 1, 0}}},
        {"enable of the delay section enables its crossfade, not its limiter",
         {{E, 112, 1, 0}},
         {{112, 1, 1}, {113, 1, 1}, {114, 1, 0}}},
        {"clears leave the splitters and empty every other slot Init filled",
         {{C, 7, 0, 0}, {C, 43, 0, 0}, {C, 2, 0, 0}, {C, 115, 0, 0}, {C, 8, 0, 0}, {C, 116, 0, 0}},
         {{7, 1, 1}, {43, 1, 1}, {2, 0, 0}, {115, 0, 0}, {8, 0, 0}}},
        {"builds at fixed and partner slots change nothing",
         {{B, 2, 0x80, 0},
          {B, 10, 0x80, 0},
          {B, 74, 0x80, 0},
          {B, 115, 0x80, 0},
          {B, 0xFFFF, 0x80, 0}},
         {{2, 1, 0, 0x80}, {10, 0, 0}, {74, 0, 0}, {115, 1, 1, 0x11b}}},
        {"run and stop, routing and unknown sub-ids",
         {{R, 0, 0, 0}, {ROUTE, 0, 6, 3}, {ROUTE, 0, 5, 0}, {7, 0, 0, 3}, {0xFFF, 0, 0, 3}},
         {}},
    });
}

TEST_F(VariantT5Test, PairBuildsBindTheChannelsBuffersAndSetSumRoutingBelow54) {
    struct Case {
        std::uint32_t d;
        std::uint32_t mono, wetLeft, wetRight, dryLeft;  // bus ids of the channel's buffers
        bool sumRouting;
    };
    const Case cases[] = {
        {9, KZ_BUS_INPUT_LEFT, KZ_BUS_A_WET_LEFT, KZ_BUS_A_WET_RIGHT, KZ_BUS_STAGE0_LEFT, true},
        {92, KZ_BUS_INPUT_LEFT, KZ_BUS_A_WET_LEFT, KZ_BUS_A_WET_RIGHT, KZ_BUS_STAGE0_LEFT, false},
        {45, KZ_BUS_INPUT_RIGHT, KZ_BUS_B_WET_LEFT, KZ_BUS_B_WET_RIGHT, KZ_BUS_STAGE1_LEFT, true},
        {104, KZ_BUS_INPUT_RIGHT, KZ_BUS_B_WET_LEFT, KZ_BUS_B_WET_RIGHT, KZ_BUS_STAGE1_LEFT,
         false}};
    for (const Case& c : cases) {
        ASSERT_EQ(Cmd(0, c.d, KZ_EFFECT_AUTO_PAN), 0u);
        const KzBlock* pan = Slot(c.d).block;
        ASSERT_TRUE(KzIsBlockOfType(pan, KZ_EFFECT_AUTO_PAN)) << "slot " << c.d;
        EXPECT_EQ(pan->in[0], Bus(c.mono));
        EXPECT_EQ(pan->out[0], Bus(c.wetLeft));
        EXPECT_EQ(pan->out[1], Bus(c.wetRight));
        KzBlock* mixer = Slot(c.d + 1).block;
        ASSERT_TRUE(KzMixerActs(mixer, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT, c.sumRouting))
            << "slot " << c.d + 1;
        EXPECT_EQ(mixer->in[0], Bus(c.dryLeft));
        EXPECT_EQ(mixer->in[2], Bus(c.wetLeft));
        EXPECT_EQ(mixer->out[2], Bus(c.mono));
        EXPECT_EQ(Slot(c.d).linkIndex, c.d);
        EXPECT_EQ(Slot(c.d + 1).linkIndex, c.d + 1);
    }
    // A smooth delay has the plain 0x211 mixer, without sum routing.
    ASSERT_EQ(Cmd(0, 15, KZ_EFFECT_SMOOTH_DELAY), 0u);
    EXPECT_TRUE(KzMixerActs(Slot(16).block, KZ_BLOCK_TYPE_CROSSFADE_MIXER, false));
    // Any other block type: on S with the mono result, no mixer.
    ASSERT_EQ(Cmd(0, 15, KZ_BLOCK_TYPE_GAIN), 0u);
    ASSERT_TRUE(KzIsBlockOfType(Slot(15).block, KZ_BLOCK_TYPE_GAIN));
    EXPECT_EQ(Slot(15).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
}

// The composite-modulation codes build at the first two pairs of each group only: with the
// first pair's 0x10013 mixer or the second pair's 0x211 mixer, both with sum routing below 54.
TEST_F(VariantT5Test, CompositeModulationCodesDependOnThePosition) {
    variant.UseFactory(&variant.compositeFactory);
    // In slot order: a plan would give channel B's blocks buffers of their own in place of the
    // working buses the builder names.
    variant.SetPairing(false);
    struct Case {
        std::uint32_t d;
        std::uint32_t code;
        int mixer;  // 0 none, 1 0x211, 2 0x10013
        bool sumRouting;
    };
    const Case cases[] = {
        {9, 0x10019, 2, true},   {12, 0x10010, 1, true},   {15, 0x10010, 0, false},
        {95, 0x10012, 1, false}, {101, 0x246, 2, false},   {48, 0x246, 1, true},
        {51, 0x10019, 0, false}, {107, 0x10012, 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Cmd(0, c.d, c.code), 0u);
        auto* probe = dynamic_cast<KzProbeBlock*>(Slot(c.d).block);
        if (c.mixer == 0) {
            EXPECT_EQ(Slot(c.d).block, nullptr) << "slot " << c.d;
            EXPECT_EQ(Slot(c.d + 1).block, nullptr) << "slot " << c.d + 1;
            continue;
        }
        ASSERT_NE(probe, nullptr) << "slot " << c.d;
        EXPECT_EQ(probe->type, 0x10019u);
        EXPECT_EQ(probe->out[2], Bus(KZ_BUS_WORK4));  // W7
        EXPECT_EQ(probe->out[6], Bus(KZ_BUS_WORK16));
        const std::uint32_t mixerType =
            c.mixer == 2 ? KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT : KZ_BLOCK_TYPE_CROSSFADE_MIXER;
        EXPECT_TRUE(KzIsBlockOfType(Slot(c.d + 1).block, mixerType)) << "slot " << c.d + 1;
        EXPECT_TRUE(KzMixerActs(Slot(c.d + 1).block, mixerType, c.sumRouting))
            << "slot " << c.d + 1;
    }
}

TEST_F(VariantT5Test, SingleBuilderLayoutsAndTemplates) {
    // The four types on the channel source -> result only, every other type also writes work 4.
    ASSERT_EQ(Cmd(0, 4, 0x80), 0u);
    EXPECT_EQ(Slot(4).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_NE(Slot(4).block->out[1], Bus(KZ_BUS_WORK4));
    ASSERT_EQ(Cmd(0, 40, 0x235), 0u);  // envelope follower on channel B
    EXPECT_EQ(Slot(40).block->in[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(40).block->out[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(40).block->out[1], Bus(KZ_BUS_WORK4));
    // Templates: 0x1000d sectioned, the others plain.
    ASSERT_EQ(Cmd(0, 20, KZ_EFFECT_TEMPLATE_1000D), 0u);
    EXPECT_NE(dynamic_cast<KzSectionedBlockChain*>(Slot(20).block), nullptr);
    EXPECT_EQ(Slot(20).linkIndex, 18u);
    ASSERT_EQ(Cmd(0, 5, KZ_EFFECT_TEMPLATE_227), 0u);
    EXPECT_NE(dynamic_cast<KzBlockChain*>(Slot(5).block), nullptr);
    EXPECT_EQ(dynamic_cast<KzSectionedBlockChain*>(Slot(5).block), nullptr);
    // A pair-only template is no block type for builder S.
    ASSERT_EQ(Cmd(0, 36, KZ_EFFECT_TEMPLATE_206), 0u);
    EXPECT_EQ(Slot(36).block, nullptr);
}

TEST_F(VariantT5Test, DynamicsPairBindsTheExpanderAndOnePoleOnTheChannel) {
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_EXPANDER), 0u);
    const KzBlock* expander = Slot(3).block;
    ASSERT_TRUE(KzIsBlockOfType(expander, kTypeExpander));
    EXPECT_EQ(expander->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(expander->out[1], Bus(KZ_BUS_A_SPARE8));  // 46 on channel A
    const KzBlock* onePole = Slot(74).block;
    ASSERT_TRUE(KzIsBlockOfType(onePole, kTypeControlledOnePole));
    EXPECT_EQ(onePole->in[1], Bus(KZ_BUS_A_SPARE8));
    EXPECT_EQ(onePole->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(74).linkIndex, 3u);
    ASSERT_EQ(Cmd(0, 39, KZ_EFFECT_EXPANDER_ALT), 0u);
    EXPECT_EQ(Slot(39).block->out[1], Bus(KZ_BUS_B_SPARE34));  // 46 on channel B
    EXPECT_EQ(Slot(81).block->out[0], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(81).linkIndex, 39u);
}

TEST_F(VariantT5Test, RoutingOptionsRebindOnlyTheListedInputs) {
    struct Row {
        std::uint32_t value;
        std::uint32_t copy[4];
        std::uint32_t delay[2];
    };
    // The inputs, the variant outputs and stage 2's pair.
    constexpr std::uint32_t L = KZ_BUS_INPUT_LEFT, R = KZ_BUS_INPUT_RIGHT;
    constexpr std::uint32_t OL = KZ_BUS_VARIANT_OUT_LEFT, OR = KZ_BUS_VARIANT_OUT_RIGHT;
    constexpr std::uint32_t S2L = KZ_BUS_STAGE2_LEFT, S2R = KZ_BUS_STAGE2_RIGHT;
    const Row rows[] = {{2, {L, R, OL, OR}, {S2L, S2R}}, {0, {L, L, R, R}, {S2L, S2L}},
                        {3, {L, R, L, R}, {S2L, S2R}},   {4, {L, L, OL, OL}, {S2L, S2L}},
                        {5, {L, L, L, L}, {S2L, S2L}},   {1, {L, L, R, R}, {S2L, S2L}}};
    KzBlock* const copy = Slot(88).block;
    KzBlock* const delay = Slot(109).block;
    float* const delayIn2 = delay->in[2];
    for (const Row& r : rows) {
        ASSERT_EQ(Cmd(4, 0, r.value), 0u);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(copy->in[i], Bus(r.copy[i])) << "option " << r.value << " input " << i;
        }
        EXPECT_EQ(copy->out[0], Bus(KZ_BUS_STAGE0_LEFT));
        EXPECT_EQ(copy->out[3], Bus(KZ_BUS_STAGE1_RIGHT));
        EXPECT_EQ(delay->in[0], Bus(r.delay[0]));
        EXPECT_EQ(delay->in[1], Bus(r.delay[1]));
        EXPECT_EQ(delay->in[2], delayIn2);
        EXPECT_EQ(delay->out[0], Bus(KZ_BUS_VARIANT_OUT_LEFT));
        EXPECT_EQ(delay->out[1], Bus(KZ_BUS_VARIANT_OUT_RIGHT));
    }
    // Option 2 in processing: the stage pairs carry the two inputs.
    ASSERT_EQ(Cmd(4, 0, 2), 0u);
    std::vector<float> inLeft, inRight;
    RunBlock(128, inLeft, inRight);
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_LEFT), inLeft.data(), 128));
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_RIGHT), inRight.data(), 128));
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE1_LEFT), inLeft.data(), 128));
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE1_RIGHT), inRight.data(), 128));
    // Unknown options change nothing.
    EXPECT_EQ(Cmd(4, 0, 6), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_EQ(copy->in[1], Bus(KZ_BUS_INPUT_RIGHT));
}

TEST_F(VariantT5Test, PreFilterFrequencyReachesTheChannelsSixFilters) {
    ASSERT_EQ(Cmd(6, 1, KzBitsFromFloat(350.0f)), 0u);
    for (std::uint32_t s : {44u, 47u, 50u, 100u, 103u, 106u}) {
        EXPECT_TRUE(PreFilterAt(Slot(s).block, 350.0f)) << "slot " << s;
    }
    EXPECT_TRUE(PreFilterAt(Slot(8).block, 200.0f));
    // A frequency the filter refuses (above half the rate) leaves them as they are.
    ASSERT_EQ(Cmd(6, 0, KzBitsFromFloat(30000.0f)), 0u);
    EXPECT_TRUE(PreFilterAt(Slot(97).block, 200.0f));
}

TEST_F(VariantT5Test, RedirectedBlockParameterAndSourceMessages) {
    // Class 3, slot 54 source 5: the level of the gain in slot 85; slot 18 likewise slot 78.
    EXPECT_EQ(Message(3, 54, 5, KzBitsFromFloat(0.25f)), 0u);
    EXPECT_TRUE(GainActs(85, KzFloatParam(kGainLevel, 0.25f)));
    EXPECT_EQ(Message(3, 18, 5, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_TRUE(GainActs(78, KzFloatParam(kGainLevel, 0.5f)));
    EXPECT_TRUE(GainActs(85, KzFloatParam(kGainLevel, 0.25f)));
    // Refused values: NaN, infinity and denormals answer 2 and reach nothing.
    for (std::uint32_t bad : {0x7FC00000u, 0x7F800000u, 0x00000001u}) {
        EXPECT_EQ(Message(3, 54, 5, bad), KZ_ENGINE_ERR_BAD_VALUE);
        EXPECT_EQ(Message(2, 5, 1, bad), KZ_ENGINE_ERR_BAD_VALUE);
    }
    EXPECT_TRUE(GainActs(85, KzFloatParam(kGainLevel, 0.25f)));

    // Class 2 to slot 5 feeds source 0 of its links: a curve link 0..8 on the gain's dB.
    ASSERT_EQ(Cmd(0, 5, 0x80), 0u);
    const std::uint32_t sources[3] = {0, 0, 0};
    KzParamLink* link = variant.linkSet()->CreateLink(5, 1, 0, sources);
    ASSERT_NE(link, nullptr);
    for (std::uint32_t p = 0; p < 9; ++p) {
        link->SetPoint(p, KzBitsFromFloat(static_cast<float>(p)));
    }
    EXPECT_EQ(Message(2, 5, 1, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_TRUE(GainActs(5, KzFloatParam(kGainDb, 4.0f)));
    // The packed form says the same.
    EXPECT_EQ(
        variant.HandleMessage64(KzPackMessage(KzMakeMessageWord(2, 5, 1), KzBitsFromFloat(1.0f))),
        0u);
    EXPECT_TRUE(GainActs(5, KzFloatParam(kGainDb, 8.0f)));
    // Class 2 elsewhere goes to the block itself.
    EXPECT_EQ(Message(2, 2, 1, KzBitsFromFloat(-3.0f)), 0u);
    EXPECT_TRUE(GainActs(2, KzFloatParam(kGainDb, -3.0f)));
    EXPECT_EQ(Message(2, 4, 1, KzBitsFromFloat(-3.0f)), KZ_ENGINE_ERR_UNSUPPORTED);  // empty
    EXPECT_EQ(Message(4, 0, 0, 0), KZ_ENGINE_ERR_UNKNOWN);
}

TEST_F(VariantT5Test, FaderMetersFillTheirFourEntries) {
    KzMeterEntry record[30];
    for (KzMeterEntry& e : record) {
        e = KzMeterEntry{7, 1.0f};
    }
    EXPECT_EQ(variant.ReadMeters(record, 29), KZ_E_METER_BUFFER_SHORT);
    EXPECT_EQ(record[26].db, 1.0f);

    // Both fader channels unmuted at 0 dB; inputs of constant level.
    ASSERT_NO_FATAL_FAILURE(RunFaderOnConstantInputs(115, 0.5f, -0.25f));
    ASSERT_NO_FATAL_FAILURE(ExpectFaderMeters(record, 0.5f, -0.25f));
    for (std::uint32_t k = 26; k < 30; ++k) {
        EXPECT_EQ(record[k].clip & 0xFFu, 0u) << "entry " << k;
    }
    for (std::uint32_t k = 0; k < 26; ++k) {
        EXPECT_EQ(record[k].db, 1.0f) << "entry " << k << " is not the fader's";
    }
    // The outputs are the two sources summed.
    EXPECT_NEAR(Bus(KZ_BUS_STAGE3_LEFT)[127], 0.5f - 0.25f, 1e-5f);

    // Without a fader there is no meter source.
    variant.ClearSlot(115);
    EXPECT_EQ(variant.ReadMeters(record, 30), KZ_E_NO_METER_SOURCE);
}

// ---- Mended faults ----

// Every install goes through InstallBlock, which refuses a missing block and leaves the slot as
// it was: a pair build that makes no mixer keeps the old mixer (with its enabled flag) behind
// the new effect.
TEST_F(VariantT5Test, PairBuildWithoutMixerKeepsTheOldMixer) {
    ASSERT_EQ(Cmd(0, 9, KZ_EFFECT_AUTO_PAN), 0u);
    ASSERT_EQ(Cmd(3, 9, 1), 0u);
    KzBlock* const oldMixer = Slot(10).block;
    ASSERT_NE(oldMixer, nullptr);
    ASSERT_EQ(Cmd(0, 9, 0x80), 0u);  // a plain block: no mixer behind it
    EXPECT_TRUE(KzIsBlockOfType(Slot(9).block, KZ_BLOCK_TYPE_GAIN));
    EXPECT_EQ(Slot(9).enabled, 0);
    EXPECT_EQ(Slot(10).block, oldMixer);
    EXPECT_EQ(Slot(10).enabled, 1);

    // The dynamics partner likewise, when the one-pole cannot be built.
    ASSERT_EQ(Cmd(0, 39, KZ_EFFECT_EXPANDER), 0u);
    KzBlock* const oldOnePole = Slot(81).block;
    ASSERT_NE(oldOnePole, nullptr);
    const KzEditedBlockTypes noOnePole = KzEditedBlockTypes().Set(0x10003, nullptr);
    const KzBlockTypeTable table = noOnePole.Table();
    KzBlockFactory factory(&buses, &ctx, table);
    variant.UseFactory(&factory);
    ASSERT_EQ(Cmd(0, 39, KZ_EFFECT_EXPANDER), 0u);
    EXPECT_NE(Slot(39).block, nullptr);
    EXPECT_EQ(Slot(81).block, oldOnePole);
    variant.UseFactory(&variant.compositeFactory);  // outlives the variant
    ASSERT_EQ(Cmd(1, 39, 0), 0u);  // the block built by `factory` goes before it does
}

// The patch clear is a plain clear: slot 2 (a channel gain Init filled) empties and the frame
// answers 0; a cleared fader leaves the variant without a meter source.
TEST_F(VariantT5Test, PatchClearEmptiesAnySlotAndTheMetersLoseTheirSource) {
    for (std::uint32_t slot : {2u, 115u, 7u}) {
        EXPECT_EQ(KzApplyPatchClear(variant, slot), 0u) << "slot " << slot;
        EXPECT_EQ(Slot(slot).block, nullptr) << "slot " << slot;
    }
    KzMeterEntry record[30] = {};
    EXPECT_EQ(variant.ReadMeters(record, 30), KZ_E_NO_METER_SOURCE);
}

// Processing skips empty slots: with the fan-out and the stage copy cleared their buses carry
// silence (not their last block). With the full graph on the channels write the stage pairs too,
// so there only the fan-out's buses are silent.
TEST_F(VariantT5Test, EmptiedRoutingSlotsGiveSilenceOnTheirBuses) {
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    std::vector<float> inLeft, inRight;
    RunBlock(128, inLeft, inRight);
    ASSERT_NE(Bus(KZ_BUS_VARIANT_OUT_LEFT)[5], 0.0f);
    ASSERT_NE(Bus(KZ_BUS_STAGE0_LEFT)[5], 0.0f);
    ASSERT_EQ(Cmd(1, 1, 0), 0u);
    ASSERT_EQ(Cmd(1, 88, 0), 0u);
    ASSERT_EQ(Cmd(1, 2, 0), 0u);
    const std::vector<float> zeros(128, 0.0f);
    const std::uint32_t fanOut[] = {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT,
                                    KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT};
    const std::uint32_t stageCopy[] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT,
                                       KZ_BUS_STAGE1_RIGHT};
    RunBlock(128, inLeft, inRight);
    for (std::uint32_t id : fanOut) {
        EXPECT_TRUE(KzSameBits(Bus(id), zeros.data(), 128)) << "bus " << id << " graph on";
    }
    ASSERT_EQ(Cmd(3, 0, 0), 0u);
    RunBlock(128, inLeft, inRight);
    for (const auto* ids : {fanOut, stageCopy}) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(KzSameBits(Bus(ids[k]), zeros.data(), 128)) << "bus " << ids[k];
        }
    }
}

// Nothing but the fader writes stage 3's pair, and the last output stage scales them in place: when
// the fader does not run they carry silence instead of the fader's last block.
TEST_F(VariantT5Test, FaderBusesAreSilentWhileTheFaderDoesNotRun) {
    ASSERT_EQ(Message(2, 115, 3, 0), 0u);  // channel 0 unmuted
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    std::vector<float> inLeft, inRight;
    for (std::uint32_t b = 0; b < 10; ++b) {
        RunBlock(128, inLeft, inRight);
    }
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < 128; ++i) {
        peak = std::max(peak, std::fabs(Bus(KZ_BUS_STAGE3_LEFT)[i]));
    }
    ASSERT_GT(peak, 0.05f);
    const std::vector<float> zeros(128, 0.0f);
    // Graph off, then graph on with the fader disabled.
    ASSERT_EQ(Cmd(3, 0, 0), 0u);
    RunBlock(128, inLeft, inRight);
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE3_LEFT), zeros.data(), 128));
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE3_RIGHT), zeros.data(), 128));
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    ASSERT_EQ(Cmd(3, 115, 0), 0u);
    std::fill(Bus(KZ_BUS_STAGE3_LEFT), Bus(KZ_BUS_STAGE3_LEFT) + 128, 1.0f);
    RunBlock(100, inLeft, inRight);
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE3_LEFT), zeros.data(), 100));
    EXPECT_EQ(Bus(KZ_BUS_STAGE3_LEFT)[100], 1.0f);  // only the frames of the block
}

// Processing with a full patch runs every slot without touching a missing block, and stays
// finite.
TEST_F(VariantT5Test, FullPatchProcessesAndStaysFinite) {
    const std::uint32_t singles[] = {4, 5, 36, 37, 75, 76, 77, 80, 40, 41, 72, 73, 82, 83, 84, 87};
    for (std::uint32_t d : singles) {
        ASSERT_EQ(Cmd(0, d, 0x22c), 0u);
    }
    for (std::uint32_t d : {9u, 12u, 15u, 92u, 95u, 98u, 45u, 48u, 51u, 101u, 104u, 107u}) {
        ASSERT_EQ(Cmd(0, d, KZ_EFFECT_SMOOTH_DELAY), 0u);
    }
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_EXPANDER), 0u);
    ASSERT_EQ(Cmd(0, 39, KZ_EFFECT_EXPANDER), 0u);
    for (std::uint32_t d = 18; d <= 34; ++d) {
        ASSERT_EQ(Cmd(0, d, 0x1001d), 0u);
        ASSERT_EQ(Cmd(0, d + 36, 0x1001d), 0u);
    }
    for (std::uint32_t d = 1; d < kSlots; ++d) {
        const std::uint32_t answer = Cmd(3, d, 1);
        EXPECT_TRUE(answer == 0 || answer == KZ_ENGINE_ERR_NO_VARIANT || d == 7) << "slot " << d;
    }
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    ASSERT_EQ(Cmd(5, 0, 1), 0u);
    ASSERT_EQ(Cmd(5, 1, 1), 0u);
    std::vector<float> inLeft, inRight;
    for (std::uint32_t b = 0; b < 50; ++b) {
        RunBlock(128, inLeft, inRight);
    }
    for (std::uint32_t id :
         {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE0_LEFT,
          KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE2_LEFT,
          KZ_BUS_STAGE2_RIGHT, KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT}) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            ASSERT_TRUE(std::isfinite(Bus(id)[i])) << "bus " << id;
        }
    }
    EXPECT_EQ(variant.Sanitize(), 0u);
}

TEST_F(VariantT5Test, SectionTable) {
    const std::uint32_t bases[] = {0,  3, 4,  5,  6,  0,   18, 76, 75, 77,
                                   78, 0, 98, 95, 92, 111, 36, 36, 37};
    for (std::uint32_t s = 0; s < 19; ++s) {
        EXPECT_EQ(variant.SectionBase(s), bases[s]) << "section " << s;
    }
    for (std::uint32_t s : {19u, 20u, 0xFFFFFFFFu}) {
        EXPECT_EQ(variant.SectionBase(s), 0u) << "section " << s;
    }
}
