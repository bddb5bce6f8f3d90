// The runner's settings: what --set takes, and whole runs that change a
// device's settings as a control program does and find them in the next run's
// record job and in a later --settings (through the registry file).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/settings_job.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::RunKzrun;
using kzrun_test::ScratchDir;

TEST(KzRunSettings, SetTakesKnownNamesWithValuesInRange) {
    for (const char* good : {"rate=48000", "bits=24", "bits=32", "ppu=1", "ppu=20", "input=0",
                             "input=14", "format-lock=on", "capture-boost=off"}) {
        EXPECT_EQ(KzCheckSetting(good), "") << good;
    }
    for (const char* bad :
         {"rate", "=3", "volume=2", "rate=0", "rate=48k", "rate=-1", "bits=20", "ppu=0", "ppu=21",
          "input=15", "format-lock=1", "capture-boost=", "ppu=99999999999"}) {
        EXPECT_NE(KzCheckSetting(bad), "") << bad;
    }
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(KzRunSettings, ChangesShowInTheNextRunsRecordJobAndSettings) {
    ScratchDir dir;
    const std::string registry = dir / "registry.txt";
    const std::vector<std::string> common = {"--registry", registry, "--model", "Velloq_Sorrel",
                                             "--no-play"};
    std::vector<std::string> first = common;
    for (const char* change :
         {"ppu=5", "input=2", "rate=48000", "bits=24", "format-lock=on", "capture-boost=on"}) {
        first.insert(first.end(), {"--set", change});
    }
    first.push_back("--no-record");
    const kzrun_test::RunResult set = RunKzrun(first);
    ASSERT_EQ(set.exitCode, KZ_EXIT_OK) << set.err;
    EXPECT_TRUE(Has(set.report.settings.lines, "set ppu=5: done"));
    EXPECT_TRUE(Has(set.report.settings.lines, "set capture-boost=on: done"));

    // The next run's record job asks the locked format, takes the selected input, and records
    // the tone (half full scale) 18 dB louder: at full scale.
    std::vector<std::string> second = common;
    second.insert(second.end(), {"--tone-seconds", "0.2", "-o", dir / "r.wav"});
    const kzrun_test::RunResult run = RunKzrun(second);
    ASSERT_EQ(run.exitCode, KZ_EXIT_OK) << run.err;
    ASSERT_EQ(run.report.jobs.size(), 1u);
    const KzJobReport& record = run.report.jobs[0];
    EXPECT_EQ(record.pinRate, 48000u);
    EXPECT_EQ(record.pinBits, 24u);
    EXPECT_NE(record.engine.inputPath.find("input selection 2"), std::string::npos);
    ASSERT_FALSE(record.levels.empty());
    EXPECT_GT(record.levels[0].peakDbfs, -0.5);

    // And the settings read back after that restart, without a job.
    std::vector<std::string> third = common;
    third.push_back("--settings");
    const kzrun_test::RunResult read = RunKzrun(third);
    ASSERT_EQ(read.exitCode, KZ_EXIT_OK) << read.err;
    EXPECT_TRUE(read.report.jobs.empty());
    const std::vector<std::string>& lines = read.report.settings.lines;
    EXPECT_TRUE(Has(lines, "default format: 48000 Hz, 24-bit, lock on")) << read.out;
    EXPECT_TRUE(Has(lines, "buffer: 5 packets per transfer, 18.268 ms")) << read.out;
    EXPECT_TRUE(Has(lines, "selected input: 2")) << read.out;
    EXPECT_TRUE(Has(lines, "capture boost: on (+18 dB) (kept by kzrun)")) << read.out;
    EXPECT_NE(read.out.find("settings, as a 32-bit control program"), std::string::npos);
    EXPECT_EQ(read.out.find("requests, in the order"), std::string::npos);  // only the settings
}

TEST(KzRunSettings, ASettingTheDeviceDoesNotOfferFailsTheRun) {
    ScratchDir dir;
    // The Brenlow's control offers no configuration service: no input selection.
    const kzrun_test::RunResult run =
        RunKzrun({"--no-record", "--no-play", "--set", "input=3", "--settings"});
    EXPECT_EQ(run.exitCode, KZ_EXIT_FAILED);
    EXPECT_NE(run.err.find("set input=3: the device's control offers no configuration service"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(
        Has(run.report.settings.lines, "selected input: not offered by the device's control"));
    // A setting the runner does not know is refused before anything runs.
    EXPECT_EQ(RunKzrun({"--set", "volume=3"}).exitCode, KZ_EXIT_USAGE);
}

}  // namespace
