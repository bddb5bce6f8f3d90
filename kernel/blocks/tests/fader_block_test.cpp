#include "kernel/blocks/fader/fader_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kernel/blocks/tests/support/block_rig.h"
#include "shared/kz_result.h"

namespace {

using kz_test::BlockRig;
using kz_test::kNanBits;
using kz_test::SetBits;
using kz_test::SetFloat;

const double kMinus6Db = std::pow(10.0, -6.0 / 20.0);

// Runs about 23 ms at 44100 Hz: a 3 ms glide has reached its target to float precision.
void Settle(KzBlock& block) {
    for (int i = 0; i < 8; ++i) {
        block.Process(KZ_BLOCK_FRAMES);
    }
}

struct Fader {
    BlockRig rig;
    KzFaderBlock block{&rig.ctx, rig.inputs, rig.outputs};

    // Channel 0 on inputs 0/1, channel 1 on inputs 2/3.
    void Feed(float l0, float r0, float l1, float r1) {
        rig.FillInput(0, l0);
        rig.FillInput(1, r0);
        rig.FillInput(2, l1);
        rig.FillInput(3, r1);
    }
    float Left() { return rig.Out(0)[KZ_BLOCK_FRAMES - 1]; }
    float Right() { return rig.Out(1)[KZ_BLOCK_FRAMES - 1]; }
};

TEST(KzFaderBlockTest, SilentUntilUnmutedThenMinus6DbCentred) {
    Fader f;
    f.Feed(1.0f, 1.0f, 1.0f, 1.0f);
    Settle(f.block);
    EXPECT_LT(std::fabs(f.Left()), 1e-12f);
    EXPECT_LT(std::fabs(f.Right()), 1e-12f);

    ASSERT_EQ(SetBits(f.block, 3, 0), KZ_ENGINE_OK);  // unmute channel 0
    Settle(f.block);
    EXPECT_NEAR(f.Left(), kMinus6Db, 1e-5);
    EXPECT_NEAR(f.Right(), kMinus6Db, 1e-5);

    ASSERT_EQ(SetBits(f.block, 6, 2), KZ_ENGINE_OK);  // 2 unmutes channel 1 too
    Settle(f.block);
    EXPECT_NEAR(f.Left(), 2.0 * kMinus6Db, 2e-5);
}

TEST(KzFaderBlockTest, GainWrittenWhileMutedIsRememberedForTheUnmute) {
    Fader f;
    f.Feed(1.0f, 1.0f, 0.0f, 0.0f);
    ASSERT_EQ(SetFloat(f.block, 1, -20.0f), KZ_ENGINE_OK);
    Settle(f.block);
    EXPECT_LT(std::fabs(f.Left()), 1e-12f);
    ASSERT_EQ(SetBits(f.block, 3, 0), KZ_ENGINE_OK);
    Settle(f.block);
    EXPECT_NEAR(f.Left(), 0.1, 1e-6);
    // Muting again: a mute value whose lowest byte is 1 mutes (0x101 does).
    ASSERT_EQ(SetBits(f.block, 3, 0x101), KZ_ENGINE_OK);
    Settle(f.block);
    EXPECT_LT(std::fabs(f.Left()), 1e-12f);
}

TEST(KzFaderBlockTest, BalanceWeightsAndRange) {
    Fader f;
    f.Feed(1.0f, 1.0f, 0.0f, 0.0f);
    SetBits(f.block, 3, 0);
    SetFloat(f.block, 1, 0.0f);
    ASSERT_EQ(SetFloat(f.block, 2, -1.0f), KZ_ENGINE_OK);
    Settle(f.block);
    EXPECT_NEAR(f.Left(), 1.0, 1e-5);
    EXPECT_LT(std::fabs(f.Right()), 1e-12f);  // weight 0 (plus 1e-15)

    ASSERT_EQ(SetFloat(f.block, 2, 0.25f), KZ_ENGINE_OK);
    Settle(f.block);
    EXPECT_NEAR(f.Left(), 0.75, 1e-5);
    EXPECT_NEAR(f.Right(), 1.0, 1e-5);

    EXPECT_EQ(SetFloat(f.block, 2, 1.5f), KZ_ENGINE_ERR_BAD_VALUE);  // the weights stay
    Settle(f.block);
    EXPECT_NEAR(f.Left(), 0.75, 1e-5);
    EXPECT_NEAR(f.Right(), 1.0, 1e-5);
}

TEST(KzFaderBlockTest, MonoModeUsesTheHalvedSumOfEachChannel) {
    Fader f;
    SetBits(f.block, 3, 0);
    SetBits(f.block, 6, 0);
    SetFloat(f.block, 1, 0.0f);
    SetFloat(f.block, 4, -6.0f);
    ASSERT_EQ(SetBits(f.block, 7, 1), KZ_ENGINE_OK);  // an integer: 1 is not a denormal here
    f.Feed(0.5f, 0.5f, 0.2f, 0.6f);
    Settle(f.block);
    const double expected = 0.5 + 0.4 * kMinus6Db;
    EXPECT_NEAR(f.Left(), expected, 2e-5);
    EXPECT_NEAR(f.Right(), expected, 2e-5);
}

TEST(KzFaderBlockTest, ParameterAnswers) {
    struct Case {
        KzParamId id;
        std::uint32_t bits;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {1, KzBitsFromFloat(-3.0f), 0},
        {1, kNanBits, 0},  // a non-finite value is ignored
        {2, kz_test::kInfBits, 0},
        {4, kz_test::kDenormalBits, 0},
        {5, KzBitsFromFloat(-1.01f), 2},
        {3, kNanBits, 0},  // mutes are integers
        {7, 0, 0},
        {8, KzBitsFromFloat(1.0f), 2},
        {0, KzBitsFromFloat(1.0f), 2},
    };
    for (const Case& c : cases) {
        Fader f;
        EXPECT_EQ(SetBits(f.block, c.id, c.bits), c.expected) << c.id;
    }
    // An ignored gain leaves -6 dB for the unmute.
    Fader f;
    SetBits(f.block, 1, kNanBits);
    SetBits(f.block, 3, 0);
    f.Feed(1.0f, 1.0f, 0.0f, 0.0f);
    Settle(f.block);
    EXPECT_NEAR(f.Left(), kMinus6Db, 1e-5);
}

TEST(KzFaderBlockTest, ReadDataFillsTheLastFourEntriesOfAThirtyEntryRecord) {
    Fader f;
    SetBits(f.block, 3, 0);
    SetBits(f.block, 6, 0);
    SetFloat(f.block, 1, 0.0f);
    SetFloat(f.block, 4, -20.0f);
    f.Feed(0.5f, -0.25f, 1.0f, 1.0f);
    Settle(f.block);

    KzMeterEntry record[30];
    for (KzMeterEntry& e : record) {
        e = {0xAB00u, 7.0f};
    }
    EXPECT_EQ(f.block.ReadData(record, 29), KZ_E_METER_BUFFER_SHORT);
    for (const KzMeterEntry& e : record) {
        EXPECT_EQ(e.clip, 0xAB00u);
        EXPECT_EQ(e.db, 7.0f);
    }
    EXPECT_EQ(f.block.ReadData(nullptr, 30), KZ_E_INVALIDARG);

    ASSERT_EQ(f.block.ReadData(record, 30), 0u);
    for (int k = 0; k < 26; ++k) {
        EXPECT_EQ(record[k].db, 7.0f) << k;
    }
    EXPECT_NEAR(record[26].db, 20.0 * std::log10(0.5), 1e-3);
    EXPECT_NEAR(record[27].db, 20.0 * std::log10(0.25), 1e-3);
    EXPECT_NEAR(record[28].db, -20.0, 1e-3);
    EXPECT_NEAR(record[29].db, -20.0, 1e-3);
    EXPECT_EQ(record[26].clip, 0xAB00u);  // upper bytes kept, flag 0

    // Each read starts a new interval: with silent inputs the next read is at the floor (the
    // signals carry only the 1e-15 that keeps them normal).
    f.Feed(0.0f, 0.0f, 0.0f, 0.0f);
    f.block.Process(KZ_BLOCK_FRAMES);
    ASSERT_EQ(f.block.ReadData(record, 30), 0u);
    for (int k = 26; k < 30; ++k) {
        EXPECT_LT(record[k].db, -250.0f) << k;
    }
}

TEST(KzFaderBlockTest, FourConsecutiveOversSetTheClipFlagThreeDoNot) {
    for (int overs : {3, 4}) {
        Fader f;
        SetBits(f.block, 3, 0);
        SetFloat(f.block, 1, 0.0f);
        f.Feed(0.0f, 0.0f, 0.0f, 0.0f);
        Settle(f.block);
        float* left = f.rig.In(0);
        // Rising magnitudes above full scale, each above the running peak only until it is
        // pinned to 1.0; 1.5, 1.6, ... keep exceeding the pinned peak.
        for (int i = 0; i < overs; ++i) {
            left[i] = 1.5f + 0.1f * static_cast<float>(i);
        }
        f.block.Process(static_cast<std::uint32_t>(overs));
        KzMeterEntry record[30] = {};
        ASSERT_EQ(f.block.ReadData(record, 30), 0u);
        EXPECT_EQ(record[KzFaderBlock::kFirstMeterEntry + KzFaderBlock::kLeft0].clip,
                  overs == 4 ? 1u : 0u)
            << overs;
    }
}

TEST(KzFaderBlockTest, ResetFadesInAgainAndUpdateFollowsTheRate) {
    Fader f;
    SetBits(f.block, 3, 0);
    SetFloat(f.block, 1, 0.0f);
    f.Feed(1.0f, 1.0f, 0.0f, 0.0f);
    Settle(f.block);
    f.block.Reset();
    f.block.Process(1);
    EXPECT_LT(f.rig.Out(0)[0], 0.1f);  // one step up from 1e-15
    // At a new rate the fade-in follows the 3 ms pole of that rate.
    f.rig.ctx.rate = 48000.0f;
    f.rig.ctx.invRate = 1.0f / 48000.0f;
    EXPECT_EQ(f.block.Update(), 0u);
    f.block.Reset();
    f.block.Process(KZ_BLOCK_FRAMES);
    const double a = std::exp(-4.0 / (0.003 * 48000.0));
    for (std::uint32_t n : {1u, 16u, 128u}) {
        EXPECT_NEAR(f.rig.Out(0)[n - 1], 1.0 - std::pow(a, n), 2e-5) << n;
    }
}

}  // namespace
