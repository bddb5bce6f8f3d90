// Whole runs of kzrun in this process: the registry file that does not
// parse, outputs checked before anything is recorded, a format the model
// refuses and the conversion --rate makes, the plot, a leak, --strict against
// an injected late packet and an eight-input device at the pin's rate, Ctrl-C, the
// request list and the same run twice under load. Runs are short (a tenth of a second of tone).
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "platform/kernel/pool.h"
#include "platform/usb/usb_function.h"
#include "sim/usb/sim_usb_models.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/interrupt.h"
#include "tools/kzrun/plot.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::FileBytes;
using kzrun_test::RunKzrun;
using kzrun_test::ScratchDir;

// A short run into `dir`, without --strict: for the tests of what a
// lenient run reports.
std::vector<std::string> LenientArgs(const ScratchDir& dir, std::vector<std::string> more) {
    std::vector<std::string> args = {"--tone-seconds",   "0.1", "-o",
                                     dir / "record.wav", "-d",  dir / "device.wav"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs in tests are strict unless they are about leniency.
std::vector<std::string> Args(const ScratchDir& dir, std::vector<std::string> more) {
    more.push_back("--strict");
    return LenientArgs(dir, std::move(more));
}

// The registry file that does not parse (some other file given by mistake,
// or one with a bad line) is refused with its line before the machine
// starts, and left byte for byte as it was.
TEST(KzRun, RegistryFileThatDoesNotParseIsRefusedAndLeftAlone) {
    ScratchDir dir;
    const std::string file = dir / "registry.txt";
    const std::string text =
        "KzRegistry 1\nkey \"\\\\REGISTRY\\\\MACHINE\"\nvalue \"ppu\" 4 0200000\n";
    std::ofstream(file) << text;
    const kzrun_test::RunResult result = RunKzrun(Args(dir, {"--registry", file}));
    EXPECT_EQ(KZ_EXIT_FILE, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find("line 3")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("left as it is")) << result.err;
    EXPECT_EQ(text, FileBytes(file));
    EXPECT_TRUE(result.report.loadStatus.empty());
}

// A registry file that parses carries the driver's values across runs.
TEST(KzRun, RegistryFileKeepsTheDriversValuesBetweenRuns) {
    ScratchDir dir;
    const std::string file = dir / "registry.txt";
    const kzrun_test::RunResult first = RunKzrun(Args(dir, {"--registry", file, "--no-play"}));
    ASSERT_EQ(KZ_EXIT_OK, first.exitCode) << first.err;
    EXPECT_EQ("none stored", first.report.parametersBefore);
    const kzrun_test::RunResult second = RunKzrun(Args(dir, {"--registry", file, "--no-play"}));
    ASSERT_EQ(KZ_EXIT_OK, second.exitCode) << second.err;
    EXPECT_NE(std::string::npos, second.report.parametersBefore.find("SelectedInput=9"));
}

// What a folder holds, file by file (links by their targets), to show that a
// refused run wrote nothing: no file changed, none was made.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[name] = FileBytes(entry.path().string());
        } else {
            files[name] = "(folder)";
        }
    }
    return files;
}

