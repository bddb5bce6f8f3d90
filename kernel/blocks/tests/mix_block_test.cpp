#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "kernel/blocks/mix/crossfade_mixer_block.h"
#include "kernel/blocks/mix/wet_dry_mix_block.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

void Settle(KzBlock& block) {
    for (int i = 0; i < 8; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
}

// The settled gains A (input 0) and B (input 1) of a wet/dry mix, one input at a time.
std::pair<double, double> SettledGainsAB(KzBlock& block, BlockRig& rig) {
    rig.FillInput(0, 1.0f);
    rig.FillInput(1, 0.0f);
    Settle(block);
    const double a = rig.Out(0)[0];
    rig.FillInput(0, 0.0f);
    rig.FillInput(1, 1.0f);
    Settle(block);
    return {a, rig.Out(0)[0]};
}

TEST(KzWetDryMixBlockTest, MixesTwoInputsWithDbGains) {
    BlockRig rig;
    KzWetDryMixBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 1.0f);
    rig.FillInput(1, 10.0f);
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 0.5 * 1.0 + 0.5 * 10.0, 1e-5);  // default 0.5 each
    ASSERT_EQ(SetFloat(block, 1, -20.0f), KZ_ENGINE_OK);       // A = 0.1
    ASSERT_EQ(SetFloat(block, 65, 6.0f), KZ_ENGINE_OK);        // B via the alias
    Settle(block);
    const double b = std::pow(10.0, 6.0 / 20.0);
    EXPECT_NEAR(rig.Out(0)[0], 0.1 * 1.0 + b * 10.0, 1e-4);
    // No floor on this law: -120 dB is 1e-6, not silence.
    ASSERT_EQ(SetFloat(block, 64, -120.0f), KZ_ENGINE_OK);
    EXPECT_NEAR(SettledGainsAB(block, rig).first, 1e-6, 1e-11);
}

TEST(KzWetDryMixBlockTest, SwapExchangesTheGainsOnlyOnAChange) {
    BlockRig rig;
    KzWetDryMixBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 1, 0.0f), KZ_ENGINE_OK);  // A = 1
    ASSERT_EQ(SetFloat(block, 2, -6.0f), KZ_ENGINE_OK);
    const double b = std::pow(10.0, -6.0 / 20.0);
    const auto near = [](std::pair<double, double> got, double a, double b) {
        return std::fabs(got.first - a) < 1e-5 && std::fabs(got.second - b) < 1e-5;
    };
    EXPECT_EQ(SetBits(block, 3, 0), KZ_ENGINE_OK);  // 0 while 0: nothing
    EXPECT_TRUE(near(SettledGainsAB(block, rig), 1.0, b));
    EXPECT_EQ(SetBits(block, 3, 1), KZ_ENGINE_OK);
    EXPECT_TRUE(near(SettledGainsAB(block, rig), b, 1.0));
    EXPECT_EQ(SetBits(block, 3, 1), KZ_ENGINE_OK);  // twice: exchanged once
    EXPECT_TRUE(near(SettledGainsAB(block, rig), b, 1.0));
    // While swapped, id 1 writes gain B.
    ASSERT_EQ(SetFloat(block, 1, -20.0f), KZ_ENGINE_OK);
    EXPECT_TRUE(near(SettledGainsAB(block, rig), b, 0.1));
    // The flag is an integer: a NaN pattern is just "not 1" and clears it.
    EXPECT_EQ(SetBits(block, 3, kz_test::kNanBits), KZ_ENGINE_OK);
    EXPECT_TRUE(near(SettledGainsAB(block, rig), 0.1, b));
}

TEST(KzHalfRateWetDryMixBlockTest, ProcessesHalfTheFramesCarryingOddCounts) {
    BlockRig rig;
    KzHalfRateWetDryMixBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 1.0f);
    rig.FillInput(1, 1.0f);
    const std::uint32_t expected[] = {2, 3, 2, 3};
    for (std::uint32_t count : expected) {
        rig.FillOutputs(-7.0f);
        block.Process(5);
        std::uint32_t written = 0;
        while (written < KZ_BLOCK_FRAMES && rig.Out(0)[written] != -7.0f) {
            ++written;
        }
        EXPECT_EQ(written, count);
    }
    block.Reset();  // clears the carry
    rig.FillOutputs(-7.0f);
    block.Process(5);
    EXPECT_NE(rig.Out(0)[1], -7.0f);
    EXPECT_EQ(rig.Out(0)[2], -7.0f);
    // An even count carries nothing: the carry of the odd count stays for the next one.
    rig.FillOutputs(-7.0f);
    block.Process(128);
    EXPECT_NE(rig.Out(0)[63], -7.0f);
    EXPECT_EQ(rig.Out(0)[64], -7.0f);
    rig.FillOutputs(-7.0f);
    block.Process(5);
    EXPECT_NE(rig.Out(0)[2], -7.0f);
    EXPECT_EQ(rig.Out(0)[3], -7.0f);
}

