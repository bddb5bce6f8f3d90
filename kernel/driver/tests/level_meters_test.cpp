// KzLevelMeters without a stream: the reset values, the source selection's bounds, the reads
// without an engine and the client notification, which a read sets only while it is armed.
#include <gtest/gtest.h>

#include "kernel/driver/meters/kz_level_meters.h"

TEST(LevelMeters, ResetSelectionAndNotification) {
    KzLevelMeters meters;
    for (std::uint32_t i = 0; i < KZ_LEVEL_METER_ENTRIES; ++i) {
        EXPECT_EQ(meters.Entry(i).clip, 0u);
        EXPECT_EQ(meters.Entry(i).db, KZ_METER_FLOOR_DB);
    }
    EXPECT_EQ(meters.SelectSources(14, 15), 0u);
    EXPECT_EQ(meters.GetSources(), 0x0F0E);
    EXPECT_EQ(meters.SelectSources(30, 0), KZ_LEVEL_METERS_INVALIDARG);
    EXPECT_EQ(meters.SelectSources(0, 30), KZ_LEVEL_METERS_INVALIDARG);
    EXPECT_EQ(meters.GetSources(), 0x0F0E);  // a refused selection changes nothing

    EXPECT_EQ(meters.Read(), KZ_LEVEL_METERS_NO_SOURCE);  // no tone engine bound
    EXPECT_EQ(meters.ForEachEntry(), KZ_LEVEL_METERS_NO_SOURCE);

    meters.Notify();
    EXPECT_FALSE(meters.Event().IsSignaled());
    meters.Arm();
    meters.Notify();
    EXPECT_TRUE(meters.Event().IsSignaled());
    EXPECT_FALSE(meters.Armed());
    meters.ResetNotify();
    EXPECT_FALSE(meters.Event().IsSignaled());
}