// Every file a run reads or writes is checked before the machine starts, as the file system
// sees it: an output that cannot be written where asked (its folder missing: only the default
// out/ is made), and any file the run writes that is also another of its files, however it is
// spelled. Each is refused before anything is written; the folder is as it was.
struct FileCase {
    const char* name;
    std::vector<std::string>
        args;  // names without a leading - or / are made inside the scratch folder
    int exitCode;
    const char* message;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class KzRunFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(KzRunFileTest, IsRefusedBeforeAnythingIsWritten) {
    ScratchDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "a-folder");
    fs::create_directories(dir.path() / "sub");
    std::string error;
    ASSERT_TRUE(KzWriteWav(dir / "in.wav", kzrun_test::Sweep(44100, 0.05), &error)) << error;
    ASSERT_TRUE(KzWriteWav(dir / "kept.wav", kzrun_test::Sweep(44100, 0.02), &error)) << error;
    kzrun_test::WriteBytes(
        dir / "song.mid",
        kzrun_test::MidiFile(
            0, 96,
            {kzrun_test::Join({kzrun_test::Vlq(0), {0x90, 0x3C, 0x40}, kzrun_test::kEndOfTrack})}));
    std::ofstream(dir / "registry.txt") << "not yet a registry\n";
    fs::create_symlink("in.wav", dir.path() / "link-to-in.wav");
    fs::create_hard_link(dir.path() / "in.wav", dir.path() / "hard-link-to-in.wav");
    fs::create_symlink("new.wav", dir.path() / "link-to-new.wav");
    const std::map<std::string, std::string> before = Snapshot(dir.path());

    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        args.push_back(a[0] == '-' || a[0] == '/' ? a : dir / a);
    }
    auto given = [&](const char* option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    // Every output in the scratch folder: never the default out/ of the test's folder.
    for (const auto& [option, file] : {std::pair{"-o", "r.wav"}, std::pair{"-d", "d.wav"}}) {
        if (!given(option)) {
            args.insert(args.end(), {option, dir / file});
        }
    }
    if (!given("--tone-seconds")) {
        args.insert(args.end(), {"--tone-seconds", "0.1"});
    }
    const kzrun_test::RunResult result = RunKzrun(args);
    EXPECT_EQ(GetParam().exitCode, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find(GetParam().message)) << result.err;
    EXPECT_TRUE(result.report.loadStatus.empty());  // the machine did not start
    EXPECT_EQ(before, Snapshot(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, KzRunFileTest,
    ::testing::Values(
        FileCase{"RecordingIntoAFolder", {"-o", "a-folder"}, KZ_EXIT_FILE, "is a folder"},
        FileCase{"RecordingWhereTheFolderIsMissing",
                 {"-o", "no-folder/r.wav"},
                 KZ_EXIT_FILE,
                 "no-folder does not exist"},
        FileCase{"DeviceOutputUnderAFile", {"-d", "in.wav/d.wav"}, KZ_EXIT_FILE, "is not a folder"},
        FileCase{"PlotWhereTheFolderIsMissing",
                 {"--plot", "no-folder/p.png"},
                 KZ_EXIT_FILE,
                 "no-folder does not exist"},
        FileCase{"PlotWhereNoFolderCanBe",
                 {"--plot", "/proc/no-such-folder/p.png"},
                 KZ_EXIT_FILE,
                 "does not exist"},
        FileCase{"RegistryWhereTheFolderIsMissing",
                 {"--registry", "no-folder/registry.txt"},
                 KZ_EXIT_FILE,
                 "no-folder does not exist"},
        FileCase{"RecordingOverItsInput",
                 {"-i", "in.wav", "-o", "in.wav"},
                 KZ_EXIT_FILE,
                 "the recording would overwrite the record job's input"},
        FileCase{"RecordingOverItsInputSpelledAnotherWay",
                 {"-i", "in.wav", "-o", "sub/.././in.wav"},
                 KZ_EXIT_FILE,
                 "would overwrite the record job's input"},
        FileCase{"RecordingOverItsInputThroughALink",
                 {"-i", "in.wav", "-o", "link-to-in.wav"},
                 KZ_EXIT_FILE,
                 "would overwrite"},
        FileCase{"RecordingOverItsInputThroughAHardLink",
                 {"-i", "hard-link-to-in.wav", "-o", "in.wav"},
                 KZ_EXIT_FILE,
                 "would overwrite"},
        FileCase{"DeviceOutputOverTheFileToPlay",
                 {"--no-record", "-p", "kept.wav", "-d", "./kept.wav"},
                 KZ_EXIT_FILE,
                 "the device output would overwrite the file to play"},
        FileCase{"TwoOutputsInOneFile",
                 {"-o", "same.wav", "-d", "same.wav"},
                 KZ_EXIT_FILE,
                 "the recording and the device output would both go to"},
        FileCase{"TwoOutputsThroughALinkToAFileNotYetMade",
                 {"-o", "new.wav", "-d", "link-to-new.wav"},
                 KZ_EXIT_FILE,
                 "would both go to"},
        FileCase{"RegistryAsTheRecording",
                 {"--registry", "registry.txt", "-o", "registry.txt"},
                 KZ_EXIT_FILE,
                 "the recording and the registry file would both go to"},
        FileCase{"RegistryAsTheDeviceOutput",
                 {"--registry", "registry.txt", "-d", "registry.txt"},
                 KZ_EXIT_FILE,
                 "the device output and the registry file would both go to"},
        FileCase{"RegistryAsThePlot",
                 {"--registry", "registry.txt", "--plot", "registry.txt"},
                 KZ_EXIT_FILE,
                 "the registry file and the plot would both go to"},
        FileCase{"RecordingOverTheMidiFile",
                 {"--midi-send", "song.mid", "-o", "song.mid"},
                 KZ_EXIT_FILE,
                 "the recording would overwrite the MIDI file to send"},
        FileCase{"RegistryOverTheMidiFile",
                 {"--midi-feed", "song.mid", "--registry", "./song.mid"},
                 KZ_EXIT_FILE,
                 "the registry file would overwrite the MIDI file to feed"},
        FileCase{"PlotOverTheInput",
                 {"-i", "in.wav", "--plot", "in.wav"},
                 KZ_EXIT_FILE,
                 "the plot would overwrite the record job's input"},
        // Numbers that are not finite are usage errors, found before anything runs.
        FileCase{"ToneSecondsNotANumber",
                 {"--tone-seconds", "nan", "-o", "kept.wav"},
                 KZ_EXIT_USAGE,
                 "--tone-seconds"},
        FileCase{"ToneSecondsInfinite",
                 {"--tone-seconds", "inf", "-o", "kept.wav"},
                 KZ_EXIT_USAGE,
                 "--tone-seconds"},
        FileCase{"ClockSpeedNotANumber",
                 {"--real-time", "--clock-speed", "NaN", "-o", "kept.wav"},
                 KZ_EXIT_USAGE,
                 "--clock-speed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The runner makes the default out/ folder (and only that one) in the folder it was started
// from.
TEST(KzRun, OnlyTheDefaultOutputFolderIsMade) {
    ScratchDir dir;
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const kzrun_test::RunResult result = RunKzrun({"--tone-seconds", "0.1", "--strict"});
    std::filesystem::current_path(was);
    EXPECT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out" / "record.wav"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "out" / "device-output.wav"));
}

// --list-devices lists and exits: no job runs, no output is made, the summary is the list.
TEST(KzRun, ListDevicesListsAndRunsNoJob) {
    ScratchDir dir;
    const kzrun_test::RunResult result =
        RunKzrun({"--list-devices", "-m", "CatrixQe Live", "-o", dir / "r.wav"});
    EXPECT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    EXPECT_TRUE(result.report.jobs.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "r.wav"));
    EXPECT_EQ(0u, result.out.rfind("devices as a 32-bit control program sees them:\n", 0))
        << result.out;
    EXPECT_NE(std::string::npos, result.out.find("devices as a 64-bit control program sees them:"));
    EXPECT_NE(std::string::npos, result.out.find("Kezmar CatrixQe Live: product id 0x4004"));
    EXPECT_EQ(std::string::npos, result.out.find("record:"));
    EXPECT_EQ(std::string::npos, result.out.find("requests"));
}

// A file at a rate the model does not take is refused with the rates it
// takes; with --rate the runner converts it (band-limited) and says so.
TEST(KzRun, FileAtARateTheModelRefusesNeedsRateAndIsThenConverted) {
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(KzWriteWav(dir / "low.wav", kzrun_test::Sweep(22050, 0.2), &error)) << error;
    const kzrun_test::RunResult refused = RunKzrun(Args(dir, {"-i", dir / "low.wav", "--no-play"}));
    EXPECT_EQ(KZ_EXIT_USAGE, refused.exitCode);
    EXPECT_NE(std::string::npos, refused.err.find("22050 Hz")) << refused.err;
    EXPECT_NE(std::string::npos, refused.err.find("44100 or 48000 Hz")) << refused.err;

    const kzrun_test::RunResult converted =
        RunKzrun(Args(dir, {"-i", dir / "low.wav", "-r", "44100", "--no-play"}));
    ASSERT_EQ(KZ_EXIT_OK, converted.exitCode) << converted.err;
    ASSERT_EQ(1u, converted.report.jobs.size());
    const KzJobReport& job = converted.report.jobs[0];
    EXPECT_EQ(8820u, job.frames);  // 0.2 s at the pin's 44100 Hz
    ASSERT_FALSE(job.conversions.empty());
    EXPECT_NE(std::string::npos, job.conversions[0].find("resampled the input from 22050 Hz"));
}

// Dropped or late audio is reported with its time; under --strict it fails
// the run. The fault: the device's first isochronous IN packets miss their
// frames.
TEST(KzRun, StrictFailsOnAnInjectedLatePacketAndSaysWhen) {
    ScratchDir dir;
    const std::uint8_t inEndpoint = KZ_SIM_EP_ISO_IN_A;  // the Brenlow's pipe layout 0
    auto missPackets = [inEndpoint](KzRunOptions& options) {
        options.onPlugged = [inEndpoint](KzSimUsbDevice& device) {
            device.MissNextIsochPackets(inEndpoint, 2);
        };
    };
    const kzrun_test::RunResult lenient = RunKzrun(LenientArgs(dir, {"--no-play"}), missPackets);
    EXPECT_EQ(KZ_EXIT_OK, lenient.exitCode) << lenient.err;
    ASSERT_EQ(1u, lenient.report.jobs.size());
    EXPECT_EQ(2u, lenient.report.jobs[0].counters.inPacketErrors);
    EXPECT_NE(std::string::npos, lenient.out.find("isochronous IN packets failed or missed"));

    const kzrun_test::RunResult strict = RunKzrun(Args(dir, {"--no-play"}), missPackets);
    EXPECT_EQ(KZ_EXIT_CHECKS, strict.exitCode);
    ASSERT_EQ(1u, strict.report.failures.size()) << strict.err;
    const KzRunEvent& failure = strict.report.failures[0];
    EXPECT_EQ("dropped audio", failure.kind);
    EXPECT_GT(failure.seconds, 0.0);
    EXPECT_LT(failure.seconds, strict.report.jobs[0].seconds + 0.001);
    EXPECT_NE(std::string::npos, strict.err.find("check failed: dropped audio at 0."))
        << strict.err;

    // A real-time clock faster than the wall clock that loses audio means the
    // stack did not keep up: that fails the run without --strict too.
    const kzrun_test::RunResult fast =
        RunKzrun(LenientArgs(dir, {"--no-play", "--real-time", "--clock-speed", "2"}), missPackets);
    EXPECT_EQ(KZ_EXIT_CHECKS, fast.exitCode);
    EXPECT_NE(std::string::npos, fast.err.find("did not keep up")) << fast.err;
}

// --plot draws the recording of the 440 Hz test tone: its level trace sits
// at the tone's RMS, and its spectrum peaks where 440 Hz falls on the
// logarithmic axis (20 Hz to the recording's Nyquist frequency). Positions
// come from the page layout: panels 910 px wide from x 70, each 250 px high
// for -120..0 dB, the level panel from y 60, the spectrum panel from y 410.
TEST(KzRun, PlotDrawsTheTonesLevelAndSpectrumWhereTheyBelong) {
    ScratchDir dir;
    const std::string png = dir / "plot.png";
    const kzrun_test::RunResult result =
        RunKzrun({"--tone-seconds", "0.5", "-o", dir / "record.wav", "--no-play", "--plot", png,
                  "--strict"});
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    ASSERT_EQ(1u, result.report.jobs.size());
    ASSERT_FALSE(result.report.jobs[0].levels.empty());
    const double rmsDbfs = result.report.jobs[0].levels[0].rmsDbfs;

    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(image));
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    // The recording's colour (a blue) against white, grey grid and black text.
    auto blue = [&](int x, int y) {
        const std::uint32_t pixel =
            *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        const int r = (pixel >> 16) & 0xff;
        const int b = pixel & 0xff;
        return b - r > 60;
    };
    auto topBlue = [&](int x, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            if (blue(x, y)) {
                return y;
            }
        }
        return -1;
    };
    EXPECT_EQ(1000, width);
    EXPECT_EQ(720, height);

    const double levelY = 60 + 250 - (rmsDbfs + 120) / 120 * 250;
    EXPECT_NEAR(levelY, topBlue(70 + 910 / 2, 60, 310), 3.0) << "RMS " << rmsDbfs << " dBFS";

    int peakX = -1;
    int peakY = 660;
    for (int x = 71; x < 70 + 910; ++x) {
        const int y = topBlue(x, 410, 660);
        if (y >= 0 && y < peakY) {
            peakY = y;
            peakX = x;
        }
    }
    const double expectedX = 70 + 910 * std::log10(440.0 / 20.0) / std::log10(22050.0 / 20.0);
    EXPECT_NEAR(expectedX, peakX, 6.0);
    cairo_surface_destroy(image);
    KzPlotReleaseFonts();
}

// Whatever the driver leaves behind at its unload fails the run, strict or
// not, at the unload's time. The fixture: a pool block allocated while the
// driver is loaded and freed only after the run.
TEST(KzRun, LeakFailsTheRunAtTheUnload) {
    ScratchDir dir;
    PVOID block = nullptr;
    const kzrun_test::RunResult result =
        RunKzrun(Args(dir, {"--no-play"}), [&block](KzRunOptions& options) {
            options.onPlugged = [&block](KzSimUsbDevice&) {
                block = ExAllocatePoolWithTag(NonPagedPool, 24, KzPoolTag("Leak"));
            };
        });
    ASSERT_NE(nullptr, block);
    ExFreePoolWithTag(block, KzPoolTag("Leak"));
    EXPECT_EQ(KZ_EXIT_CHECKS, result.exitCode);
    ASSERT_EQ(1u, result.report.failures.size()) << result.err;
    const KzRunEvent& leak = result.report.failures[0];
    EXPECT_EQ("leak", leak.kind);
    EXPECT_NE(std::string::npos, leak.text.find("'Leak', 24 bytes")) << leak.text;
    ASSERT_EQ(1u, result.report.jobs.size());
    EXPECT_GE(leak.seconds, result.report.jobs[0].seconds);  // after the job, not at 0
    EXPECT_NE(std::string::npos, result.err.find("check failed: leak at ")) << result.err;
}

// The eight-input models stream at the rate the driver tells the device: the model control
// sets the unit's rate with a device message when the pin's format reaches the streaming
// engine, so --strict finds no rate mismatch at 96000 Hz.
TEST(KzRun, StrictFindsTheEightInputDeviceAtThePinsRate) {
    ScratchDir dir;
    const kzrun_test::RunResult result =
        RunKzrun(Args(dir, {"-m", "Velloq Tawny", "-r", "96000", "--no-play"}));
    EXPECT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    EXPECT_TRUE(result.report.failures.empty()) << result.err;
    EXPECT_EQ(std::string::npos, result.err.find("rate mismatch")) << result.err;
}

// A unit that keeps its own rate: the pin runs at 96000 Hz while the device streams 44100 Hz.
// Without --strict that is reported; with it the run fails and says which pin.
TEST(KzRun, StrictFailsOnADeviceThatKeepsAnotherRateThanThePin) {
    ScratchDir dir;
    auto keepRate = [](KzRunOptions& options) {
        options.onPlugged = [](KzSimUsbDevice& device) { device.IgnoreRateMessages(); };
    };
    const std::vector<std::string> args = {"-m", "Velloq Tawny", "-r", "96000", "--no-play"};
    const kzrun_test::RunResult lenient = RunKzrun(LenientArgs(dir, args), keepRate);
    EXPECT_EQ(KZ_EXIT_OK, lenient.exitCode) << lenient.err;

    const kzrun_test::RunResult strict = RunKzrun(Args(dir, args), keepRate);
    EXPECT_EQ(KZ_EXIT_CHECKS, strict.exitCode);
    ASSERT_FALSE(strict.report.failures.empty()) << strict.err;
    EXPECT_EQ("rate mismatch", strict.report.failures[0].kind);
    EXPECT_NE(std::string::npos,
              strict.err.find("pin runs at 96000 Hz but the device streams 44100 Hz"))
        << strict.err;
}

// Ctrl-C: the job stops taking new data, finishes its pin and closes a valid
// WAV file with what came so far; the run exits 130.
TEST(KzRun, InterruptFinishesTheRecordingSoFar) {
    ScratchDir dir;
    KzClearInterrupt();
    const kzrun_test::RunResult result = RunKzrun(
        {"--tone-seconds", "5", "-o", dir / "record.wav", "-d", dir / "device.wav", "--strict"},
        [](KzRunOptions& options) {
            options.onPlugged = [](KzSimUsbDevice&) { KzRequestInterrupt(); };
        });
    KzClearInterrupt();
    EXPECT_EQ(KZ_EXIT_INTERRUPTED, result.exitCode);
    ASSERT_EQ(1u, result.report.jobs.size());  // the play job did not start
    const KzJobReport& job = result.report.jobs[0];
    EXPECT_TRUE(job.interrupted);
    EXPECT_LT(job.frames, job.framesWanted);
    KzWavAudio recorded;
    std::string error;
    ASSERT_TRUE(KzReadWav(dir / "record.wav", &recorded, nullptr, &error)) << error;
    EXPECT_EQ(job.frames, recorded.Frames());
}

// The summary lists the requests in the order they happened, by name: the
// SRBs of start-up, the USB requests the start made, the stream's SRBs.
TEST(KzRun, RequestListNamesEveryRequestInOrder) {
    ScratchDir dir;
    const kzrun_test::RunResult result = RunKzrun(Args(dir, {"--no-play", "--json"}));
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    std::vector<std::string> names;
    for (const KzRequestLine& line : result.report.requests) {
        names.push_back(line.name);
    }
    const std::vector<std::string> expected = {
        "SRB_INITIALIZE_DEVICE",
        "GET_DESCRIPTOR(device), 18 bytes",
        "SET_CONFIGURATION(1)",
        "KZ_VREQ_CONTROL(0x02 LEDs, 2)",
        "SET_FEATURE(remote wake-up)",
        "SRB_GET_STREAM_INFO",
        "SRB_INITIALIZATION_COMPLETE",
        "SRB_OPEN_STREAM (stream 7)",
        "SRB_SET_STREAM_STATE(KSSTATE_RUN) (stream 7)",
        "SRB_READ_DATA (stream 7)",
        "SRB_CLOSE_STREAM (stream 7)",
        "SRB_UNINITIALIZE_DEVICE",
    };
    auto at = names.begin();
    for (const std::string& name : expected) {
        at = std::find(at, names.end(), name);
        ASSERT_NE(names.end(), at) << name << " missing or out of order";
    }
    EXPECT_NE(names.end(), std::find_if(names.begin(), names.end(), [](const std::string& n) {
                  return n.rfind("GET_DESCRIPTOR(configuration)", 0) == 0;
              }));
    EXPECT_NE(std::string::npos, result.report.isochronous.find("IN packets"));
    // --json: the same facts for scripts.
    EXPECT_EQ('{', result.out.front());
    EXPECT_NE(std::string::npos, result.out.find("\"name\": \"SRB_OPEN_STREAM (stream 7)\""));
    EXPECT_NE(std::string::npos, result.out.find("\"exitCode\": 0"));
}

// The MIDI job in a whole run: alone, it reports what the capture pin
// delivered, in the text summary and in --json.
TEST(KzRun, MidiJobAloneIsInTheSummary) {
    ScratchDir dir;
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"-m", "W51_1", "--midi-feed-hex", "B0 07 64", "--strict"};
        if (json) {
            args.push_back("--json");
        }
        const kzrun_test::RunResult result = RunKzrun(args);
        ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
        EXPECT_TRUE(result.report.jobs.empty());  // no record or play job
        ASSERT_TRUE(result.report.midi.has_value());
        EXPECT_EQ(std::vector<KzMidiBytes>({{0xB0, 0x07, 0x64}}), result.report.midi->captured);
        EXPECT_NE(std::string::npos,
                  result.out.find(json ? "\"captured\": [\n      \"B0 07 64  Control Change"
                                       : "from the capture pin (1 message):"))
            << result.out;
    }
}

