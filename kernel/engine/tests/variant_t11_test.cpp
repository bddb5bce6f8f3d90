// The routing variant of type 11: its fixed graph (bit-exact copies with the full graph off, the
// channel mix with it on), build, clear, enable and run commands, the section table, and the
// partner slot emptied when a mixer cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/factory_swap.h"
#include "kernel/engine/tests/support/patch_frames.h"
#include "kernel/engine/tests/support/type_checks.h"
#include "kernel/engine/tone_engine.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t11.h"
#include "kernel/engine/variants/variant_t4.h"

namespace {

// A type-11 variant whose factory the test may swap for one over another type table.
using T11 = KzFactorySwapVariant<KzEngineVariantT11>;

class VariantT11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx.rate = 44100.0f;
        ctx.invRate = 1.0f / 44100.0f;
        variant.Init();
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    const KzVariantSlot& Slot(std::uint32_t s) { return *variant.slot(s); }
    float* Bus(std::uint32_t id) { return buses.Bus(id); }

    // Fills both inputs with fresh noise (with a few awkward values) and runs one block.
    void RunBlock(std::uint32_t frames, std::vector<float>& inLeft, std::vector<float>& inRight) {
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        inLeft.resize(frames);
        inRight.resize(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            inLeft[i] = d(rng);
            inRight[i] = d(rng);
        }
        inLeft[0] = -0.0f;
        inRight[frames - 1] = 1e-30f;
        std::memcpy(Bus(KZ_BUS_INPUT_LEFT), inLeft.data(), frames * sizeof(float));
        std::memcpy(Bus(KZ_BUS_INPUT_RIGHT), inRight.data(), frames * sizeof(float));
        variant.Process(Bus(KZ_BUS_INPUT_LEFT), Bus(KZ_BUS_STAGE0_LEFT), Bus(KZ_BUS_STAGE0_RIGHT),
                        frames);
    }

    KzEngineContext ctx;
    KzEngineBusSet buses;
    T11 variant{&buses, &ctx};
    std::mt19937 rng{11};
};

bool SameSamples(const float* a, const float* b, std::uint32_t n) {
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

}  // namespace

TEST(VariantCatalog, StandardCatalogBuildsTypes4And11) {
    KzToneEngine engine;
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_ROUTING_T11), 0u);
    EXPECT_NE(dynamic_cast<KzEngineVariantT11*>(engine.activeVariant()), nullptr);
    ASSERT_EQ(engine.SelectVariant(KZ_VARIANT_TUNER_T4), 0u);
    EXPECT_NE(dynamic_cast<KzEngineVariantT4*>(engine.activeVariant()), nullptr);
}

TEST_F(VariantT11Test, InitFillsTheFixedSlotsAndStartsStopped) {
    EXPECT_FALSE(variant.IsActive());
    EXPECT_EQ(variant.slotCountValue(), 14u);
    EXPECT_NE(variant.linkSet(), nullptr);
    for (std::uint32_t s = 0; s < 14; ++s) {
        const bool fixed = s == 1 || s == 8 || s == 9 || s == 13;
        EXPECT_EQ(Slot(s).block != nullptr, fixed) << "slot " << s;
        EXPECT_EQ(Slot(s).enabled, fixed ? 1 : 0) << "slot " << s;
    }
    EXPECT_TRUE(KzIsBlockOfType(Slot(9).block, KZ_BLOCK_TYPE_WET_DRY_MIX));
    for (std::uint32_t s : {1u, 8u, 13u}) {
        EXPECT_TRUE(KzIsBlockOfType(Slot(s).block, KZ_BLOCK_TYPE_PASS_THROUGH)) << "slot " << s;
    }
}

