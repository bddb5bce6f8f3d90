// Whole kzrun runs through the ASIO driver (--via asio), as an ASIO host: the
// record and play jobs of a model with an ASIO build, the buffer size and
// latencies the driver reported beside the latency measured (the play job's
// must agree with the output latency the driver reported), the ASIO drivers
// --list-devices shows, and a model without an ASIO build refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/kzrun/exit_codes.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::RunKzrun;
using kzrun_test::ScratchDir;

TEST(KzRunAsioRoad, RecordAndPlayGoThroughTheAsioDriverWithItsBuffersAndLatencies) {
    ScratchDir dir;
    const kzrun_test::RunResult run =
        RunKzrun({"--via", "asio", "--tone-seconds", "0.5", "-o", dir / "record.wav", "-d",
                  dir / "device.wav", "--strict"});
    ASSERT_EQ(run.exitCode, KZ_EXIT_OK) << run.err;
    ASSERT_EQ(run.report.jobs.size(), 2u);
    for (const KzJobReport& job : run.report.jobs) {
        ASSERT_TRUE(job.asio.has_value()) << job.name;
        const KzAsioJobFacts& asio = *job.asio;
        EXPECT_EQ(asio.driver, "ASIO Brenlow");
        EXPECT_EQ(asio.rate, 44100.0);
        EXPECT_GE(asio.bufferFrames, asio.minFrames);
        EXPECT_LE(asio.bufferFrames, asio.maxFrames);
        EXPECT_GT(asio.inputLatency, 0);
        EXPECT_GT(asio.outputLatency, 0);
        EXPECT_EQ(asio.channels.size(), 2u);
        EXPECT_GT(asio.switches, 0u);
        EXPECT_EQ(job.frames, job.framesWanted) << job.name;
        ASSERT_EQ(job.levels.size(), 2u);
        // The tone at half full scale, whole through the host's buffers.
        EXPECT_NEAR(job.levels[0].peakDbfs, -5.86, 0.1) << job.name;
        ASSERT_TRUE(job.latencyMs.has_value()) << job.name;
    }
    const KzJobReport& record = run.report.jobs[0];
    EXPECT_EQ(record.asio->channels[0], "Send 1");
    // Played from the stream's first frame: the file's start lies where the driver's reported
    // output latency says.
    const KzJobReport& play = run.report.jobs[1];
    const double reportedMs = 1000.0 * play.asio->outputLatency / play.asio->rate;
    EXPECT_NEAR(*play.latencyMs, reportedMs, 1.0);
    EXPECT_NE(run.out.find("ASIO buffers: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("reported latencies: input "), std::string::npos) << run.out;
}

TEST(KzRunAsioRoad, ListDevicesShowsTheRegisteredAsioDriversAndAModelWithoutOneIsRefused) {
    ScratchDir dir;
    const kzrun_test::RunResult listed = RunKzrun({"--list-devices"});
    ASSERT_EQ(listed.exitCode, KZ_EXIT_OK) << listed.err;
    EXPECT_EQ(listed.report.asioDrivers.size(), 19u);
    EXPECT_NE(listed.out.find("ASIO Brenlow: class {"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("kzbwasio_x64.dll"), std::string::npos) << listed.out;

    const kzrun_test::RunResult refused =
        RunKzrun({"--via", "asio", "-m", "Sorrel", "--tone-seconds", "0.1", "-o",
                  dir / "record.wav", "-d", dir / "device.wav"});
    EXPECT_EQ(refused.exitCode, KZ_EXIT_USAGE);
    EXPECT_NE(refused.err.find("no ASIO driver is registered for the Sorrel"), std::string::npos)
        << refused.err;
}

}  // namespace
