// The tuner variant of type 4: its fixed graph, silent until the tuner is unmuted and then the
// input times +6 dB on all eight stage buses, and its command answers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/tests/support/patch_frames.h"
#include "kernel/engine/variants/effect_builder.h"
#include "kernel/engine/variants/variant_t4.h"

namespace {

constexpr std::uint32_t kStageBuses[] = {
    KZ_BUS_STAGE0_LEFT, KZ_BUS_STAGE0_RIGHT, KZ_BUS_STAGE3_LEFT, KZ_BUS_STAGE3_RIGHT,
    KZ_BUS_STAGE1_LEFT, KZ_BUS_STAGE1_RIGHT, KZ_BUS_STAGE2_LEFT, KZ_BUS_STAGE2_RIGHT};
constexpr std::uint32_t kVariantOutputs[] = {KZ_BUS_VARIANT_OUT_LEFT, KZ_BUS_VARIANT_OUT_RIGHT};

class VariantT4Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx.rate = 44100.0f;
        ctx.invRate = 1.0f / 44100.0f;
        variant.Init();
        for (std::uint32_t id : kVariantOutputs) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                buses.Bus(id)[i] = kSentinel;
            }
        }
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    // Runs `blocks` blocks of a 441 Hz sine through the left input bus (the graph works on it in
    // place, so the input is written anew each block); keeps the last block's input.
    void Run(std::uint32_t blocks) {
        for (std::uint32_t b = 0; b < blocks; ++b) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i, ++n) {
                input[i] = 0.5f * std::sin(2.0 * std::numbers::pi * 441.0 * n / 44100.0);
                buses.Bus(KZ_BUS_INPUT_LEFT)[i] = input[i];
            }
            variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                            buses.Bus(KZ_BUS_STAGE0_RIGHT), KZ_BLOCK_FRAMES);
        }
    }
    float LargestOutput() {
        float m = 0.0f;
        for (std::uint32_t id : kStageBuses) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                m = std::fmax(m, std::fabs(buses.Bus(id)[i]));
            }
        }
        return m;
    }

    static constexpr float kSentinel = 7.0f;
    KzEngineContext ctx;
    KzEngineBusSet buses;
    KzEngineVariantT4 variant{&buses, &ctx};
    float input[KZ_BLOCK_FRAMES] = {};
    std::uint64_t n = 0;
};

}  // namespace

TEST_F(VariantT4Test, InitBuildsGainTunerAndFanOutAndIsActive) {
    EXPECT_TRUE(variant.IsActive());
    EXPECT_EQ(variant.slotCountValue(), 4u);
    EXPECT_EQ(variant.slot(0)->block, nullptr);
    const std::uint32_t types[] = {KZ_BLOCK_TYPE_GAIN, KZ_BLOCK_TYPE_TUNER,
                                   KZ_BLOCK_TYPE_PASS_THROUGH};
    for (std::uint32_t s = 1; s <= 3; ++s) {
        EXPECT_NE(variant.slot(s)->block, nullptr) << "slot " << s;
        EXPECT_EQ(variant.slot(s)->argument, types[s - 1]) << "slot " << s;
        EXPECT_EQ(variant.slot(s)->enabled, 1) << "slot " << s;
    }
    // No link set: source values have nowhere to go.
    EXPECT_EQ(variant.linkSet(), nullptr);
    const KzEngineMessage source{KzMakeMessageWord(KZ_ENGINE_CLASS_SOURCE, 2, 0), 0,
                                 KzBitsFromFloat(0.5f), 0};
    EXPECT_EQ(variant.HandleMessage16(&source), KZ_ENGINE_ERR_NO_VARIANT);
    EXPECT_EQ(variant.SectionBase(4), 0u);
}

TEST_F(VariantT4Test, SilentUntilUnmutedThenTheInputAtPlus6Db) {
    Run(20);
    EXPECT_LE(LargestOutput(), 1e-12f) << "the tuner starts muted";

    ASSERT_EQ(Cmd(2, 0, 0), 0u);  // any value but 1 unmutes
    Run(20);                      // 58 ms: both 3 ms glides have long settled
    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        EXPECT_NEAR(buses.Bus(KZ_BUS_STAGE0_LEFT)[i], input[i] * gain, 1e-5f) << i;
    }
    for (std::uint32_t id : kStageBuses) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(buses.Bus(id)[i], buses.Bus(KZ_BUS_STAGE0_LEFT)[i])
                << "bus " << id << " frame " << i;
        }
    }

    ASSERT_EQ(Cmd(2, 0, 1), 0u);  // exactly 1 mutes again
    Run(20);
    EXPECT_LE(LargestOutput(), 1e-12f);

    // The variant outputs are never written.
    for (std::uint32_t id : kVariantOutputs) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(buses.Bus(id)[i], kSentinel) << "bus " << id;
        }
    }
}

// Patch clears empty slots: without the gain the input passes on at 0 dB; without the fan-out
// the stage buses carry silence rather than its last block.
TEST_F(VariantT4Test, PatchClearedSlotsPassTheSignalOnOrFallSilent) {
    ASSERT_EQ(Cmd(2, 0, 0), 0u);
    ASSERT_EQ(KzApplyPatchClear(variant, 1), 0u);
    ASSERT_EQ(variant.slot(1)->block, nullptr);
    Run(20);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        EXPECT_NEAR(buses.Bus(KZ_BUS_STAGE0_LEFT)[i], input[i], 1e-5f) << i;
    }
    ASSERT_EQ(KzApplyPatchClear(variant, 3), 0u);
    Run(1);
    EXPECT_EQ(LargestOutput(), 0.0f);
}

TEST_F(VariantT4Test, CommandsChangeNoGraph) {
    const KzBlock* before[4];
    for (std::uint32_t s = 0; s < 4; ++s) {
        before[s] = variant.slot(s)->block;
    }
    struct Case {
        std::uint32_t sub;
        std::uint32_t d;
        std::uint32_t answer;
    };
    const Case cases[] = {
        {0, 1, KZ_ENGINE_OK},
        {0, 2, KZ_ENGINE_OK},  // build: accepted, nothing built
        {1, 2, KZ_ENGINE_OK},
        {1, 3, KZ_ENGINE_OK},  // clear: nothing cleared
        {3, 2, KZ_ENGINE_OK},  // enable: nothing switched
        {4, 0, KZ_ENGINE_ERR_UNKNOWN},
        {5, 0, KZ_ENGINE_ERR_UNKNOWN},
        {0xFFF, 0, KZ_ENGINE_ERR_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cmd(c.sub, c.d, 0), c.answer) << "sub-id " << c.sub;
        EXPECT_EQ(variant.Command64(KzPackMessage(KzMakeMessageWord(1, c.sub, c.d), 0)), c.answer)
            << "packed sub-id " << c.sub;
    }
    for (std::uint32_t s = 0; s < 4; ++s) {
        EXPECT_EQ(variant.slot(s)->block, before[s]) << "slot " << s;
        EXPECT_EQ(variant.slot(s)->enabled, s == 0 ? 0 : 1) << "slot " << s;
    }
    // The mute switch needs the tuner: without it there is no target.
    variant.ClearSlot(2);
    EXPECT_EQ(Cmd(2, 0, 0), KZ_ENGINE_ERR_NO_VARIANT);
    EXPECT_EQ(variant.Command64(KzPackMessage(KzMakeMessageWord(1, 2, 0), 1)),
              KZ_ENGINE_ERR_NO_VARIANT);
}
