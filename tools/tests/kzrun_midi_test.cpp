// The runner's MIDI job on the simulated machine: a Standard MIDI File and
// raw bytes through the MIDI render pin to the device, bytes fed into the
// device's input and read from the capture pin, the identity reply; and the
// hex bytes, message splitting and descriptions it shows.
#include <gtest/gtest.h>
#include <smf.h>

#include <filesystem>
#include <string>

#include "kernel/driver/driver/kz_driver_entry.h"
#include "platform/io/process.h"
#include "shared/kz_device_ids.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/midi_file.h"
#include "tools/kzrun/midi_job.h"

namespace {

namespace fs = std::filesystem;

// One parse case: the text as typed and the bytes it must give, where nullopt means the parser has
// to refuse the text.
struct HexCase {
    const char* text;
    std::optional<KzMidiBytes> bytes;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class HexBytes : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexBytes, ParseAsTheUserWroteThem) {
    // Both sides are optionals, so a refused case passes only when KzParseHexBytes also returns
    // nullopt, and an accepted case only when every byte matches.
    EXPECT_EQ(GetParam().bytes, KzParseHexBytes(GetParam().text));
}

// Spaces, commas, colons, "0x" prefixes, no separator at all, and lowercase digits are all
// accepted. An odd count of digits ("903"), a byte split by a space ("9 0"), a non-hex digit and
// empty text are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexBytes,
    ::testing::Values(HexCase{"90 3C 40", KzMidiBytes{0x90, 0x3C, 0x40}},
                      HexCase{"903c40", KzMidiBytes{0x90, 0x3C, 0x40}},
                      HexCase{"0x90,0x3C, 0x40", KzMidiBytes{0x90, 0x3C, 0x40}},
                      HexCase{"F0:7E:F7", KzMidiBytes{0xF0, 0x7E, 0xF7}},
                      HexCase{"9 0", std::nullopt}, HexCase{"903", std::nullopt},
                      HexCase{"90 3G", std::nullopt}, HexCase{"", std::nullopt}),
    [](const ::testing::TestParamInfo<HexCase>& info) {
        // Cases are named by index because the texts hold spaces and punctuation that cannot
        // appear in a test name.
        return "Case" + std::to_string(info.index);
    });

// The stream splits as [90 3C 40], [F0 01 02 F7], [C3 05], [F1 21], then the stray F7 and the
// stray data byte 3C, each standing alone, which makes six messages.
TEST(MidiBytes, AStreamSplitsIntoMessagesThatReadAsMidi) {
    const std::vector<KzMidiBytes> messages = KzSplitMidiMessages(
        {0x90, 0x3C, 0x40, 0xF0, 0x01, 0x02, 0xF7, 0xC3, 0x05, 0xF1, 0x21, 0xF7, 0x3C});
    ASSERT_EQ(6u, messages.size());
    EXPECT_EQ(KzMidiBytes({0xF0, 0x01, 0x02, 0xF7}), messages[1]);
    EXPECT_EQ(KzMidiBytes({0xF7}), messages[4]);  // as the driver ends a system common message
    // The status's low nibble 0 reads as channel 1, and the data bytes 0x3C and 0x40 read as note
    // C4 and velocity 64.
    EXPECT_EQ("90 3C 40  Note On, channel 1, note C4, velocity 64",
              KzDescribeMidiMessage(messages[0]));
    // Low nibble 3 reads as channel 4.
    EXPECT_EQ("C3 05  Program Change, channel 4, controller 5", KzDescribeMidiMessage(messages[2]));
    // A lone byte that forms no message is shown as its hex alone, with no description.
    EXPECT_EQ("F7", KzDescribeMidiMessage(messages[4]));
    EXPECT_EQ("3C", KzDescribeMidiMessage(messages[5]));
}

