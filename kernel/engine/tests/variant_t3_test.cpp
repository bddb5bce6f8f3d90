// The single-channel variant of type 3: selection through the engine, its fixed slots and their
// wiring, the fixed graph and a typical patch processed, the (absent) meters, the commands and
// their answers as a table of slot states, the two builders' layouts, the redirected source
// message, the section table, and every effect code at every position that accepts it run
// through a second of noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/patch_frames.h"
#include "kernel/engine/tests/support/type_checks.h"
#include "kernel/engine/tests/support/variant_cases.h"
#include "kernel/engine/tests/support/variant_soak.h"
#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t3.h"

namespace {

// Taken from the variant itself, so the slot-count check in the Init test follows any change to
// the variant's table.
constexpr std::uint32_t kT3Slots = KzEngineVariantT3::kSlotCount;

// Parameter ids and type codes the checks below compare against; the two gain ids separate the
// three fixed gains set in decibels from the level gain at slot 38.
constexpr KzParamId kT3GainDb = 1;
constexpr KzParamId kT3GainLevel = 3;
constexpr std::uint32_t kTypeSplitter = 0x10e;
constexpr std::uint32_t kTypeLimiter = 0x10015;
constexpr std::uint32_t kT3TypeExpander = 0x20d;
constexpr std::uint32_t kTypeOnePole = 0x10003;

// Noise on the inputs, one block through the variant; the mono input comes back.
class VariantT3Test : public KzVariantFixture<KzEngineVariantT3> {
  protected:
    // The base fixture fills both inputs, but only the left one is returned: every comparison in
    // this file is against the left input's samples, including both buses of the stage 0 pair.
    std::vector<float> RunBlock(std::uint32_t frames) {
        std::vector<float> left, right;
        KzVariantFixture::RunBlock(frames, left, right);
        return left;
    }
};

}  // namespace

// Selecting through the engine must give an object of exactly this variant class, checked with
// dynamic_cast on the active variant.
TEST(VariantCatalog, StandardCatalogBuildsType3) {
    KzToneEngine engine;
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_SINGLE_CHANNEL_T3), 0u);
    EXPECT_NE(dynamic_cast<KzEngineVariantT3*>(engine.activeVariant()), nullptr);
}

