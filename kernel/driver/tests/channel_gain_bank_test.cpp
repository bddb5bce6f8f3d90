// Channel gain banks and the output writer stage: in-place, written and accumulated outputs,
// indexes outside the buffer table, rate updates, set-up without memory; PCM output limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/audio/output_writer_stage.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"

namespace {

// Tests for the channel gain bank and the output writer stage, run on a 26-buffer table of
// 16-frame float buffers. Buffer b's frame i holds b + 0.01·i, so each sample shows which buffer
// it came from and at which frame. A bank reads two input indexes and writes two output indexes in
// that table after Setup, and reaches unity gain only once UpdateRate has run. The fixture derives
// from KzPoolCleanTest, and KzPoolFailNthAllocation is used to make set-up allocations fail.
class ChannelGainBankTest : public KzPoolCleanTest {
  protected:
    static constexpr std::uint32_t kFrames = 16;
    static constexpr std::uint32_t kBuffers = 26;

    void SetUp() override {
        KzPoolCleanTest::SetUp();
        format_.rate = 48000.0f;
        format_.channels = 2;
        format_.bits = 24;
        format_.bytesPerFrame = 6;
        format_.layout = KZ_LAYOUT_ALL;
        format_.sampleKind = KZ_SAMPLE_PCM;
        // assign resets every buffer to its seed before refilling, so a repeated SetUp starts each
        // row from known contents.
        storage_.assign(kBuffers, std::vector<float>(kFrames, 0.0f));
        for (std::uint32_t b = 0; b < kBuffers; ++b) {
            pointers_.push_back(storage_[b].data());
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                storage_[b][i] = static_cast<float>(b) + 0.01f * static_cast<float>(i);
            }
        }
        // The table holds pointers_.data(), so a later change to an entry of pointers_ changes
        // what Process sees.
        table_.buffers = pointers_.data();
        table_.count = kBuffers;
        table_.frames = kFrames;
    }

    // A bank whose smoothers sit at unity gain (UpdateRate jumps the state to the target).
    void SetUpAtUnity(KzChannelGainBank& bank, std::uint32_t inL, std::uint32_t inR,
                      std::uint32_t outL, std::uint32_t outR, bool accumulate) {
        ASSERT_TRUE(bank.Setup(&format_, inL, inR, outL, outR, accumulate));
        bank.UpdateRate();
        ASSERT_TRUE(bank.ready());
    }

    KzEngineFormat format_{};
    std::vector<std::vector<float>> storage_;
    std::vector<float*> pointers_;
    KzChannelBufferTable table_;
};

TEST_F(ChannelGainBankTest, OutputsAreWrittenAddedOrInPlace) {
    struct Row {
        std::uint32_t outL, outR;
        bool accumulate;
        std::uint32_t expectL, expectR;  // buffers that receive the inputs 0 and 1
        bool adds;                       // added to what they held
    };
    const Row rows[] = {
        {12, 13, false, 12, 13, false},
        {8, 9, true, 8, 9, true},
        {KZ_BANK_IN_PLACE, KZ_BANK_IN_PLACE, false, 0, 1, false},
        {KZ_BANK_IN_PLACE, 5, true, 0, 1, false},  // either 999 means in place, never adding
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.outL << "," << row.outR << " acc " << row.accumulate);
        // Each row rebuilds the buffers and pool state, because the earlier row wrote into them;
        // storage_ and pointers_ are cleared afterwards so SetUp's push_back starts from an empty
        // list.
        SetUp();
        KzChannelGainBank bank;
        SetUpAtUnity(bank, 0, 1, row.outL, row.outR, row.accumulate);
        EXPECT_EQ(bank.output(0), row.expectL);
        EXPECT_EQ(bank.output(1), row.expectR);
        EXPECT_FALSE(bank.Process(table_));
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const float in0 = 0.01f * static_cast<float>(i);
            const float in1 = 1.0f + 0.01f * static_cast<float>(i);
            // The fractional part 0.01·i is the same for every buffer, which is why in0 also
            // serves for the right output. For example, row {8, 9, true} at frame 3: buffer 8
            // holds 8.03 and gains 0.03, giving 8.06; buffer 9 holds 9.03 and gains 1.03, giving
            // 10.06.
            const float heldL = row.adds ? static_cast<float>(row.expectL) + in0 : 0.0f;
            const float heldR = row.adds ? static_cast<float>(row.expectR) + in0 : 0.0f;
            EXPECT_NEAR(storage_[row.expectL][i], heldL + in0, 1e-5f);
            EXPECT_NEAR(storage_[row.expectR][i], heldR + in1, 1e-5f);
        }
        bank.Release();
        TearDown();
        storage_.clear();
        pointers_.clear();
    }
}

