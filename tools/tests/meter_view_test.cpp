// The runner's meter lines: bars over -60..0 dB with the held peak marked, silence as "-inf",
// the live line fitted to any terminal width, and which meters each job reads.
#include <gtest/gtest.h>

#include "shared/kz_device_ids.h"
#include "tools/kzrun/meter_view.h"

namespace {

TEST(MeterBar, LevelCellsAndPeakHoldMark) {
    EXPECT_EQ(KzMeterBar(-300.0f, -300.0f), "[--------------------]");
    EXPECT_EQ(KzMeterBar(-30.0f, -30.0f), "[##########----------]");
    EXPECT_EQ(KzMeterBar(-30.0f, -12.0f), "[##########-----|----]");
    EXPECT_EQ(KzMeterBar(0.0f, 0.0f), "[####################]");
    EXPECT_EQ(KzMeterBar(6.0f, 6.0f), "[####################]");
    EXPECT_EQ(KzMeterBar(-30.0f, -12.0f, 10), "[#####--|--]");
}

TEST(MeterLine, SilenceReadsMinusInfinity) {
    EXPECT_EQ("-inf", KzMeterDb(-300.0f));
    EXPECT_EQ("-inf", KzMeterDb(-590.5f));  // the floor less the gains after it
    EXPECT_EQ("-6.2", KzMeterDb(-6.2f));
    const std::vector<KzMeterReading> readings = {{"device out L", -6.2f, -5.9f, false},
                                                  {"device out R", -300.0f, -300.0f, false}};
    EXPECT_EQ(
        "meters play 1.0 s (device output): device out L -6.2 dB (peak -5.9), "
        "device out R -inf dB (peak -inf)",
        KzMeterPlainLine("play", "device output", readings, 1.0));
}

TEST(MeterLine, FitsEveryTerminalWidth) {
    const std::vector<KzMeterReading> readings = {{"engine in L", -12.0f, -6.0f, false},
                                                  {"engine in R", -12.0f, -6.0f, false},
                                                  {"engine out L", -3.0f, 0.0f, true},
                                                  {"engine out R", -300.0f, -300.0f, false}};
    for (std::size_t width = 1; width <= 240; ++width) {
        const std::string line = KzMeterLine("record", readings, 12.3, 600.0, width);
        EXPECT_LT(line.size(), std::max<std::size_t>(width, 1)) << width;
    }
    // Wide: full bars, pairs under one name, the clip mark and the time.
    EXPECT_EQ(
        "record engine in L/R [################-|--][################-|--] engine out L/R "
        "[###################|]![--------------------] 12.3/600.0 s",
        KzMeterLine("record", readings, 12.3, 600.0, 200));
    // Narrower: shorter bars, then the levels as numbers.
    EXPECT_EQ("record engine in L/R [####-][####-] engine out L/R [####|]![-----] 12.3/600.0 s",
              KzMeterLine("record", readings, 12.3, 600.0, 80));
    EXPECT_EQ("record engine in L/R -12.0/-12.0 engine out L/R -3.0!/-inf 12.3/600.0 s",
              KzMeterLine("record", readings, 12.3, 600.0, 74));
}

TEST(MeterSources, EachJobReadsWhatMeasuresItsSignal) {
    const std::vector<KzMeterSource> capture = KzCaptureMeterSources(KZ_PID_BRENLOW);
    ASSERT_EQ(4u, capture.size());
    EXPECT_EQ("engine in L", capture[0].name);
    EXPECT_EQ(3u, capture[3].entry);
    const std::vector<KzMeterSource> output = KzDeviceOutputMeterSources(KZ_PID_BRENLOW);
    ASSERT_EQ(2u, output.size());
    EXPECT_EQ(14u, output[0].entry);
    EXPECT_EQ("device out R", output[1].name);
    // The eight-input models' meter set holds no level of their outputs; the Catrix Z5
    // family's streams pass neither the tone engine nor its gain banks.
    EXPECT_TRUE(KzDeviceOutputMeterSources(KZ_PID_TAWNY).empty());
    EXPECT_EQ(4u, KzCaptureMeterSources(KZ_PID_TAWNY).size());
    EXPECT_TRUE(KzCaptureMeterSources(KZ_PID_CATRIX_Z5).empty());
    EXPECT_TRUE(KzDeviceOutputMeterSources(KZ_PID_CATRIX_Z5).empty());
}

}  // namespace