TEST_F(VariantT3Test, InitFillsTheFixedSlotsStopped) {
    EXPECT_FALSE(variant.IsActive());
    ASSERT_EQ(variant.slotCountValue(), kT3Slots);
    ASSERT_NE(variant.linkSet(), nullptr);
    // Entries follow the shape the command cases below use: slot, filled flag, enabled flag and
    // argument. Here slots 6, 41 and 48 start enabled and the four gains start filled but
    // disabled.
    ExpectOnlyFixedSlots({{1, 1, 0, 0x80},
                          {6, 1, 1, kTypeSplitter},
                          {13, 1, 0, 0x80},
                          {31, 1, 0, 0x80},
                          {38, 1, 0, 0x80},
                          {41, 1, 1, kTypeSplitter},
                          {48, 1, 1, kTypeLimiter}});
    // The four fixed gains differ only in their parameter word: slots 1, 13 and 31 take kT3GainDb
    // at 0, 2 and 24, slot 38 takes kT3GainLevel at 1.
    const std::pair<std::uint32_t, KzParamWord> gains[] = {{1, KzFloatParam(kT3GainDb, 0.0f)},
                                                           {13, KzFloatParam(kT3GainDb, 2.0f)},
                                                           {31, KzFloatParam(kT3GainDb, 24.0f)},
                                                           {38, KzFloatParam(kT3GainLevel, 1.0f)}};
    for (const auto& [s, param] : gains) {
        EXPECT_TRUE(KzActsLike(Slot(s).block, KZ_BLOCK_TYPE_GAIN, {param})) << "slot " << s;
        // Each gain reads and writes the left input bus, so it works in place on the mono signal.
        EXPECT_EQ(Slot(s).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
        EXPECT_EQ(Slot(s).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    }
    // Both splitters share one layout, the left input to the stage 0 pair; this is why clearing
    // slot 6 alone still leaves slot 41 to write the pair once the graph is on.
    for (std::uint32_t s : {6u, 41u}) {
        EXPECT_EQ(Slot(s).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
        EXPECT_EQ(Slot(s).block->out[0], Bus(KZ_BUS_STAGE0_LEFT));
        EXPECT_EQ(Slot(s).block->out[1], Bus(KZ_BUS_STAGE0_RIGHT));
    }
    // The limiter reads the stage 0 pair the splitters filled and writes back onto it.
    EXPECT_EQ(Slot(48).block->in[1], Bus(KZ_BUS_STAGE0_RIGHT));
    EXPECT_EQ(Slot(48).block->out[0], Bus(KZ_BUS_STAGE0_LEFT));
    // No meters: the base's answer, nothing written.
    KzMeterEntry record[30];
    for (KzMeterEntry& e : record) {
        e = KzMeterEntry{7, 1.0f};
    }
    EXPECT_EQ(variant.ReadMeters(record, 30), 0u);
    for (const KzMeterEntry& e : record) {
        EXPECT_EQ(e.clip, 7u);
        EXPECT_EQ(e.db, 1.0f);
    }
}

// Graph off, the splitter puts the input on both stage buses bit for bit; graph on, the two
// splitters and the limiter run, so the pair is what a fresh limiter makes of the input.
TEST_F(VariantT3Test, FixedGraphSplitsTheInputAndLimitsIt) {
    // A full block, a single frame and an odd length each check that the splitter copies exactly
    // the frames of the block.
    for (std::uint32_t frames : {128u, 1u, 77u}) {
        const std::vector<float> in = RunBlock(frames);
        EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_LEFT), in.data(), frames));
        EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_RIGHT), in.data(), frames));
    }
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    // A reference limiter from a separate factory on its own bus set, bound to the same pair of
    // bus ids, so its output can be compared bit for bit with the variant's.
    KzEngineBusSet refBuses;
    KzBlockFactory refFactory(&refBuses, &ctx);
    const std::uint32_t pair[KZ_BLOCK_BUSES] = {KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT};
    KzBlock* const limiter = refFactory.CreateBlock(kTypeLimiter, pair, pair, nullptr, nullptr);
    ASSERT_NE(limiter, nullptr);
    // Both start from reset so their internal states match; any state left in the variant's
    // limiter by the earlier blocks would otherwise make the bit comparison fail.
    variant.Reset();
    limiter->Reset();
    for (std::uint32_t b = 0; b < 20; ++b) {
        const std::vector<float> in = RunBlock(128);
        // The reference receives what the splitters produce, the input on both buses of the pair,
        // and then runs one limiter block of the same length.
        std::memcpy(refBuses.Bus(KZ_BUS_STAGE0_LEFT), in.data(), sizeof(float) * 128);
        std::memcpy(refBuses.Bus(KZ_BUS_STAGE0_RIGHT), in.data(), sizeof(float) * 128);
        limiter->Process(128);
        ASSERT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_LEFT), refBuses.Bus(KZ_BUS_STAGE0_LEFT), 128))
            << "block " << b;
        ASSERT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_RIGHT), refBuses.Bus(KZ_BUS_STAGE0_RIGHT), 128));
    }
    // The test owns the block CreateBlock returned and deletes it here.
    delete limiter;
}