// The driver on a simulated machine with one device started; the job runs
// as a 64-bit application.
class KzMidiJobTest : public ::testing::Test {
  protected:
    // The order matters: the service's Parameters key exists before the driver loads, the device
    // is plugged and started before the process is created, and the job's calls then come from
    // that 64-bit process.
    void Start(std::uint16_t productId) {
        machine_ = std::make_unique<KzMachine>(
            KzMachineSettings{.registryFile = "", .windows6OrLater = true, .clockSpeed = 10});
        machine_->Registry().CreateKey(KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) +
                                       u"\\Parameters");
        ASSERT_EQ(STATUS_SUCCESS, machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
        plugged_ = KzSimPlugIntoMachine(*machine_, usb_, KZ_DRIVER_SERVICE_NAME, productId);
        ASSERT_NE(nullptr, plugged_.node);
        ASSERT_EQ(STATUS_SUCCESS, machine_->StartDevice(plugged_.node));
        process_ = std::make_unique<KzProcessScope>(machine_->CreateProcess(u"app.exe", 64));
        target_ = {plugged_.node->functionalDevice, plugged_.device};
    }
    // Teardown runs in reverse: the process goes first, then the device is unplugged and the
    // driver unloaded with a clean report. Steps that Start never reached are skipped, and the
    // temporary file is removed last.
    void TearDown() override {
        process_.reset();
        if (plugged_.node != nullptr) {
            EXPECT_EQ(STATUS_SUCCESS, KzSimUnplugFromMachine(*machine_, usb_, plugged_, false));
        }
        if (machine_ != nullptr) {
            const KzUnloadReport report = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
            EXPECT_TRUE(report.Clean()) << report.Describe();
        }
        machine_.reset();
        if (!file_.empty()) {
            fs::remove(file_);
        }
    }
    // A two-track file: notes on track 1, a program change on track 2 between them.
    std::string WriteMidiFile() {
        // The name carries the run's random seed, and TearDown deletes the file.
        file_ = fs::temp_directory_path() /
                ("kzrun_midi_test_" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".mid");
        smf_t* smf = smf_new();
        smf_track_t* notes = smf_track_new();
        smf_track_t* program = smf_track_new();
        smf_add_track(smf, notes);
        smf_add_track(smf, program);
        // Times are given in seconds. The program change at 0.25 s on the second track falls
        // between the note on at 0 and the note off at 0.5 s, so playing in time order interleaves
        // the two tracks.
        smf_track_add_event_seconds(notes, smf_event_new_from_bytes(0x90, 0x3C, 0x40), 0.0);
        smf_track_add_event_seconds(notes, smf_event_new_from_bytes(0x80, 0x3C, 0x00), 0.5);
        // Program change has only two bytes, so -1 leaves out the third.
        smf_track_add_event_seconds(program, smf_event_new_from_bytes(0xC1, 0x05, -1), 0.25);
        EXPECT_EQ(0, smf_save(smf, file_.c_str()));
        smf_delete(smf);
        return file_.string();
    }

    std::unique_ptr<KzMachine> machine_;
    KzSimUsbBus usb_;
    KzSimUsbPlugged plugged_;
    std::unique_ptr<KzProcessScope> process_;
    KzJobDevice target_;
    fs::path file_;
};

TEST_F(KzMidiJobTest, AMidiFileReachesTheDeviceInTimeOrder) {
    Start(KZ_PID_W51_1);
    KzMidiJob job;
    job.sendFile = WriteMidiFile();
    std::vector<KzTimedMidiMessage> read;
    std::string error;
    // The reader merges both tracks by time, so the program change comes second.
    ASSERT_TRUE(KzReadMidiFile(job.sendFile, &read, &error)) << error;
    ASSERT_EQ(3u, read.size());
    EXPECT_DOUBLE_EQ(0.25, read[1].seconds);

    const KzMidiResult result = KzRunMidiJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    // Each of the three messages goes in a separate request.
    EXPECT_EQ(3u, result.sentSrbs);
    EXPECT_EQ(std::vector<KzMidiBytes>({{0x90, 0x3C, 0x40}, {0xC1, 0x05}, {0x80, 0x3C, 0x00}}),
              result.toDevice);
}

TEST_F(KzMidiJobTest, FedBytesComeBackFromTheCapturePin) {
    Start(KZ_PID_W51_1);
    KzMidiJob job;
    // The sysex bytes must come back as one message, and the messages on either side of it must
    // stay separate.
    job.feedBytes = {0x90, 0x3C, 0x40, 0xF0, 0x01, 0x02, 0x03, 0xF7, 0xB0, 0x07, 0x64};
    const KzMidiResult result = KzRunMidiJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(std::vector<KzMidiBytes>(
                  {{0x90, 0x3C, 0x40}, {0xF0, 0x01, 0x02, 0x03, 0xF7}, {0xB0, 0x07, 0x64}}),
              result.captured);
}

// Brenlow has no MIDI out pipe, so nothing reaches the device. The universal identity request
// still gets exactly one captured reply.
TEST_F(KzMidiJobTest, TheIdentityRequestIsAnsweredOnAModelWithoutMidiPipes) {
    Start(KZ_PID_BRENLOW);
    KzMidiJob job;
    job.sendBytes = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const KzMidiResult result = KzRunMidiJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.hasMidiOut);
    EXPECT_TRUE(result.toDevice.empty());
    ASSERT_EQ(1u, result.captured.size());
    EXPECT_NE(std::string::npos, KzDescribeMidiMessage(result.captured[0]).find("Identity Reply"));
}

// The job fails before it runs, and its error names the file.
TEST_F(KzMidiJobTest, AMissingFileIsReportedAndNothingRuns) {
    Start(KZ_PID_W51_1);
    KzMidiJob job;
    job.sendFile = (fs::temp_directory_path() / "kzrun_midi_test_missing.mid").string();
    const KzMidiResult result = KzRunMidiJob(job, target_);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.error.find("kzrun_midi_test_missing.mid"));
}

}  // namespace