// With the full graph off only the two copies run: every output bus carries its input bit for
// bit, even with all three effect positions built and enabled.
TEST_F(VariantT11Test, GraphOffCopiesInputsBitForBit) {
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_AUTO_PAN), 0u);
    ASSERT_EQ(Cmd(0, 6, KZ_EFFECT_TRIPLE_GAIN), 0u);
    ASSERT_EQ(Cmd(0, 11, KZ_EFFECT_AUTO_PAN), 0u);
    for (std::uint32_t d : {3u, 6u, 11u}) {
        ASSERT_EQ(Cmd(3, d, 1), 0u);
        ASSERT_NE(Slot(d).block, nullptr);
        ASSERT_EQ(Slot(d + 1).enabled, 1);
    }
    struct Copy {
        std::uint32_t bus;
        bool fromLeft;  // the left input, else the right
    };
    const Copy copies[] = {{KZ_BUS_VARIANT_OUT_LEFT, true}, {KZ_BUS_VARIANT_OUT_RIGHT, false},
                           {KZ_BUS_STAGE0_LEFT, true},      {KZ_BUS_STAGE0_RIGHT, false},
                           {KZ_BUS_STAGE1_LEFT, false},     {KZ_BUS_STAGE1_RIGHT, false},
                           {KZ_BUS_STAGE2_LEFT, true},      {KZ_BUS_STAGE2_RIGHT, false}};
    std::vector<float> inLeft, inRight;
    for (std::uint32_t frames : {128u, 1u, 77u}) {
        RunBlock(frames, inLeft, inRight);
        for (const Copy& c : copies) {
            EXPECT_TRUE(SameSamples(Bus(c.bus), c.fromLeft ? inLeft.data() : inRight.data(), frames))
                << "bus " << c.bus << ", " << frames << " frames";
        }
        // The inputs themselves are untouched (nothing else ran on the left input's buffer).
        EXPECT_TRUE(SameSamples(Bus(KZ_BUS_INPUT_LEFT), inLeft.data(), frames));
    }
}

// With the full graph on and no effects: the stage copy carries stage 0's pair (the two inputs) to
// stage 3's bit for bit, and the channel mix leaves (inLeft + inRight) at -6 dB each in the left
// input's buffer.
TEST_F(VariantT11Test, GraphOnRunsTheChannelMixAndStageCopy) {
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    EXPECT_EQ(Slot(0).enabled, 1);
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    std::vector<float> inLeft, inRight;
    for (std::uint32_t b = 0; b < 40; ++b) {  // about 0.12 s: the mix gains have settled
        RunBlock(128, inLeft, inRight);
        ASSERT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_LEFT), inLeft.data(), 128));
        ASSERT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_RIGHT), inRight.data(), 128));
        ASSERT_TRUE(SameSamples(Bus(KZ_BUS_VARIANT_OUT_LEFT), inLeft.data(), 128));
    }
    for (std::uint32_t i = 0; i < 128; ++i) {
        EXPECT_NEAR(Bus(KZ_BUS_INPUT_LEFT)[i], g * (inLeft[i] + inRight[i]), 1e-5f) << i;
    }
}

// Only the stage copy (slot 13) writes stage 3's pair, and the last output stage scales them in
// place: whenever the copy does not run (graph off, slot 13 disabled or cleared) they carry
// silence for the frames of the block instead of the copy's last block.
TEST_F(VariantT11Test, StageBusesAreSilentWhileTheStageCopyDoesNotRun) {
    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    std::vector<float> inLeft, inRight;
    RunBlock(128, inLeft, inRight);
    ASSERT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_LEFT), inLeft.data(), 128));
    const std::vector<float> zeros(128, 0.0f);

    ASSERT_EQ(Cmd(3, 0, 0), 0u);  // graph off
    RunBlock(128, inLeft, inRight);
    EXPECT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_LEFT), zeros.data(), 128));
    EXPECT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_RIGHT), zeros.data(), 128));
    EXPECT_TRUE(
        SameSamples(Bus(KZ_BUS_VARIANT_OUT_LEFT), inLeft.data(), 128));  // the copies still ran

    ASSERT_EQ(Cmd(3, 0, 1), 0u);
    ASSERT_EQ(Cmd(3, 13, 0), 0u);  // graph on, stage copy disabled
    ASSERT_EQ(Slot(13).enabled, 0);
    std::fill(Bus(KZ_BUS_STAGE3_LEFT), Bus(KZ_BUS_STAGE3_LEFT) + 128, 1.0f);
    std::fill(Bus(KZ_BUS_STAGE3_RIGHT), Bus(KZ_BUS_STAGE3_RIGHT) + 128, 1.0f);
    RunBlock(100, inLeft, inRight);
    EXPECT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_LEFT), zeros.data(), 100));
    EXPECT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_RIGHT), zeros.data(), 100));
    EXPECT_EQ(Bus(KZ_BUS_STAGE3_LEFT)[100], 1.0f);  // only the frames of the block

    ASSERT_EQ(Cmd(1, 13, 0), 0u);  // cleared
    ASSERT_EQ(Slot(13).block, nullptr);
    std::fill(Bus(KZ_BUS_STAGE3_RIGHT), Bus(KZ_BUS_STAGE3_RIGHT) + 128, 1.0f);
    RunBlock(128, inLeft, inRight);
    EXPECT_TRUE(SameSamples(Bus(KZ_BUS_STAGE3_RIGHT), zeros.data(), 128));
}

