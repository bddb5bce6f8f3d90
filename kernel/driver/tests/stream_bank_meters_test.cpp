// The level meters' bank sources: sources 6..15 read the peak meters of the first and second
// channels of banks A, B, C, D and E in that order, in dB, each read starting a new interval.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/driver/tests/support/stream_rig.h"
#include "shared/kz_device_ids.h"

namespace {

TEST(StreamBankMeters, SourcesSixToFifteenReadBanksAToEChannelByChannel) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUsbStreamEngine& e = *rig.engine;
    const KzStreamBank banks[] = {KZ_BANK_A, KZ_BANK_B, KZ_BANK_C, KZ_BANK_D, KZ_BANK_E};
    // A peak of its own in every metered channel (bank M gets one too, which no source reads).
    const auto peakOf = [](std::uint32_t source) { return 0.05f * static_cast<float>(source); };
    for (std::uint32_t source = 6; source < 16; ++source) {
        KzGainSmoother* s = e.Bank(banks[(source - 6) / 2]).smoother((source - 6) % 2);
        ASSERT_NE(s, nullptr);
        s->section.state = s->section.target;  // unity gain, no glide
        const float x = peakOf(source);
        s->Process(&x, 1, nullptr, false);
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        const float loud = 0.99f;
        e.Bank(KZ_BANK_M).smoother(c)->Process(&loud, 1, nullptr, false);
    }
    for (std::uint32_t source = 6; source < 16; ++source) {
        SCOPED_TRACE(source);
        KzMeterEntry entry{};
        ASSERT_TRUE(e.ReadMeterSource(source, &entry));
        EXPECT_NEAR(entry.db, 20.0 * std::log10(peakOf(source)), 1e-3);
        EXPECT_EQ(entry.clip, 0u);
        ASSERT_TRUE(e.ReadMeterSource(source, &entry));
        EXPECT_EQ(entry.db, -300.0f);  // a new interval
    }
    KzMeterEntry entry{};
    EXPECT_FALSE(e.ReadMeterSource(5, &entry));
    EXPECT_FALSE(e.ReadMeterSource(16, &entry));
    EXPECT_FALSE(e.ReadMeterSource(6, nullptr));
}

}  // namespace