// In the engine: stopped it gives silence; running with a typical patch (dynamics, equaliser,
// a smooth delay pair and a range gain) the stage taps carry a finite, non-silent signal.
TEST(VariantT3InEngine, TypicalPatchProcessesThroughTheEngine) {
    KzToneEngine engine;
    const KzEngineFormat f{48000.0f, 2, 32, 8, 1, KZ_SAMPLE_FLOAT, 0};
    ASSERT_EQ(engine.Configure(KZ_VARIANT_SINGLE_CHANNEL_T3, &f, &f), 0u);
    // Sends a class-variant message through the engine, with the same word layout as the fixture's
    // Cmd.
    auto cmd = [&](std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return engine.HandleMessage(&m);
    };
    // Stage 0 (the pair 10/11) starts muted.
    const KzEngineMessage unmute{KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_STAGE_MUTE, 0), 0, 0, 0};
    // Without this the stage 0 taps would stay muted and the peak check below could not pass.
    ASSERT_EQ(engine.HandleMessage(&unmute), 0u);
    constexpr std::uint32_t kFrames = 4800;
    // A sine of amplitude 0.3 on the left channel and silence on the right.
    std::vector<float> interleaved(2 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = 0.3f * std::sin(0.021f * static_cast<float>(i));
        interleaved[2 * i + 1] = 0.0f;
    }
    // Taps 0 and 1 receive the stage outputs; each is a full buffer of kFrames samples.
    auto run = [&](std::vector<std::vector<float>>& taps) {
        KzEngineIo io;
        io.source = reinterpret_cast<const std::uint8_t*>(interleaved.data());
        for (std::uint32_t t = 0; t < 2; ++t) {
            io.Tap(t) = taps[t].data();
        }
        engine.Process(&io, kFrames);
    };
    // Filled with 9.0 so that a zero written by a stopped variant is told apart from an untouched
    // buffer.
    std::vector<std::vector<float>> taps(2, std::vector<float>(kFrames, 9.0f));
    // Value 1 with sub-id 2 stops the variant; value 0 starts it, as RunStopAndThePackedForm
    // shows.
    ASSERT_EQ(cmd(2, 0, 1), 0u);  // stopped: silence
    run(taps);
    EXPECT_EQ(taps[0][100], 0.0f);

    // Each position is built and then enabled, since a build leaves its slot disabled; position 14
    // takes a block type code directly.
    const std::pair<std::uint32_t, std::uint32_t> builds[] = {{2, KZ_EFFECT_EXPANDER},
                                                              {3, KZ_EFFECT_FIVE_BAND_EQ},
                                                              {7, KZ_EFFECT_SMOOTH_DELAY},
                                                              {14, KZ_BLOCK_TYPE_GAIN}};
    for (auto [d, code] : builds) {
        ASSERT_EQ(cmd(0, d, code), 0u) << "slot " << d;
        ASSERT_EQ(cmd(3, d, 1), 0u) << "slot " << d;
    }
    // The graph is switched on and the variant started only after every build, so the one
    // processed buffer runs the whole patch.
    ASSERT_EQ(cmd(3, 0, 1), 0u);
    ASSERT_EQ(cmd(2, 0, 0), 0u);
    run(taps);
    // Every sample of both taps must be finite, and their largest magnitude must reach 0.01 to
    // show that signal passed.
    float peak = 0.0f;
    for (std::uint32_t t = 0; t < 2; ++t) {
        for (float x : taps[t]) {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::fabs(x));
        }
    }
    EXPECT_GT(peak, 0.01f);
    // No meter source in this variant: the engine's meters come from its own stages only.
    KzMeterEntry record[30] = {};
    // Even with a running patch the variant writes no meter entries.
    EXPECT_EQ(engine.activeVariant()->ReadMeters(record, 30), 0u);
}