TEST(KzFourWayMixBlockTest, SumsFourInputsAtMinus12DbByDefault) {
    BlockRig rig;
    KzFourWayMixBlock block(&rig.ctx, rig.inputs, rig.outputs);
    const float inputs[] = {1.0f, 2.0f, 4.0f, 8.0f};
    for (std::uint32_t k = 0; k < 4; ++k) {
        rig.FillInput(k, inputs[k]);
    }
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 15.0 * std::pow(10.0, -0.6), 1e-5);
    ASSERT_EQ(SetFloat(block, 0x12, 0.0f), KZ_ENGINE_OK);  // low four bits: input 2
    ASSERT_EQ(SetFloat(block, 0x03, -120.0f), KZ_ENGINE_OK);
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 3.0 * std::pow(10.0, -0.6) + 4.0 + 8e-6, 1e-5);
}

// Crossfade law references in double precision.
double CrossfadeGain(double factor, double x) {
    const double g = std::min(std::pow(factor * x, 3.0), 1.0);
    return g < 0.5 ? g + 1e-15 : g;
}

// The settled dry and wet gains of an enabled mixer after parameter `id` = x: the left pair
// carries dry 1 and wet 0 (output 0 = dry gain), the right pair dry 0 and wet 1 (output 1 = wet
// gain).
std::pair<double, double> SettledDryWet(KzBlock& block, BlockRig& rig, KzParamId id, float x) {
    EXPECT_EQ(block.SetEnabled(1), KZ_ENGINE_OK);
    EXPECT_EQ(SetFloat(block, id, x), KZ_ENGINE_OK);
    rig.FillInput(0, 1.0f);
    rig.FillInput(1, 0.0f);
    rig.FillInput(2, 0.0f);
    rig.FillInput(3, 1.0f);
    Settle(block);
    Settle(block);
    return {rig.Out(0)[0], rig.Out(1)[0]};
}

TEST(KzCrossfadeMixerBlockTest, CrossfadeAndWetLaws) {
    struct Case {
        std::uint32_t id;
        float x;
        double dry;
        double wet;
    };
    const Case cases[] = {
        {1, 0.0f, 1.0, 1e-15},
        {1, 1.0f, 1e-15, 1.0},
        {1, 0.5f, 1.0, 1.0},
        {1, 0.25f, 1.0, 0.125},
        {1, 0.1f, 1.0, CrossfadeGain(2.0, 0.1)},
        {2, 0.5f, 1.0, 0.25},
        {2, 1.0f, 1e-15, 1.0},  // exactly all wet: the dry path closes
        {2, 0.9f, 1.0, 0.81},
    };
    for (const Case& c : cases) {
        BlockRig rig;
        KzCrossfadeMixerBlock block(&rig.ctx, rig.inputs, rig.outputs);
        const auto [dry, wet] = SettledDryWet(block, rig, c.id, c.x);
        EXPECT_NEAR(dry, c.dry, 1e-5 * c.dry + 1e-9) << c.id << " " << c.x;
        EXPECT_NEAR(wet, c.wet, 1e-5 * c.wet + 1e-9) << c.id << " " << c.x;
    }
    for (float x : {0.5f, 0.2f}) {
        BlockRig rig;
        KzCrossfadeMixerVariantBlock variant(&rig.ctx, rig.inputs, rig.outputs);
        const auto [dry, wet] = SettledDryWet(variant, rig, 1, x);
        EXPECT_NEAR(dry, CrossfadeGain(1.73, 1.0 - x), 1e-5) << x;  // 0.6472 at 0.5
        EXPECT_NEAR(wet, CrossfadeGain(1.73, x), 1e-5) << x;
    }
}

// Feeds each input k with the constant k + 1 so every output names its sources.
void FeedDistinctInputs(BlockRig& rig) {
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        rig.FillInput(k, static_cast<float>(k + 1));
    }
}

