// The runner's meter bars: 20 cells over -60..0 dB with the held peak marked.
#include <gtest/gtest.h>

#include "tools/kzrun/meter_view.h"

TEST(MeterBar, LevelCellsAndPeakHoldMark) {
    EXPECT_EQ(KzMeterBar(-300.0f, -300.0f), "[--------------------]");
    EXPECT_EQ(KzMeterBar(-30.0f, -30.0f), "[##########----------]");
    EXPECT_EQ(KzMeterBar(-30.0f, -12.0f), "[##########-----|----]");
    EXPECT_EQ(KzMeterBar(0.0f, 0.0f), "[####################]");
    EXPECT_EQ(KzMeterBar(6.0f, 6.0f), "[####################]");
}
