#include "kernel/blocks/gain/gain_block.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

// Runs enough frames (about 23 ms) for a 3 ms glide to reach its target to float precision.
void SettleGain(KzBlock& block) {
    for (int i = 0; i < 8; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
}

// The gain a settled block applies to a constant input of 1.
float SettledGain(KzBlock& block, BlockRig& rig) {
    rig.FillInput(0, 1.0f);
    SettleGain(block);
    return rig.Out(0)[KZ_BLOCK_FRAMES - 1];
}

TEST(KzGainBlockTest, DbLawIncludingTheSilenceFloor) {
    struct Case {
        float db;
        double expected;
    };
    const Case cases[] = {
        {0.0f, 1.0},   {6.0f, std::pow(10.0, 6.0 / 20.0)},
        {-20.0f, 0.1}, {-96.0f, std::pow(10.0, -4.8)},  // -96 itself is not silent
        {-96.5f, 0.0},                                  // below -96: silence
    };
    for (const Case& c : cases) {
        BlockRig rig;
        KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, 1, c.db), KZ_ENGINE_OK);
        // The settled one-pole glide carries the rounding of (1 - a): a few parts in 10^6.
        EXPECT_NEAR(SettledGain(block, rig), c.expected, 1e-5 * c.expected + 1e-20) << c.db;
    }
}

TEST(KzGainBlockTest, RisesFromSilenceWithTheThreeMillisecondLaw) {
    for (float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
        block.Reset();
        rig.FillInput(0, 1.0f);
        block.Process(KZ_BLOCK_FRAMES);
        // One-pole glide toward 1 with pole exp(-4 / (0.003 fs)), starting from ~0.
        const double a = std::exp(-4.0 / (0.003 * rate));
        for (std::uint32_t n : {1u, 10u, 64u, 128u}) {
            EXPECT_NEAR(rig.Out(0)[n - 1], 1.0 - std::pow(a, n), 2e-5) << rate << " frame " << n;
        }
        // After 3 ms (frame 132 at 44100 Hz, 144 at 48000 Hz) the gain is within e^-4 of 1.
        block.Process(KZ_BLOCK_FRAMES);
        const std::uint32_t frames3ms = static_cast<std::uint32_t>(0.003f * rate + 0.5f);
        EXPECT_NEAR(rig.Out(0)[frames3ms - KZ_BLOCK_FRAMES - 1], 1.0 - std::exp(-4.0), 2e-3);
    }
}

TEST(KzGainBlockTest, UpdateRecomputesTheGlideForANewRate) {
    BlockRig rig(44100.0f);
    KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.ctx.rate = 96000.0f;
    rig.ctx.invRate = 1.0f / 96000.0f;
    EXPECT_EQ(block.Update(), 0u);
    block.Reset();
    rig.FillInput(0, 1.0f);
    block.Process(KZ_BLOCK_FRAMES);
    // The rise from silence now follows the 96 kHz pole exp(-4 / (0.003 fs)).
    const double a = std::exp(-4.0 / (0.003 * 96000.0));
    for (std::uint32_t n : {1u, 32u, 128u}) {
        EXPECT_NEAR(rig.Out(0)[n - 1], 1.0 - std::pow(a, n), 2e-5) << n;
    }
}

TEST(KzGainBlockTest, PolarityIsAnIntegerSwitch) {
    BlockRig rig;
    KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, -6.0f), KZ_ENGINE_OK);
    const float g = std::pow(10.0f, -6.0f / 20.0f);

    EXPECT_EQ(SetBits(block, 2, 1), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), -g, 1e-6);
    EXPECT_EQ(SetBits(block, 2, 1), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), -g, 1e-6);  // twice: still inverted
    EXPECT_EQ(SetBits(block, 2, 0), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), g, 1e-6);
    EXPECT_EQ(SetBits(block, 2, 1), KZ_ENGINE_OK);
    EXPECT_EQ(SetBits(block, 2, 0x3F800000u), KZ_ENGINE_OK);  // float 1.0 is not integer 1
    EXPECT_NEAR(SettledGain(block, rig), g, 1e-6);
    // Patterns that would fail the finite-float rule are plain integers here.
    EXPECT_EQ(SetBits(block, 2, kz_test::kNanBits), KZ_ENGINE_OK);
    EXPECT_EQ(SetBits(block, 2, kz_test::kDenormalBits), KZ_ENGINE_OK);  // the integer 1
    EXPECT_NEAR(SettledGain(block, rig), -g, 1e-6);
    // A later gain keeps the sign.
    ASSERT_EQ(SetFloat(block, 1, 0.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), -1.0, 1e-5);
}