// Controller events of a keyboard model go through the driver's control map: the keys reach the
// capture pin as notes of the middle octave, in order; a model without controls says so.
TEST(KzRun, ControlEventsShowTheControlMapsOutput) {
    ScratchDir dir;
    const kzrun_test::RunResult result = RunKzrun(
        {"-m", "Ochre", "--controls", "key-down:0:100, key-down:13:90 key-up:0 key-up:13:5"});
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    ASSERT_TRUE(result.report.midi.has_value());
    EXPECT_EQ(4u, result.report.midi->controlEvents);
    const std::vector<KzMidiBytes>& captured = result.report.midi->captured;
    ASSERT_EQ(4u, captured.size()) << result.out;
    const std::uint8_t expected[4][2] = {{0x90, 48}, {0x90, 61}, {0x80, 48}, {0x80, 61}};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(3u, captured[i].size()) << i;
        EXPECT_EQ(expected[i][0], captured[i][0]) << i;
        EXPECT_EQ(expected[i][1], captured[i][1]) << i;
    }
    EXPECT_NE(std::string::npos, result.out.find("4 controller events reported by the device"))
        << result.out;

    const kzrun_test::RunResult none = RunKzrun({"-m", "W51_1", "--controls", "pedal:700"});
    EXPECT_NE(std::string::npos, none.out.find("reports no controller events")) << none.out;
}