// The commands and their answers, each case on a fresh variant, then the slot states.
TEST(VariantT3Commands, CommandsAndExpectedSlotStates) {
    // The sub-ids for build, clear, run and enable. Each command is {sub-id, slot, value, expected
    // answer}, and each slot state is {slot, filled, enabled, argument}, the argument being
    // optional.
    const std::uint32_t B = 0, C = 1, R = 2, E = 3;
    // Example reading: {B, 7, 0x212, 0} builds code 0x212 at slot 7 and expects answer 0; {8, 1,
    // 0, 0x211} then says slot 8 holds a disabled mixer whose argument is 0x211.
    KzRunVariantCases<KzEngineVariantT3>({
        {"pair 0x212 at 7: effect and mixer, disabled",
         {{B, 7, 0x212, 0}},
         {{7, 1, 0, 0x212}, {8, 1, 0, 0x211}}},
        {"0x206 at 5: only the chain, the splitter stays",
         {{B, 5, 0x206, 0}},
         {{5, 1, 0, 0x206}, {6, 1, 1, kTypeSplitter}}},
        {"0x246 at every pair position: 3, nothing changes",
         {{B, 9, 0x212, 0},
          {B, 9, 0x246, 3},
          {B, 7, 0x246, 3},
          {B, 42, 0x10019, 3},
          {B, 5, 0x211, 3},
          {B, 39, 0x10010, 3}},
         {{9, 1, 0, 0x212}, {10, 1, 0, 0x211}, {7, 0, 0}, {42, 0, 0}, {5, 0, 0}, {39, 0, 0}}},
        {"a pair code that builds no mixer keeps the old mixer",
         {{B, 44, 0x23a, 0}, {E, 44, 1, 0}, {B, 44, 0x200, 0}},
         {{44, 1, 0, 0x200}, {45, 1, 1, 0x211}}},
        {"range build: mode 3, fixed gains disabled, gain with outputs 3 and 4",
         {{E, 1, 1, 0}, {E, 13, 1, 0}, {E, 31, 1, 0}, {E, 38, 1, 0}, {B, 20, 0x80, 0}},
         {{20, 1, 0, 0x80}, {1, 1, 0}, {13, 1, 0}, {31, 1, 0}, {38, 1, 0}}},
        {"range codes up to 0x1F do nothing", {{B, 20, 0x1F, 0}, {E, 20, 1, 4}}, {{20, 0, 0}}},
        {"range enable: the filled slots and slot 38",
         {{B, 20, 0x80, 0}, {B, 30, 0x22c, 0}, {E, 17, 1, 0}},
         {{20, 1, 1}, {30, 1, 1}, {17, 0, 0}, {38, 1, 1}, {13, 1, 0}}},
        {"clear of slot 14 empties the range and leaves it unused",
         {{B, 16, 0x80, 0}, {C, 14, 0, 0}, {E, 16, 1, 4}},
         {{16, 0, 0}}},
        {"dynamics: expander and one-pole, enabled together",
         {{B, 2, 0x2000001, 0}, {E, 2, 1, 0}},
         {{2, 1, 1, kT3TypeExpander}, {34, 1, 1, kTypeOnePole}}},
        {"dynamics with another code: 3", {{B, 2, 0x80, 3}}, {{2, 0, 0}, {34, 0, 0}}},
        {"clear of 2 takes 34", {{B, 2, 0x20b0000, 0}, {C, 2, 0, 0}}, {{2, 0, 0}, {34, 0, 0}}},
        {"single positions: table codes build, 0x2010000 answers 0, others 3",
         {{B, 3, 0x22c, 0},
          {B, 4, 0x2060000, 0},
          {B, 33, 0x2070000, 0},
          {B, 35, 0x227, 0},
          {B, 36, 0x2010000, 0},
          {B, 37, 0x80, 3},
          {B, 40, 0x21f, 0}},
         {{3, 1, 0, 0x22c},
          {4, 1, 0, 0x2060000},
          {33, 1, 0, 0x2070000},
          {35, 1, 0, 0x227},
          {36, 0, 0},
          {37, 0, 0},
          {40, 1, 0, 0x21f}}},
        {"slot 32: a gain or the sectioned chain, else 3",
         {{B, 32, 0x1000d, 0}, {B, 32, 0x22c, 3}},
         {{32, 1, 0, 0x1000d}}},
        {"builds at fixed, mixer and unknown positions change nothing",
         {{B, 1, 0x80, 0}, {B, 8, 0x212, 0}, {B, 48, 0x80, 0}, {B, 49, 0x80, 0}, {B, 0xFFFF, 1, 0}},
         {{1, 1, 0, 0x80}, {8, 0, 0}, {48, 1, 1, kTypeLimiter}, {49, 0, 0}}},
        {"clears: splitters stay, 41 can be switched, pairs take their mixer",
         {{B, 46, 0x21a, 0},
          {C, 6, 0, 0},
          {C, 41, 0, 0},
          {E, 41, 0, 0},
          {C, 46, 0, 0},
          {C, 48, 0, 0},
          {C, 50, 0, 0}},
         {{6, 1, 1}, {41, 1, 0}, {46, 0, 0}, {47, 0, 0}, {48, 0, 0}}},
        {"enables: slot 6 and 50 answer 3, empty slots 4, slot 0 switches the graph",
         {{E, 6, 0, 3}, {E, 50, 1, 3}, {E, 3, 1, 4}, {E, 0, 1, 0}, {E, 48, 0, 0}},
         {{0, 0, 1}, {6, 1, 1}, {48, 1, 0}}},
        {"enable of a pair enables its mixer; disable both",
         {{B, 11, 0x221, 0}, {E, 11, 1, 0}, {B, 42, 0x240, 0}, {E, 42, 1, 0}, {E, 42, 0, 0}},
         {{11, 1, 1}, {12, 1, 1}, {42, 1, 0}, {43, 1, 0}}},
        {"run, stop and unknown sub-ids",
         {{R, 0, 0, 0}, {R, 0, 1, 0}, {4, 0, 0, 3}, {0xFFF, 0, 0, 3}},
         {}},
    });
}