TEST(KzGainBlockTest, LevelLaw) {
    struct Case {
        float level;
        float minimum;  // < 0: not written (default 0)
        double expected;
    };
    const Case cases[] = {
        {0.5f, -1.0f, 0.25},          {1.0f, -1.0f, 1.0},
        {0.0f, -1.0f, 1e-20 + 1e-15},  // (0 + 1e-10)^2 + 1e-15
        {0.0f, 0.5f, 0.25},            // the minimum lifts the floor
        {0.5f, 0.5f, 0.75 * 0.75},
    };
    for (const Case& c : cases) {
        BlockRig rig;
        KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
        if (c.minimum >= 0.0f) {
            ASSERT_EQ(SetFloat(block, 4, c.minimum), KZ_ENGINE_OK);
        }
        ASSERT_EQ(SetFloat(block, 3, c.level), KZ_ENGINE_OK);
        EXPECT_NEAR(SettledGain(block, rig), c.expected, 1e-5 * c.expected)
            << c.level << " " << c.minimum;
    }
}

TEST(KzGainBlockTest, OutOfRangeLevelAndMinimumAreIgnored) {
    BlockRig rig;
    KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, -6.0f), KZ_ENGINE_OK);
    const float settled = SettledGain(block, rig);
    EXPECT_EQ(SetFloat(block, 3, 1.5f), KZ_ENGINE_OK);
    EXPECT_EQ(SetFloat(block, 4, -0.1f), KZ_ENGINE_OK);
    EXPECT_EQ(SettledGain(block, rig), settled);
    // The last law written decides the gain; level and minimum kept their values (1, 0).
    ASSERT_EQ(SetFloat(block, 3, 0.5f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), 0.25, 1e-6);
    ASSERT_EQ(SetFloat(block, 1, 0.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), 1.0, 1e-5);
}

TEST(KzLevelBlockTest, OnlyADbGainStrictlyInsideItsRange) {
    BlockRig rig;
    KzLevelBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(SetFloat(block, 2, -60.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 2, 40.0f), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(SetFloat(block, 1, 0.0f), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_EQ(SetFloat(block, 3, 0.5f), KZ_ENGINE_ERR_UNSUPPORTED);
    EXPECT_NEAR(SettledGain(block, rig), 1.0, 1e-5);
    ASSERT_EQ(SetFloat(block, 2, 12.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), std::pow(10.0, 12.0 / 20.0), 1e-5);
}

TEST(KzLinearGainBlockTest, FactorAndPolarity) {
    BlockRig rig;
    KzLinearGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, 0.5f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), 0.5, 1e-5);
    ASSERT_EQ(SetBits(block, 2, 7), KZ_ENGINE_OK);  // any non-zero pattern sets it
    EXPECT_NEAR(SettledGain(block, rig), -0.5, 1e-5);
    ASSERT_EQ(SetBits(block, 2, 7), KZ_ENGINE_OK);  // the sign already matches
    EXPECT_NEAR(SettledGain(block, rig), -0.5, 1e-5);
    ASSERT_EQ(SetFloat(block, 1, 2.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), -2.0, 1e-5);
    ASSERT_EQ(SetBits(block, 2, 0), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGain(block, rig), 2.0, 1e-5);
}

TEST(KzTripleGainBlockTest, OneGainForThreeChannels) {
    BlockRig rig;
    KzTripleGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 3, 0.5f), KZ_ENGINE_OK);
    rig.FillInput(0, 1.0f);
    rig.FillInput(1, -2.0f);
    rig.FillInput(2, 4.0f);
    SettleGain(block);
    EXPECT_NEAR(rig.Out(0)[0], 0.25f, 1e-5f);
    EXPECT_NEAR(rig.Out(1)[0], -0.5f, 1e-5f);
    EXPECT_NEAR(rig.Out(2)[0], 1.0f, 1e-5f);
    // The single smoother advances once per frame, not once per channel.
    block.Reset();
    block.Process(1);
    // (Stepped once per channel it would have moved about three times as far.)
    const double a = std::exp(-4.0 / (0.003 * 44100.0));
    EXPECT_NEAR(rig.Out(0)[0], (1.0 - a) * 0.25, 1e-6 * (1.0 - a));
    EXPECT_NEAR(rig.Out(2)[0], 4.0 * (1.0 - a) * 0.25, 4e-6 * (1.0 - a));
}

TEST(KzGainBlockTest, SanitizeRepairsAGainThatOverflowed) {
    BlockRig rig;
    KzGainBlock block(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(block.Sanitize(), 0u);
    // 1000 dB is a finite parameter whose linear gain is not: the glide runs away.
    ASSERT_EQ(SetFloat(block, 1, 1000.0f), KZ_ENGINE_OK);
    rig.FillInput(0, 1.0f);
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_TRUE(std::isinf(rig.Out(0)[KZ_BLOCK_FRAMES - 1]));
    // Target, increment and state are replaced; the block then glides from near silence.
    EXPECT_EQ(block.Sanitize(), 3u);
    EXPECT_EQ(block.Sanitize(), 0u);
    block.Process(KZ_BLOCK_FRAMES);
    EXPECT_LT(std::fabs(rig.Out(0)[KZ_BLOCK_FRAMES - 1]), 1e-12f);
}

}  // namespace