// A damaged MIDI file never aborts the run: sent or fed, it is refused with its cause before
// anything is written (here the recording, asked for too, is not made).
TEST(KzRun, DamagedMidiFilesAreRefusedWithTheirCause) {
    ScratchDir dir;
    using kzrun_test::Join;
    using kzrun_test::Vlq;
    const std::vector<std::uint8_t> whole = kzrun_test::MidiFile(
        0, 96,
        {Join({Vlq(0), {0x90, 0x3C, 0x40}, Vlq(96), {0x80, 0x3C, 0x00}, kzrun_test::kEndOfTrack})});
    const std::vector<std::uint8_t> noEnd =
        kzrun_test::MidiFile(0, 96, {Join({Vlq(0), {0x90, 0x3C, 0x40}})});
    const std::pair<std::vector<std::uint8_t>, const char*> files[] = {
        {std::vector<std::uint8_t>(whole.begin(), whole.end() - 3), "it is cut short"},
        {std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20),
         "ends inside the chunk header"},
        {noEnd, "no end-of-track event"},
        {{'M', 'T', 'h', 'd'}, "does not begin with an MThd"},
    };
    for (const char* option : {"--midi-send", "--midi-feed"}) {
        for (const auto& [bytes, cause] : files) {
            const std::string file = dir / "bad.mid";
            kzrun_test::WriteBytes(file, bytes);
            const kzrun_test::RunResult result =
                RunKzrun({"-m", "W51_1", option, file, "-o", dir / "r.wav", "--no-play",
                          "--tone-seconds", "0.1"});
            EXPECT_EQ(KZ_EXIT_FILE, result.exitCode) << option << " " << cause;
            EXPECT_NE(std::string::npos, result.err.find("cannot play " + file)) << result.err;
            EXPECT_NE(std::string::npos, result.err.find(cause)) << result.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "r.wav"));
        }
    }
}