TEST_F(VariantT11Test, BuildPlacesEffectAndMixerDisabledOnTheChannelsBuffers) {
    // Channel B: template 0x206 and a 0x211 mixer, bound to B's buffers (40 -> 30, 43 -> 29).
    ASSERT_EQ(Cmd(0, 6, KZ_EFFECT_TEMPLATE_206), 0u);
    auto* chain = dynamic_cast<KzBlockChain*>(Slot(6).block);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->ChildCount(), 8u);
    EXPECT_EQ(Slot(6).argument, KZ_EFFECT_TEMPLATE_206);
    EXPECT_EQ(Slot(6).linkIndex, 6u);
    const KzBlock* mixer = Slot(7).block;
    ASSERT_TRUE(KzIsBlockOfType(mixer, KZ_BLOCK_TYPE_CROSSFADE_MIXER));
    EXPECT_EQ(Slot(7).argument, KZ_EFFECT_MIXER_ARGUMENT);
    EXPECT_EQ(Slot(7).linkIndex, 7u);
    EXPECT_EQ(mixer->in[0], Bus(KZ_BUS_STAGE1_LEFT));
    EXPECT_EQ(mixer->in[2], Bus(KZ_BUS_B_WET_LEFT));
    EXPECT_EQ(mixer->out[2], Bus(KZ_BUS_INPUT_RIGHT));
    EXPECT_EQ(Slot(6).enabled, 0);
    EXPECT_EQ(Slot(7).enabled, 0);
    // Enabling slot 6 enables its mixer too.
    ASSERT_EQ(Cmd(3, 6, 1), 0u);
    EXPECT_EQ(Slot(6).enabled, 1);
    EXPECT_EQ(Slot(7).enabled, 1);

    // Channel A again for position 3: an S/W3 effect with the 0x10013 mixer.
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_AUTO_PAN), 0u);
    const KzBlock* pan = Slot(3).block;
    ASSERT_TRUE(KzIsBlockOfType(pan, KZ_EFFECT_AUTO_PAN));
    EXPECT_EQ(pan->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(pan->out[0], Bus(KZ_BUS_A_WET_LEFT));
    EXPECT_TRUE(KzIsBlockOfType(Slot(4).block, KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT));

    // F/W3 effect with the X6 mixer at the second channel A position.
    ASSERT_EQ(Cmd(0, 11, KZ_EFFECT_TRIPLE_GAIN_ALT), 0u);
    const KzBlock* triple = Slot(11).block;
    ASSERT_TRUE(KzIsBlockOfType(triple, KZ_BLOCK_TYPE_TRIPLE_GAIN));
    EXPECT_EQ(triple->in[0], Bus(KZ_BUS_STAGE0_LEFT));
    EXPECT_EQ(triple->in[2], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(Slot(11).argument, KZ_EFFECT_TRIPLE_GAIN_ALT);
    const KzBlock* x6 = Slot(12).block;
    ASSERT_TRUE(KzIsBlockOfType(x6, KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX));
    EXPECT_EQ(x6->in[5], Bus(KZ_BUS_WORK4));

    // Any other block type: on S with output 43, followed by the copy P.
    ASSERT_EQ(Cmd(0, 3, 0x80), 0u);
    const KzBlock* gain = Slot(3).block;
    ASSERT_TRUE(KzIsBlockOfType(gain, KZ_BLOCK_TYPE_GAIN));
    EXPECT_EQ(gain->out[0], Bus(KZ_BUS_INPUT_LEFT));
    const KzBlock* copy = Slot(4).block;
    ASSERT_TRUE(KzIsBlockOfType(copy, KZ_BLOCK_TYPE_PASS_THROUGH));
    EXPECT_EQ(copy->in[0], Bus(KZ_BUS_INPUT_LEFT));
    EXPECT_EQ(copy->out[0], Bus(KZ_BUS_STAGE0_LEFT));
    EXPECT_EQ(copy->out[1], Bus(KZ_BUS_STAGE0_RIGHT));
    EXPECT_EQ(copy->out[2], Bus(KZ_BUS_INPUT_LEFT));
}

TEST_F(VariantT11Test, BuildAtAPositionThatTakesNoneAnswers0AndChangesNothing) {
    KzBlock* before[14];
    for (std::uint32_t s = 0; s < 14; ++s) {
        before[s] = Slot(s).block;
    }
    for (std::uint32_t d : {0u, 1u, 2u, 4u, 5u, 7u, 8u, 9u, 10u, 12u, 13u, 14u, 0xFFFFu}) {
        EXPECT_EQ(Cmd(0, d, KZ_EFFECT_AUTO_PAN), 0u) << "slot " << d;
    }
    for (std::uint32_t s = 0; s < 14; ++s) {
        EXPECT_EQ(Slot(s).block, before[s]) << "slot " << s;
    }
}

TEST_F(VariantT11Test, CodeThatIsNoBlockTypeKeepsTheEffectAndPutsTheCopyBehindIt) {
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_AUTO_PAN), 0u);
    KzBlock* const effect = Slot(3).block;
    ASSERT_EQ(Cmd(0, 3, 0x7777), 0u);
    EXPECT_EQ(Slot(3).block, effect);
    EXPECT_TRUE(KzIsBlockOfType(Slot(4).block, KZ_BLOCK_TYPE_PASS_THROUGH));
    // Template codes of the single builders only are no effect here either.
    ASSERT_EQ(Cmd(0, 6, KZ_EFFECT_TEMPLATE_227), 0u);
    EXPECT_EQ(Slot(6).block, nullptr);
    EXPECT_TRUE(KzIsBlockOfType(Slot(7).block, KZ_BLOCK_TYPE_PASS_THROUGH));
}

