// Whole kzrun runs on the service road (--via services), as a control program:
// MIDI sent through the MIDI service reaches the device's MIDI OUT pipe and the
// device's MIDI comes back on the service's callbacks; the jobs' meters come
// through the meter service and follow the tone.
#include <gtest/gtest.h>

#include <string>

#include "tools/kzrun/exit_codes.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::RunKzrun;
using kzrun_test::ScratchDir;

TEST(KzRunServiceRoad, MidiGoesOutAndComesBackThroughTheMidiService) {
    const kzrun_test::RunResult run =
        RunKzrun({"--via", "services", "-m", "CatrixQe", "--midi-send-hex", "90 3C 40 80 3C 00",
                  "--midi-feed-hex", "92 3C 64"});
    ASSERT_EQ(run.exitCode, KZ_EXIT_OK) << run.err;
    ASSERT_TRUE(run.report.midi.has_value());
    const KzMidiResult& midi = *run.report.midi;
    EXPECT_TRUE(midi.viaService);
    EXPECT_EQ(midi.writeRequests, 2u);
    EXPECT_EQ(midi.toDevice, midi.sent);
    EXPECT_TRUE(midi.dropped.empty());
    // The unit hands its channel-2 input to programs as channel 1.
    ASSERT_EQ(midi.captured.size(), 1u);
    EXPECT_EQ(midi.captured[0], (KzMidiBytes{0x90, 0x3C, 0x64}));
    EXPECT_NE(run.out.find("through the MIDI service (1)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("to the MIDI service's callbacks (1 message)"), std::string::npos)
        << run.out;
}

TEST(KzRunServiceRoad, MetersComeThroughTheMeterServiceAndFollowTheTone) {
    ScratchDir dir;
    const kzrun_test::RunResult run =
        RunKzrun({"--via", "services", "-v", "--tone-seconds", "1.2", "-o", dir / "record.wav",
                  "-d", dir / "device.wav"},
                 [](KzRunOptions& options) { options.meters = true; });
    ASSERT_EQ(run.exitCode, KZ_EXIT_OK) << run.err;
    // The tone at half full scale: -6.0 dB, as the driver meters it.
    EXPECT_NE(run.err.find("meters record 1.0 s (tone engine, capture path): engine in L -6."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("meters play 1.0 s (device output): device out L -6."),
              std::string::npos)
        << run.err;
}

}  // namespace