// A model without MIDI pins answers any MIDI job alike: one message, exit 2, before any job
// runs (the recording asked for too is not made).
TEST(KzRun, ModelsWithoutMidiPinsAnswerEveryMidiJobAlike) {
    ScratchDir dir;
    kzrun_test::WriteBytes(
        dir / "song.mid",
        kzrun_test::MidiFile(
            0, 96,
            {kzrun_test::Join({kzrun_test::Vlq(0), {0x90, 0x3C, 0x40}, kzrun_test::kEndOfTrack})}));
    const std::vector<std::vector<std::string>> jobs = {{"--midi-send-hex", "90 3C 40"},
                                                        {"--midi-feed-hex", "B0 07 64"},
                                                        {"--controls", "pedal:700"},
                                                        {"--midi-send", dir / "song.mid"}};
    for (const char* model : {"Catrix Z5", "Catrix Z5 Live", "Catrix Z5 Pro", "Catrix Jalo5"}) {
        for (const std::vector<std::string>& job : jobs) {
            std::vector<std::string> args = {"-m", model, "-o", dir / "r.wav", "--no-play"};
            args.insert(args.end(), job.begin(), job.end());
            const kzrun_test::RunResult result = RunKzrun(args);
            EXPECT_EQ(KZ_EXIT_USAGE, result.exitCode) << model << " " << job[0];
            EXPECT_EQ("kzrun: midi: the " + std::string(model) +
                          " has no MIDI pins: a MIDI job cannot run on it\n",
                      result.err);
            EXPECT_TRUE(result.report.jobs.empty());
            EXPECT_FALSE(std::filesystem::exists(dir / "r.wav"));
        }
    }
}