// The patch clear is a plain clear: slot 2 answers 0, and the fan-out Init filled empties too.
// Processing then skips it and the buses it alone wrote carry silence, graph off and graph on.
TEST_F(VariantT11Test, PatchClearEmptiesTheFanOutAndItsBusesFallSilent) {
    ASSERT_EQ(Cmd(2, 0, 0), 0u);
    EXPECT_EQ(KzApplyPatchClear(variant, 2), 0u);
    std::vector<float> inLeft, inRight;
    RunBlock(128, inLeft, inRight);
    ASSERT_NE(Bus(KZ_BUS_VARIANT_OUT_LEFT)[5], 0.0f);
    EXPECT_EQ(KzApplyPatchClear(variant, 1), 0u);
    EXPECT_EQ(Slot(1).block, nullptr);
    const std::vector<float> zeros(128, 0.0f);
    for (std::uint32_t graph : {0u, 1u}) {
        ASSERT_EQ(Cmd(3, 0, graph), 0u);
        RunBlock(128, inLeft, inRight);
        for (std::uint32_t id :
             {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT, KZ_BUS_STAGE0_LEFT,
              KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE2_LEFT,
              KZ_BUS_STAGE2_RIGHT, KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT}) {
            EXPECT_TRUE(SameSamples(Bus(id), zeros.data(), 128)) << "bus " << id << " graph " << graph;
        }
    }
}

