// The streaming engine's gain banks as its neighbours reach them: the level meters' sources 6..15
// read the peak meters of the first and second channels of banks A, B, C, D and E in that order,
// in dB, each read starting a new interval; the source selections move a bank's input pair and
// nothing else.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/driver/tests/support/stream_rig.h"
#include "shared/kz_device_ids.h"

namespace {

TEST(StreamBanks, SourcesSixToFifteenReadBanksAToEChannelByChannel) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUsbStreamEngine& e = *rig.engine;
    const KzStreamBank banks[] = {KZ_BANK_CAPTURE_A, KZ_BANK_CAPTURE_B, KZ_BANK_MIX_C,
                                  KZ_BANK_MIX_D, KZ_BANK_OUTPUT_E};
    // A peak of its own in every metered channel (bank M gets one too, which no source reads).
    const auto peakOf = [](std::uint32_t source) { return 0.05f * static_cast<float>(source); };
    for (std::uint32_t source = 6; source < 16; ++source) {
        KzGainSmoother* s = e.Banks().Bank(banks[(source - 6) / 2]).smoother((source - 6) % 2);
        ASSERT_NE(s, nullptr);
        s->section.state = s->section.target;  // unity gain, no glide
        const float x = peakOf(source);
        s->Process(&x, 1, nullptr, false);
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        const float loud = 0.99f;
        e.Banks().Bank(KZ_BANK_MONITOR_RETURN_M).smoother(c)->Process(&loud, 1, nullptr, false);
    }
    for (std::uint32_t source = 6; source < 16; ++source) {
        SCOPED_TRACE(source);
        KzMeterEntry entry{};
        ASSERT_TRUE(e.Banks().ReadMeterSource(source, &entry));
        EXPECT_NEAR(entry.db, 20.0 * std::log10(peakOf(source)), 1e-3);
        EXPECT_EQ(entry.clip, 0u);
        ASSERT_TRUE(e.Banks().ReadMeterSource(source, &entry));
        EXPECT_EQ(entry.db, -300.0f);  // a new interval
    }
    KzMeterEntry entry{};
    EXPECT_FALSE(e.Banks().ReadMeterSource(5, &entry));
    EXPECT_FALSE(e.Banks().ReadMeterSource(16, &entry));
    EXPECT_FALSE(e.Banks().ReadMeterSource(6, nullptr));
}

TEST(StreamBanks, SourceSelectionMovesOnlyTheInputPair) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUsbStreamEngine& e = *rig.engine;
    struct Case {
        bool input;
        std::uint32_t which;
        KzStreamBank bank;
        std::uint32_t slot;
    };
    const Case cases[] = {{true, 0, KZ_BANK_CAPTURE_A, 0},
                          {true, 1, KZ_BANK_CAPTURE_B, 1},
                          {false, 0, KZ_BANK_MIX_C, 2},
                          {false, 1, KZ_BANK_MIX_D, 3}};
    // Selection type -> first channel of the pair.
    const std::uint32_t types[][2] = {{0, 0}, {1, 2}, {3, 4}, {2, 6}, {7, 6}};
    for (const Case& c : cases) {
        KzChannelGainBank& bank = e.Banks().Bank(c.bank);
        KzGainSmoother* before = bank.smoother(0);
        KzDbToGain(before, -6 * 0x10000, false);
        const std::uint32_t outputs[2] = {bank.output(0), bank.output(1)};
        for (const auto& [type, first] : types) {
            SCOPED_TRACE(testing::Message() << "bank " << c.bank << " type " << type);
            if (c.input) {
                e.SelectInputBankSource(c.which, type);
            } else {
                e.SelectOutputBankSource(c.which, type);
            }
            EXPECT_EQ(bank.input(0), first);
            EXPECT_EQ(bank.input(1), first + 1);
            EXPECT_EQ(e.Block().bankSource[c.slot], type);
            // The smoothers (which the completion path may be running), the gain and the
            // outputs stay.
            EXPECT_EQ(bank.smoother(0), before);
            EXPECT_NEAR(before->section.target, 0.5011872f, 1e-6f);
            EXPECT_EQ(bank.output(0), outputs[0]);
            EXPECT_EQ(bank.output(1), outputs[1]);
        }
    }
}

}  // namespace