// The MIDI summary is decoded by the runner and counts messages: what the driver passed to the
// MIDI OUT pipe (a CatrixQe's port moves channel messages to channel 1), and what it dropped by
// design (channel pressure, real-time bytes), named.
TEST(KzRun, MidiSummaryNamesWhatTheDriverDropped) {
    const kzrun_test::RunResult result = RunKzrun(
        {"-m", "CatrixQe", "--midi-send-hex", "90 3C 40 E0 00 50 C1 05 D0 20 F8 80 3C 00"});
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    ASSERT_TRUE(result.report.midi.has_value());
    const KzMidiResult& midi = *result.report.midi;
    EXPECT_EQ(6u, midi.sent.size());
    EXPECT_EQ(1u, midi.writeRequests);
    EXPECT_EQ(std::vector<KzMidiBytes>(
                  {{0x90, 0x3C, 0x40}, {0xE0, 0x00, 0x50}, {0xC0, 0x05}, {0x80, 0x3C, 0x00}}),
              midi.toDevice);
    EXPECT_EQ(std::vector<KzMidiBytes>({{0xD0, 0x20}, {0xF8}}), midi.dropped);
    for (const char* line :
         {"midi: sent 6 messages in 1 write request through the MIDI render pin",
          "to the device's MIDI OUT pipe (4 messages):",
          "E0 00 50  Pitch Wheel, channel 1, value 10240",
          "C0 05  Program Change, channel 1, program 5",
          "dropped by the driver, not passed to the device (2 messages):",
          "D0 20  Channel Pressure, channel 1, pressure 32", "F8  Timing Clock (real-time)"}) {
        EXPECT_NE(std::string::npos, result.out.find(line)) << line << "\n" << result.out;
    }
}