TEST_F(VariantT11Test, ClearCommands) {
    for (std::uint32_t d : {3u, 6u, 11u}) {
        ASSERT_EQ(Cmd(0, d, KZ_EFFECT_AUTO_PAN), 0u);
    }
    KzBlock* const fanOut = Slot(1).block;
    KzBlock* const rightCopy = Slot(8).block;
    EXPECT_EQ(Cmd(1, 8, 0), 0u);  // the fixed copies stay
    EXPECT_EQ(Cmd(1, 1, 0), 0u);
    EXPECT_EQ(Slot(8).block, rightCopy);
    EXPECT_EQ(Slot(1).block, fanOut);
    EXPECT_EQ(Cmd(1, 3, 0), 0u);  // an effect position takes its mixer with it
    EXPECT_EQ(Slot(3).block, nullptr);
    EXPECT_EQ(Slot(4).block, nullptr);
    EXPECT_EQ(Cmd(1, 7, 0), 0u);  // a mixer position alone
    EXPECT_NE(Slot(6).block, nullptr);
    EXPECT_EQ(Slot(7).block, nullptr);
    EXPECT_EQ(Cmd(1, 13, 0), 0u);  // any other slot is cleared
    EXPECT_EQ(Slot(13).block, nullptr);
    EXPECT_EQ(Cmd(1, 14, 0), 0u);
    EXPECT_EQ(Cmd(1, 0xFFFF, 0), 0u);
}

TEST_F(VariantT11Test, EnableCommands) {
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_TEMPLATE_206), 0u);
    struct Case {
        std::uint32_t d;
        std::uint32_t value;
        std::uint32_t answer;
        int flag;  // expected enabled flag of slot d afterwards, -1: not checked
    };
    const Case cases[] = {
        {1, 1, KZ_ENGINE_ERR_UNKNOWN, 1},    // the fan-out cannot be switched
        {14, 1, KZ_ENGINE_ERR_UNKNOWN, -1},  // no such slot
        {0xFFFF, 0, KZ_ENGINE_ERR_UNKNOWN, -1},
        {5, 1, KZ_ENGINE_ERR_NO_VARIANT, 0},  // empty slot
        {6, 1, KZ_ENGINE_ERR_NO_VARIANT, 0},
        {0, 1, KZ_ENGINE_OK, 1},  // the full-graph switch
        {0, 0, KZ_ENGINE_OK, 0},
        {0, 7, KZ_ENGINE_OK, 1},
        {3, 1, KZ_ENGINE_OK, 1},  // a chain answers 1: its flag follows
        {3, 0, KZ_ENGINE_OK, 0},
        {9, 0, KZ_ENGINE_OK, 0},  // the wet/dry mix has no bypass of its own
        {9, 1, KZ_ENGINE_OK, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cmd(3, c.d, c.value), c.answer) << "slot " << c.d << " value " << c.value;
        if (c.flag >= 0) {
            EXPECT_EQ(Slot(c.d).enabled, c.flag) << "slot " << c.d << " value " << c.value;
        }
        if (c.d == 3) {
            EXPECT_EQ(Slot(4).enabled, c.flag) << "the mixer follows its effect";
        }
    }
}

TEST_F(VariantT11Test, RunCommandAndOtherSubIds) {
    EXPECT_EQ(Cmd(2, 0, 0), 0u);
    EXPECT_TRUE(variant.IsActive());
    EXPECT_EQ(Cmd(2, 0, 1), 0u);
    EXPECT_FALSE(variant.IsActive());
    EXPECT_EQ(Cmd(2, 0, 0), 0u);
    EXPECT_EQ(Cmd(2, 5, 2), 0u);
    EXPECT_FALSE(variant.IsActive());
    const std::pair<std::uint32_t, std::uint32_t> answers[] = {{4, KZ_ENGINE_ERR_UNKNOWN},
                                                               {5, KZ_ENGINE_ERR_UNSUPPORTED},
                                                               {6, KZ_ENGINE_ERR_UNSUPPORTED},
                                                               {7, KZ_ENGINE_ERR_UNKNOWN},
                                                               {0xFFF, KZ_ENGINE_ERR_UNKNOWN}};
    for (auto [sub, answer] : answers) {
        EXPECT_EQ(Cmd(sub, 3, 0), answer) << "sub-id " << sub;
    }
    // The packed form means the same: a build and a run.
    EXPECT_EQ(variant.Command64(KzPackMessage(KzMakeMessageWord(1, 0, 3), KZ_EFFECT_AUTO_PAN)), 0u);
    EXPECT_TRUE(KzIsBlockOfType(Slot(3).block, KZ_EFFECT_AUTO_PAN));
    EXPECT_EQ(variant.Command64(KzPackMessage(KzMakeMessageWord(1, 2, 0), 0)), 0u);
    EXPECT_TRUE(variant.IsActive());
    EXPECT_EQ(variant.Command64(KzPackMessage(KzMakeMessageWord(1, 5, 0), 0)),
              KZ_ENGINE_ERR_UNSUPPORTED);
    // Through the class dispatch of the base, a class-1 message reaches the command.
    const KzEngineMessage stop{KzMakeMessageWord(1, 2, 0), 0, 1, 0};
    EXPECT_EQ(variant.HandleMessage16(&stop), 0u);
    EXPECT_FALSE(variant.IsActive());
}