TEST_F(VariantT3Test, RunStopAndThePackedForm) {
    // Value 0 starts the variant and value 1 stops it; the packed Command64 form with class 1
    // carries the same run command.
    EXPECT_EQ(Cmd(2, 0, 0), 0u);
    EXPECT_TRUE(variant.IsActive());
    EXPECT_EQ(variant.Command64(KzPackMessage(KzMakeMessageWord(1, 2, 0), 1)), 0u);
    EXPECT_FALSE(variant.IsActive());
}

// Builder P3 as a table: the first block's type (0 for a template chain), the mixer's type (0
// for none), and whether the mixer sums at a first-group position.
TEST_F(VariantT3Test, PairBuilderTable) {
    // code is the build value; first is the expected type of the block at the position, or 0 when
    // a chain is expected; mixer is the expected mixer type, or 0 for an empty partner slot.
    struct Row {
        std::uint32_t code, first, mixer;
        bool summing;
    };
    const Row rows[] = {
        {0x200, 0x200, 0, false},      {0x206, 0, 0x211, false},      {0x20c, 0, 0x211, false},
        {0x212, 0x212, 0x10013, true}, {0x217, 0x217, 0x10013, true}, {0x226, 0x226, 0x10013, true},
        {0x240, 0x240, 0x10013, true}, {0x213, 0, 0x10013, true},     {0x219, 0, 0x10013, true},
        {0x21a, 0x21a, 0x211, false},  {0x221, 0x221, 0x211, false},  {0x21b, 0, 0x211, false},
        {0x21c, 0, 0, false},          {0x21e, 0, 0, false},          {0x22c, 0x22c, 0, false},
        {0x241, 0x241, 0, false},      {0x243, 0x243, 0, false},      {0x22d, 0, 0x211, false},
        {0x23a, 0x23a, 0x211, false},  {0x23b, 0x23b, 0x211, false},
    };
    for (const Row& r : rows) {
        // Each row is tried at one position below 12 and one above, because summing is expected
        // only at the lower one.
        for (std::uint32_t d : {9u, 44u}) {
            SCOPED_TRACE(testing::Message()
                         << "code 0x" << std::hex << r.code << std::dec << " at " << d);
            // From an empty pair: a code without a mixer would keep the last row's.
            ASSERT_EQ(Cmd(1, d, 0), 0u);
            // Every row builds from a pair emptied just above, so a row without a mixer can check
            // for an empty partner slot.
            ASSERT_EQ(Cmd(0, d, r.code), 0u);
            KzBlock* const first = Slot(d).block;
            ASSERT_NE(first, nullptr);
            // A plain first block reads the left input and the stage 0 pair on inputs 0 to 2; a
            // template code gives a chain instead.
            if (r.first != 0) {
                EXPECT_TRUE(KzIsBlockOfType(first, r.first));
                EXPECT_EQ(first->in[0], Bus(KZ_BUS_INPUT_LEFT));
                EXPECT_EQ(first->in[1], Bus(KZ_BUS_STAGE0_LEFT));
                EXPECT_EQ(first->in[2], Bus(KZ_BUS_STAGE0_RIGHT));
            } else {
                EXPECT_NE(dynamic_cast<KzBlockChain*>(first), nullptr);
            }
            KzBlock* const mixer = Slot(d + 1).block;
            if (r.mixer == 0) {
                EXPECT_EQ(mixer, nullptr);
                continue;
            }
            ASSERT_NE(mixer, nullptr);
            // The argument stays 0x211 whichever mixer type is built, 0x211 or 0x10013.
            EXPECT_EQ(Slot(d + 1).argument, 0x211u);
            EXPECT_EQ(mixer->in[2], Bus(KZ_BUS_A_WET_LEFT));
            EXPECT_EQ(mixer->in[4], Bus(KZ_BUS_INPUT_LEFT));
            EXPECT_EQ(mixer->out[1], Bus(KZ_BUS_STAGE0_RIGHT));
            EXPECT_EQ(mixer->out[2], Bus(KZ_BUS_INPUT_LEFT));
            // Worked case: 0x212 is expected to sum at 9 (below 12) and not at 44; 0x21a never
            // sums.
            const bool sums = r.summing && d < 12;
            EXPECT_TRUE(KzMixerActs(mixer, r.mixer, sums));
        }
    }
    // Output layouts: 0x212 on the wet pair 12/13, the reverb on the wet pair and its work
    // buses, the preamp on bus 3 and 4, the ducker in place.
    ASSERT_EQ(Cmd(0, 7, 0x212), 0u);
    // 0x212 writes the channel A wet pair.
    EXPECT_EQ(Slot(7).block->out[0], Bus(KZ_BUS_A_WET_LEFT));
    EXPECT_EQ(Slot(7).block->out[1], Bus(KZ_BUS_A_WET_RIGHT));
    // 0x221 writes the wet right bus and, on output 6, WORK16.
    ASSERT_EQ(Cmd(0, 42, 0x221), 0u);
    EXPECT_EQ(Slot(42).block->out[1], Bus(KZ_BUS_A_WET_RIGHT));
    EXPECT_EQ(Slot(42).block->out[6], Bus(KZ_BUS_WORK16));
    // 0x200 at 39 writes the left input and WORK4.
    ASSERT_EQ(Cmd(0, 39, 0x200), 0u);
    EXPECT_EQ(Slot(39).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(39).block->out[1], Bus(KZ_BUS_WORK4));
    // 0x241 at 5 writes back onto the left input.
    ASSERT_EQ(Cmd(0, 5, 0x241), 0u);
    EXPECT_EQ(Slot(5).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
}

TEST_F(VariantT3Test, SingleDynamicsAndRangeLayouts) {
    // The block at 2 sends its second output to A_SPARE8, which slot 34 reads; both carry link
    // index 2, so the two slots work as one pair.
    ASSERT_EQ(Cmd(0, 2, KZ_EFFECT_EXPANDER), 0u);
    EXPECT_EQ(Slot(2).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(2).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(2).block->out[1], Bus(KZ_BUS_A_SPARE8));
    EXPECT_EQ(Slot(34).block->in[1], Bus(KZ_BUS_A_SPARE8));
    EXPECT_EQ(Slot(34).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(2).linkIndex, 2u);
    EXPECT_EQ(Slot(34).linkIndex, 2u);

    // The build value and the resulting block type differ here: 0x2060000 gives type 0x20f.
    ASSERT_EQ(Cmd(0, 4, 0x2060000), 0u);
    EXPECT_TRUE(KzIsBlockOfType(Slot(4).block, 0x20f));
    EXPECT_EQ(Slot(4).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    ASSERT_EQ(Cmd(0, 33, 0x2070000), 0u);
    EXPECT_TRUE(KzIsBlockOfType(Slot(33).block, KZ_BLOCK_TYPE_GAIN));
    // Slot 32 takes a gain, and 0x1000d then replaces it with a sectioned chain.
    ASSERT_EQ(Cmd(0, 32, 0x80), 0u);
    EXPECT_TRUE(KzIsBlockOfType(Slot(32).block, KZ_BLOCK_TYPE_GAIN));
    ASSERT_EQ(Cmd(0, 32, 0x1000d), 0u);
    EXPECT_NE(dynamic_cast<KzSectionedBlockChain*>(Slot(32).block), nullptr);

    // Range position 25 reports link index 14, the first position of the range 14 to 30, and the
    // build sets rangeMode to kRangeFilled.
    ASSERT_EQ(Cmd(0, 25, 0x80), 0u);
    EXPECT_EQ(Slot(25).block->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(25).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(25).block->out[1], Bus(KZ_BUS_WORK4));
    EXPECT_EQ(Slot(25).linkIndex, 14u);
    EXPECT_EQ(variant.rangeMode, KzEngineVariantT3::kRangeFilled);
}

// The variant names bus 3 and the pairs 10/11, 12/13: its builds bind them even when another
// variant last switched the bus set to channel B's routing.
TEST_F(VariantT3Test, BuildsBindChannelAsBuffersWhateverRoutingIsInForce) {
    // Switches the shared bus set to channel B's routing before building, as another variant could
    // leave it.
    buses.SelectChannelB();
    ASSERT_EQ(Cmd(0, 7, KZ_EFFECT_TEMPLATE_206), 0u);
    ASSERT_EQ(Cmd(0, 9, 0x200), 0u);
    EXPECT_EQ(Slot(9).block->out[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(8).block->in[0], Bus(KZ_BUS_STAGE0_LEFT));
    auto* chain = dynamic_cast<KzBlockChain*>(Slot(7).block);
    ASSERT_NE(chain, nullptr);
    // No input or output of the chain may be one of channel B's four buffers.
    for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
        for (float* bus : {chain->in[i], chain->out[i]}) {
            for (std::uint32_t b :
                 {KZ_BUS_INPUT_RIGHT, KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT, KZ_BUS_B_WET_LEFT}) {
                EXPECT_NE(bus, Bus(b)) << "bus " << i;
            }
        }
    }
}

TEST_F(VariantT3Test, SourceValueToSlot14Source5SetsTheRangeLevel) {
    // Source 5 at slot 14 sets slot 38's level from the float bits it carries.
    EXPECT_EQ(Source(14, 5, KzBitsFromFloat(0.25f)), 0u);
    EXPECT_TRUE(
        KzActsLike(Slot(38).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT3GainLevel, 0.25f)}));
    // Each of these three bit patterns is refused; the level stays at 0.25, as the check after the
    // other sources confirms.
    for (std::uint32_t bad : {0x7FC00000u, 0xFF800000u, 0x00000001u}) {
        EXPECT_EQ(Source(14, 5, bad), KZ_ENGINE_ERR_BAD_VALUE);
    }
    // Other sources and slots go to the link set.
    EXPECT_EQ(Source(14, 4, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_EQ(Source(15, 5, KzBitsFromFloat(0.5f)), 0u);
    EXPECT_TRUE(
        KzActsLike(Slot(38).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT3GainLevel, 0.25f)}));
    // The class-3 packed message reaches the same path and moves the level to 0.75.
    EXPECT_EQ(
        variant.HandleMessage64(KzPackMessage(KzMakeMessageWord(3, 14, 5), KzBitsFromFloat(0.75f))),
        0u);
    EXPECT_TRUE(
        KzActsLike(Slot(38).block, KZ_BLOCK_TYPE_GAIN, {KzFloatParam(kT3GainLevel, 0.75f)}));
    // Without the gain, the value goes to the link set.
    variant.ClearSlot(38);
    // With slot 38 empty the value still answers 0.
    EXPECT_EQ(Source(14, 5, KzBitsFromFloat(0.5f)), 0u);
}