// On a Tawny the pipe that takes the driver's MIDI carries its device messages too: the summary
// keeps the note sent apart from them and shows no device-message bytes as MIDI.
TEST(KzRun, MidiOnATawnyKeepsTheNoteApartFromDeviceMessages) {
    const kzrun_test::RunResult result = RunKzrun({"-m", "Tawny", "--midi-send-hex", "90 3C 40"});
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    ASSERT_TRUE(result.report.midi.has_value());
    const KzMidiResult& midi = *result.report.midi;
    EXPECT_TRUE(midi.hasMidiOut);
    EXPECT_EQ(std::vector<KzMidiBytes>({{0x90, 0x3C, 0x40}}), midi.sent);
    for (const KzMidiBytes& message : midi.toDevice) {
        EXPECT_GE(message[0], 0x80) << KzDescribeMidiMessage(message);  // whole MIDI messages only
    }
    EXPECT_NE(std::string::npos, result.out.find("sent (1 message):\n    90 3C 40  Note On"))
        << result.out;
}

// The meters say what they measure: while recording the tone engine's stages (the tone at half
// full scale), while playing the device's output (a file on the left channel only: the right
// reads -inf). Off a terminal they come only when asked for (main: --verbose).
TEST(KzRun, MetersNameWhatTheyMeasure) {
    ScratchDir dir;
    KzWavAudio left = kzrun_test::Sine(44100, 1.3, 440.0, 0.5);
    KzWavAudio stereo{44100, 2, KzWavEncoding::Float32, {}};
    for (const float v : left.samples) {
        stereo.samples.insert(stereo.samples.end(), {v, 0.0f});
    }
    std::string error;
    ASSERT_TRUE(KzWriteWav(dir / "left.wav", stereo, &error)) << error;
    const kzrun_test::RunResult result =
        RunKzrun({"--tone-seconds", "1.3", "-o", dir / "r.wav", "-p", dir / "left.wav", "-d",
                  dir / "d.wav", "-r", "44100"},
                 [](KzRunOptions& options) { options.meters = true; });
    ASSERT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
    auto level = [&](const std::string& head) {
        const std::size_t at = result.err.find(head);
        return at == std::string::npos ? 0.0 : std::stod(result.err.substr(at + head.size()));
    };
    EXPECT_NE(std::string::npos,
              result.err.find("meters record 1.0 s (tone engine, capture path): "))
        << result.err;
    EXPECT_NEAR(-6.0, level("engine in L "), 0.5) << result.err;
    EXPECT_NEAR(-6.0, level("engine out R "), 0.5) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("meters play 1.0 s (device output): "))
        << result.err;
    EXPECT_NEAR(-6.0, level("device out L "), 0.5) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("device out R -inf dB (peak -inf)")) << result.err;

    KzRunOptions options;
    for (const auto& [terminal, verbosity, json, progress, meters] :
         {std::tuple{true, KzVerbosity::Normal, false, true, true},
          std::tuple{false, KzVerbosity::Normal, false, false, false},
          std::tuple{false, KzVerbosity::Verbose, false, false, true},
          std::tuple{true, KzVerbosity::Quiet, false, false, false},
          std::tuple{true, KzVerbosity::Normal, true, false, false}}) {
        options.verbosity = verbosity;
        options.json = json;
        KzChooseLiveOutput(&options, terminal);
        EXPECT_EQ(progress, options.progress);
        EXPECT_EQ(meters, options.meters);
    }
}

// Virtual time: two runs of the same job while every core of the host is kept
// busy write the same bytes and the same summary (times, latencies, levels
// and requests included).
TEST(KzRun, SameJobUnderHeavyLoadGivesIdenticalFilesAndSummaries) {
    ScratchDir dir;
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&stop] {
            volatile double x = 1.0;
            while (!stop.load()) {
                x = x * 1.0000001 + 1e-9;
            }
        });
    }
    // The same paths both times: the second run writes over the first's files.
    std::string files[2];
    std::string summaries[2];
    for (int run = 0; run < 2; ++run) {
        const kzrun_test::RunResult result = RunKzrun({"--tone-seconds", "1", "-o", dir / "r.wav",
                                                       "-d", dir / "d.wav", "--json", "--strict"});
        EXPECT_EQ(KZ_EXIT_OK, result.exitCode) << result.err;
        files[run] = FileBytes(dir / "r.wav") + FileBytes(dir / "d.wav");
        summaries[run] = result.out;
    }
    stop.store(true);
    for (std::thread& t : load) {
        t.join();
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(summaries[0], summaries[1]);
}

}  // namespace