TEST(KzCrossfadeMixerBlockTest, EnabledMixRoutesAndSums) {
    BlockRig rig;
    KzCrossfadeMixerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(block.SetEnabled(1), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(block, 2, 0.5f), KZ_ENGINE_OK);  // dry 1, wet 0.25
    FeedDistinctInputs(rig);
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 1.0 + 0.25 * 3.0, 1e-5);
    EXPECT_NEAR(rig.Out(1)[0], 2.0 + 0.25 * 4.0, 1e-5);                  // stereo: in3
    EXPECT_NEAR(rig.Out(2)[0], 0.5 * (1.75 + 3.0) + 1e-15 * 5.0, 1e-5);  // shares 0.5, S6 ~0
    ASSERT_EQ(SetBits(block, 4, 5), KZ_ENGINE_OK);                       // mono: in2 twice
    ASSERT_EQ(SetBits(block, 3, 1), KZ_ENGINE_OK);                       // output 2 = output 0
    Settle(block);
    EXPECT_NEAR(rig.Out(1)[0], 2.0 + 0.25 * 3.0, 1e-5);
    EXPECT_NEAR(rig.Out(2)[0], rig.Out(0)[0], 1e-5);
    // Both switches are integers: patterns the finite-float rule would refuse are accepted.
    EXPECT_EQ(SetBits(block, 4, 0), KZ_ENGINE_OK);  // stereo again: in3
    Settle(block);
    EXPECT_NEAR(rig.Out(1)[0], 2.0 + 0.25 * 4.0, 1e-5);
    EXPECT_EQ(SetBits(block, 4, kz_test::kInfBits), KZ_ENGINE_OK);  // mono
    Settle(block);
    EXPECT_NEAR(rig.Out(1)[0], 2.0 + 0.25 * 3.0, 1e-5);
}

TEST(KzCrossfadeMixerBlockTest, DisabledIsABypassAndCrossfadeStillReachesThePairs) {
    BlockRig rig;
    KzCrossfadeMixerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(block.SetEnabled(1), KZ_ENGINE_OK);
    ASSERT_EQ(block.SetEnabled(0), KZ_ENGINE_OK);
    FeedDistinctInputs(rig);
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 1.0, 1e-5);
    EXPECT_NEAR(rig.Out(1)[0], 2.0, 1e-5);
    EXPECT_NEAR(rig.Out(2)[0], 5.0, 1e-5);
    // A crossfade written while disabled takes effect on outputs 0 and 1 at once.
    ASSERT_EQ(SetFloat(block, 1, 1.0f), KZ_ENGINE_OK);
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 3.0, 1e-5);
    EXPECT_NEAR(rig.Out(2)[0], 5.0, 1e-5);
    // Enabling restores the stored gains and shares.
    ASSERT_EQ(block.SetEnabled(1), KZ_ENGINE_OK);
    Settle(block);
    EXPECT_NEAR(rig.Out(2)[0], 0.5 * (3.0 + 4.0), 1e-5);
}

TEST(KzCrossfadeMixerBlockTest, ConstructionAndResetStartAsABypass) {
    BlockRig rig;
    KzCrossfadeMixerBlock block(&rig.ctx, rig.inputs, rig.outputs);
    FeedDistinctInputs(rig);
    // First frame: the states start at the bypass levels (dry and input 4 at 1, the rest at
    // 1e-15) and glide toward the constructed gains of 0.5 with the 3 ms pole a; stereo.
    const double a = std::exp(-4.0 / (0.003 * 44100.0));
    const double dry = a + (1 - a) * 0.5;
    const double wet = (1 - a) * 0.5;
    const double first[] = {dry * 1.0 + wet * 3.0, dry * 2.0 + wet * 4.0};
    block.Process(1);
    EXPECT_NEAR(rig.Out(0)[0], first[0], 1e-5);
    EXPECT_NEAR(rig.Out(1)[0], first[1], 1e-5);
    // A reset puts the states back at the bypass levels: the same first frame again.
    Settle(block);
    block.Reset();
    block.Process(1);
    EXPECT_NEAR(rig.Out(0)[0], first[0], 1e-5);
    EXPECT_NEAR(rig.Out(1)[0], first[1], 1e-5);
}

TEST(KzTriplePairMixBlockTest, ThirdPairFollowsTheFirstPairsGains) {
    BlockRig rig;
    KzTriplePairMixBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(block.SetEnabled(1), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(block, 2, 0.5f), KZ_ENGINE_OK);  // dry 1, wet 0.25
    FeedDistinctInputs(rig);
    Settle(block);
    EXPECT_NEAR(rig.Out(0)[0], 1.0 + 0.25 * 3.0, 1e-5);
    EXPECT_NEAR(rig.Out(2)[0], 5.0 + 0.25 * 6.0, 1e-5);
}

}  // namespace