TEST_F(VariantT3Test, SectionTable) {
    // Index is the section number and the value its base slot; for example section 2 maps to 13
    // and section 15 to 48, and sections with no base read 0.
    const std::uint32_t bases[] = {0,  2, 13, 0,  5,  0,  14, 36, 35, 0,
                                   31, 0, 46, 44, 42, 48, 32, 0,  33};
    for (std::uint32_t s = 0; s < 19; ++s) {
        EXPECT_EQ(variant.SectionBase(s), bases[s]) << "section " << s;
    }
    // Sections past the table, up to the largest 32-bit value, answer 0.
    for (std::uint32_t s : {19u, 20u, 0xFFFFFFFFu}) {
        EXPECT_EQ(variant.SectionBase(s), 0u) << "section " << s;
    }
}

// A patch clear can empty the splitter the graph-off path runs: the stage pair then carries
// silence, not the splitter's last block.
TEST_F(VariantT3Test, EmptiedSplitterLeavesTheStagePairSilent) {
    // One block first, so the pair holds non-zero samples that a stale buffer would keep.
    RunBlock(128);
    ASSERT_NE(Bus(KZ_BUS_STAGE0_LEFT)[3], 0.0f);
    // Empties slot 6, the splitter the graph-off path runs.
    ASSERT_EQ(KzApplyPatchClear(variant, 6), 0u);
    RunBlock(128);
    const std::vector<float> zeros(128, 0.0f);
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_LEFT), zeros.data(), 128));
    EXPECT_TRUE(KzSameBits(Bus(KZ_BUS_STAGE0_RIGHT), zeros.data(), 128));
    // With the full graph on the second splitter writes the pair again.
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    // Slot 41 is still filled, so the pair carries signal again.
    RunBlock(128);
    EXPECT_NE(Bus(KZ_BUS_STAGE0_LEFT)[3], 0.0f);
}

// Every code each position accepts, built at every position of its kind at once and enabled,
// runs a second of noise without a non-finite sample.
TEST(VariantT3Soak, EveryAcceptedCodeAtEveryPositionStaysFinite) {
    // The range positions 14 to 30, both ends included, 17 in all.
    std::vector<std::uint32_t> range;
    for (std::uint32_t d = 14; d <= 30; ++d) {
        range.push_back(d);
    }
    // Positions grouped by the kind of build they accept; within a group every position is built
    // with the same codes at once.
    const std::vector<KzPositionGroup> groups = {
        {"dynamics", {2}},
        {"single", {3, 4, 33, 35, 36, 37, 40}},
        {"special", {32}},
        {"first block only", {5, 39}},
        {"pairs", {7, 9, 11, 42, 44, 46}},
        {"range", range},
    };
    // The second list holds the four fixed gain slots checked in the Init test; the third holds
    // the left input and the stage 0 pair, the buses this file's other tests read.
    KzSoakEveryAcceptedCode<KzEngineVariantT3>(
        groups, {1, 13, 31, 38}, {KZ_BUS_INPUT_LEFT, KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT});
}