TEST_F(VariantT11Test, SectionTable) {
    for (std::uint32_t s = 0; s < 24; ++s) {
        const bool channelA = s == 4 || s == 7 || s == 8 || s == 9 || s == 12 || s == 13 || s == 14;
        EXPECT_EQ(variant.SectionBase(s), channelA ? 3u : 0u) << "section " << s;
    }
}

// A pair build whose mixer cannot be built keeps the old mixer: InstallBlock refuses the
// missing block and leaves its slot as it was.
TEST_F(VariantT11Test, MixerThatCannotBeBuiltKeepsTheOldMixer) {
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_AUTO_PAN), 0u);
    KzBlock* const oldMixer = Slot(4).block;
    ASSERT_NE(oldMixer, nullptr);
    ASSERT_EQ(Cmd(3, 3, 1), 0u);

    const KzEditedBlockTypes types =
        KzEditedBlockTypes().Set(KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT, nullptr);
    const KzBlockTypeTable noMixer = types.Table();
    KzBlockFactory factory(&buses, &ctx, noMixer);
    variant.UseFactory(&factory);
    ASSERT_EQ(Cmd(0, 3, KZ_EFFECT_AUTO_PAN), 0u);
    EXPECT_NE(Slot(3).block, nullptr);
    EXPECT_EQ(Slot(3).enabled, 0);
    EXPECT_EQ(Slot(4).block, oldMixer);
    EXPECT_EQ(Slot(4).enabled, 1);
    variant.Reset();
    variant.RestoreFactory();
    // The blocks built by the swapped factory may use its buffers: they go before it does.
    EXPECT_EQ(Cmd(1, 3, 0), 0u);
}

// In the engine: the variant starts stopped, so every tap is silent; after a run command the
// unmuted stage 2 pair carries the two converted inputs.
TEST(VariantT11InEngine, SilentWhileStoppedThenTheStagesCarryTheInputs) {
    KzToneEngine engine;
    const KzEngineFormat f{48000.0f, 2, 32, 8, 1, KZ_SAMPLE_FLOAT, 0};
    ASSERT_EQ(engine.Configure(KZ_VARIANT_ROUTING_T11, &f, &f), 0u);
    constexpr std::uint32_t kFrames = 4800;  // 0.1 s: the stages' 3 ms fade-in has settled
    std::vector<float> interleaved(2 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
        interleaved[2 * i + 1] = -0.5f;
    }
    std::vector<float> left(kFrames, 9.0f), right(kFrames, 9.0f);
    auto run = [&] {
        KzEngineIo io;
        io.source = reinterpret_cast<const std::uint8_t*>(interleaved.data());
        io.tap4 = left.data();
        io.tap5 = right.data();
        engine.Process(&io, kFrames);
    };
    run();
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(left[i], 0.0f);
        ASSERT_EQ(right[i], 0.0f);
    }
    const KzEngineMessage start{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, 2, 0), 0, 0, 0};
    ASSERT_EQ(engine.HandleMessage(&start), 0u);
    run();
    // Unity gain up to the float rounding of the stage's settled smoother.
    for (std::uint32_t i = kFrames - 128; i < kFrames; ++i) {
        EXPECT_NEAR(left[i], interleaved[2 * i], 1e-5f) << i;
        EXPECT_NEAR(right[i], -0.5f, 1e-5f) << i;
    }
}