TEST_F(ChannelGainBankTest, IndexesOutsideTheTableAndMissingBuffersAreSkipped) {
    KzChannelGainBank bank;
    // With input 40 out of range, output 13 gets nothing. With output 12 nulled, input 0 has
    // nowhere to go, so no buffer may change.
    SetUpAtUnity(bank, 0, 40, 12, 13, false);  // right input beyond the table
    pointers_[12] = nullptr;                   // left output missing
    const std::vector<std::vector<float>> before = storage_;
    bank.Process(table_);
    EXPECT_EQ(storage_, before);
    KzChannelBufferTable empty;
    // A default table must be handled without touching memory.
    bank.Process(empty);
    // Outputs beyond the table as well.
    SetUpAtUnity(bank, 0, 1, 1000, 4000000000u, false);
    bank.Process(table_);
    EXPECT_EQ(storage_, before);
}

TEST_F(ChannelGainBankTest, FreshSmoothersFadeInUntilTheRateUpdateJumpsThem) {
    KzChannelGainBank bank;
    ASSERT_TRUE(bank.Setup(&format_, 2, 3, 14, 15, false));
    bank.Process(table_);
    // The smoother starts at 1e-15 and rises over 3 ms: the first samples are almost silent.
    EXPECT_LT(std::fabs(storage_[14][1]), 0.1f * 2.01f);
    bank.UpdateRate();
    const KzGainSmoother* s = bank.smoother(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->section.rate, 48000.0f);
    EXPECT_NEAR(s->section.coefficient, 0.9726045f, 1e-6f);
    EXPECT_EQ(s->section.state, s->section.target);
    EXPECT_EQ(s->meter.peak(), 0.0f);
    // Only two smoothers exist, one per input, so index 2 is out of range.
    EXPECT_EQ(bank.smoother(2), nullptr);
}

TEST_F(ChannelGainBankTest, NotReadyWithoutFormatOrMemory) {
    KzChannelGainBank bank;
    EXPECT_FALSE(bank.Setup(nullptr, 0, 1, 12, 13, false));
    const std::vector<std::vector<float>> before = storage_;
    bank.Process(table_);
    EXPECT_EQ(storage_, before);
    bank.UpdateRate();
    EXPECT_FALSE(bank.ready());

    // Failing either the first or the second pool allocation must leave both smoothers absent.
    for (ULONG failing : {1u, 2u}) {
        KzPoolFailNthAllocation(failing);
        EXPECT_FALSE(bank.Setup(&format_, 0, 1, 12, 13, false));
        EXPECT_EQ(bank.smoother(0), nullptr);
        EXPECT_EQ(bank.smoother(1), nullptr);
        bank.UpdateRate();
        EXPECT_FALSE(bank.ready());
    }
    // A later set-up works and replaces the smoothers without leaking.
    ASSERT_TRUE(bank.Setup(&format_, 0, 1, 12, 13, false));
    ASSERT_TRUE(bank.Setup(&format_, 0, 1, 12, 13, false));
}

TEST_F(ChannelGainBankTest, OutputWriterStageWritesTheDeviceLayoutWhenEnabled) {
    KzOutputWriterStage stage;
    const float left[2] = {1.0f, -1.0f};
    const float right[2] = {2.0f, 0.5f};
    // Two stereo 24-bit frames fill all 12 bytes, and 0xEE marks bytes that were not written.
    std::vector<std::uint8_t> out(12, 0xEE);
    EXPECT_FALSE(stage.Process(left, right, out.data(), 2));  // never selected
    EXPECT_EQ(out[0], 0xEE);

    ASSERT_TRUE(stage.Select(&format_));  // stereo 24-bit
    EXPECT_TRUE(stage.Process(left, right, out.data(), 2));
    const std::vector<std::uint8_t> expected = {0xFE, 0xFF, 0x7F, 0xFE, 0xFF, 0x7F,
                                                0x01, 0x00, 0x80, 0xFF, 0xFF, 0x3F};
    EXPECT_EQ(out, expected);
    // A missing right channel is refused.
    EXPECT_FALSE(stage.Process(left, nullptr, out.data(), 2));

    KzEngineFormat mono = format_;
    mono.channels = 1;
    // A failed Select also disables a stage that was selected before, as the next Process shows.
    EXPECT_FALSE(stage.Select(&mono));  // a mono kind writes nothing in stereo
    EXPECT_FALSE(stage.Process(left, right, out.data(), 2));
    KzEngineFormat bad = format_;
    bad.bits = 20;
    EXPECT_FALSE(stage.Select(&bad));
    EXPECT_FALSE(stage.Select(nullptr));
}

}  // namespace
