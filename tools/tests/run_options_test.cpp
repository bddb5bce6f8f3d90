// The runner's command line: what each option sets, the table of refused
// command lines with their exit status and message, and the formats
// --list-models reports against the model rows (rates, bits, channels,
// fixed-rate notes).
#include "tools/kzrun/run_options.h"

#include <gtest/gtest.h>

#include "shared/kz_device_ids.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/model_formats.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::RunKzrun;

// One command line mixes short, long and equals forms; a single --rate=48000 must land in both the
// record and the play options, so one rate option serves both jobs.
TEST(KzRunOptions, LongShortAndEqualsFormsSetTheOptions) {
    KzRunOptions options;
    // Temporary files stand in for standard output and error, so the parser's error text can be
    // read back if the first check fails.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const char* argv[] = {"kzrun",        "-m",          "velloq_ROAN",
                          "--rate=48000", "-b",          "24",
                          "-i",           "in.wav",      "--record=r.wav",
                          "-d",           "d.wav",       "--no-play",
                          "--strict",     "--json",      "-q",
                          "--windows=5",  "--real-time", "--clock-speed",
                          "2.5",          "--plot",      "p.png"};
    // The count passed includes argv[0], so all 21 entries reach the parser, just as the runtime
    // would hand them over.
    const KzParseOutcome parsed =
        KzParseRunOptions(static_cast<int>(std::size(argv)), argv, &options, out, err);
    EXPECT_TRUE(parsed.run) << kzrun_test::ReadAll(err);
    // The model is written here with an underscore and mixed case, and must still resolve to the
    // ROAN product id.
    EXPECT_EQ(KZ_PID_VELLOQ_ROAN, options.productId);
    EXPECT_EQ(48000u, options.record.rate);
    EXPECT_EQ(48000u, options.play.rate);
    EXPECT_EQ(24u, options.record.bits);
    EXPECT_EQ("in.wav", options.record.inputPath);
    EXPECT_EQ("r.wav", options.record.outputPath);
    EXPECT_EQ("d.wav", options.play.deviceOutputPath);
    // --no-play turns off the play job while recording stays set up by -i and --record.
    EXPECT_FALSE(options.play.enabled);
    EXPECT_TRUE(options.strict);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(KzVerbosity::Quiet, options.verbosity);
    // --windows=5 is an accepted version and leaves windows6OrLater false; the refused table shows
    // that 7 is not accepted.
    EXPECT_FALSE(options.settings.windows6OrLater);
    EXPECT_TRUE(options.settings.realTime);
    // Exact equality works here because 2.5 is exactly representable as a double.
    EXPECT_EQ(2.5, options.settings.clockSpeed);
    EXPECT_EQ("p.png", options.plotPath);
    std::fclose(out);
    std::fclose(err);
}

// A MIDI option alone runs the MIDI job instead of record and play; with a
// file of theirs, the audio jobs run too.
TEST(KzRunOptions, MidiAloneRunsInsteadOfTheAudioJobs) {
    // audio is whether the record and play jobs are expected to stay enabled beside the MIDI job.
    struct Case {
        std::vector<const char*> args;
        bool audio;
    };
    // Only the third line, which also names an output file with -o, is expected to keep the audio
    // jobs running.
    for (const Case& c : {Case{{"kzrun", "--midi-send-hex=90 3C 40"}, false},
                          Case{{"kzrun", "--controls", "knob:1:512"}, false},
                          Case{{"kzrun", "--midi-feed-hex", "B0 07 64", "-o", "r.wav"}, true}}) {
        KzRunOptions options;
        // One scratch file takes both output streams; nothing in it is checked, and it is closed
        // right after parsing.
        std::FILE* sink = std::tmpfile();
        const KzParseOutcome parsed =
            KzParseRunOptions(static_cast<int>(c.args.size()), c.args.data(), &options, sink, sink);
        std::fclose(sink);
        // Failures are labelled by args[1], the MIDI option of each case.
        EXPECT_TRUE(parsed.run) << c.args[1];
        EXPECT_TRUE(options.midi.Enabled()) << c.args[1];
        EXPECT_EQ(c.audio, options.record.enabled) << c.args[1];
        EXPECT_EQ(c.audio, options.play.enabled) << c.args[1];
    }
}

// One refused command line: the exit status it must give and a piece of the message that must
// appear on standard error.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    // In the table below, bad options give KZ_EXIT_USAGE, while an input or MIDI file that cannot
    // be found gives KZ_EXIT_FILE.
    int exitCode;
    const char* message;  // part of what goes to standard error
};

// Lets googletest print the case's name instead of a dump of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class KzRunRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Each refused line is run as a whole process rather than through the parser alone, so the exit
// status and the standard error text are the ones a user would see.
TEST_P(KzRunRefusedTest, ExitsWithItsStatusAndSaysWhy) {
    const RefusedCase& c = GetParam();
    const kzrun_test::RunResult result = RunKzrun(c.args);
    EXPECT_EQ(c.exitCode, result.exitCode);
    EXPECT_NE(std::string::npos, result.err.find(c.message)) << result.err;
    // rfind from position 0 returns 0 only when the error text begins with the "kzrun: " prefix.
    EXPECT_EQ(0u, result.err.rfind("kzrun: ", 0)) << result.err;
    // An empty load status shows the refusal came before the simulated machine was started.
    EXPECT_TRUE(result.report.loadStatus.empty());  // refused before the machine started
}

// Each numeric option also refuses nan, inf, overflowing values such as 1e999 and hex floats, so
// only finite decimal numbers get through. The last argument names each test after its case's name
// field.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, KzRunRefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownOption", {"--frobnicate"}, KZ_EXIT_USAGE, "--frobnicate"},
        RefusedCase{"MissingValue", {"--rate"}, KZ_EXIT_USAGE, "--rate"},
        RefusedCase{"RateNotANumber", {"--rate=fast"}, KZ_EXIT_USAGE, "whole number of Hz"},
        RefusedCase{"BitsNotOffered", {"-b", "20"}, KZ_EXIT_USAGE, "--bits"},
        RefusedCase{"UnknownModel", {"-m", "Zither"}, KZ_EXIT_USAGE, "unknown model 'Zither'"},
        RefusedCase{"UnknownControlEvent",
                    {"--controls", "key-down:1:2 slider:3"},
                    KZ_EXIT_USAGE,
                    "unknown control event \"slider\""},
        RefusedCase{"KeyPastTheKeyboard",
                    {"--controls", "key-down:37:100"},
                    KZ_EXIT_USAGE,
                    "the key must be 0-36"},
        RefusedCase{"KnobNumberZero", {"--controls", "knob:0:5"}, KZ_EXIT_USAGE, "must be 1-4"},
        RefusedCase{"AnalogValuePastTenBits",
                    {"--controls", "pedal:1024"},
                    KZ_EXIT_USAGE,
                    "the value must be 0-1023"},
        RefusedCase{"KeyDownWithoutVelocity",
                    {"--controls", "key-down:3"},
                    KZ_EXIT_USAGE,
                    "takes a key and a velocity"},
        RefusedCase{"RateTheModelRefuses",
                    {"-m", "Brenlow", "-r", "96000"},
                    KZ_EXIT_USAGE,
                    "takes 44100 or 48000 Hz at 16 or 24 bits, 2 channels"},
        RefusedCase{"RateBelowTheFixedRateRange",
                    {"-m", "CatrixQe", "-r", "32000"},
                    KZ_EXIT_USAGE,
                    "takes any rate from 44100 to 48000 Hz"},
        RefusedCase{"ClockTooFastToKeepUp",
                    {"--real-time", "--clock-speed", "300"},
                    KZ_EXIT_USAGE,
                    "at most 50"},
        RefusedCase{
            "ClockStopped", {"--real-time", "--clock-speed", "0"}, KZ_EXIT_USAGE, "above 0"},
        RefusedCase{"ClockSpeedWithoutRealTime",
                    {"--clock-speed", "2"},
                    KZ_EXIT_USAGE,
                    "requires --real-time"},
        RefusedCase{"QuietAndVerbose", {"-q", "-v"}, KZ_EXIT_USAGE, "excludes"},
        RefusedCase{"WindowsVersion", {"--windows", "7"}, KZ_EXIT_USAGE, "--windows"},
        RefusedCase{"ToneTooShort", {"--tone-seconds", "0"}, KZ_EXIT_USAGE, "--tone-seconds"},
        // Numbers that are not finite, for every option that takes a number.
        RefusedCase{"ToneNotANumber", {"--tone-seconds", "nan"}, KZ_EXIT_USAGE, "--tone-seconds"},
        RefusedCase{"ToneOverflows", {"--tone-seconds", "1e999"}, KZ_EXIT_USAGE, "--tone-seconds"},
        RefusedCase{"ToneHexFloat", {"--tone-seconds", "0x1p1"}, KZ_EXIT_USAGE, "--tone-seconds"},
        RefusedCase{"ClockSpeedInfinite",
                    {"--real-time", "--clock-speed", "inf"},
                    KZ_EXIT_USAGE,
                    "--clock-speed"},
        RefusedCase{"RateInfinite", {"--rate", "inf"}, KZ_EXIT_USAGE, "--rate"},
        RefusedCase{"BitsNotANumber", {"--bits", "nan"}, KZ_EXIT_USAGE, "--bits"},
        RefusedCase{"ControlValueNotANumber",
                    {"--controls", "pedal:nan"},
                    KZ_EXIT_USAGE,
                    "the value must be 0-1023"},
        RefusedCase{"ListDevicesWithoutADevice",
                    {"--list-devices", "--no-device"},
                    KZ_EXIT_USAGE,
                    "excludes"},
        RefusedCase{"NothingToPlay", {"--no-record"}, KZ_EXIT_USAGE, "--no-record needs --play"},
        RefusedCase{"NothingToPlot",
                    {"--no-record", "--no-play", "--plot", "p.png"},
                    KZ_EXIT_USAGE,
                    "--plot needs a job"},
        RefusedCase{
            "InputMissing", {"-i", "/nonexistent/in.wav"}, KZ_EXIT_FILE, "/nonexistent/in.wav"},
        RefusedCase{"MidiHexNotHex", {"--midi-send-hex", "9G"}, KZ_EXIT_USAGE, "bytes in hex"},
        RefusedCase{"MidiFileMissing",
                    {"--midi-send", "/nonexistent/song.mid"},
                    KZ_EXIT_FILE,
                    "/nonexistent/song.mid"}),
    [](const auto& info) { return std::string(info.param.name); });

// --help, --version and --list-models must exit OK, write only to standard output and leave
// standard error empty.
TEST(KzRunOptions, HelpVersionAndModelListGoToStandardOutput) {
    const kzrun_test::RunResult help = RunKzrun({"--help"});
    EXPECT_EQ(KZ_EXIT_OK, help.exitCode);
    EXPECT_NE(std::string::npos, help.out.find("--strict"));
    // The help text must contain the whole exit-status table text, not just part of it.
    EXPECT_NE(std::string::npos, help.out.find(KZ_EXIT_TABLE));
    const kzrun_test::RunResult version = RunKzrun({"--version"});
    EXPECT_EQ(KZ_EXIT_OK, version.exitCode);
    EXPECT_EQ(0u, version.out.rfind("kzrun ", 0));
    const kzrun_test::RunResult models = RunKzrun({"--list-models"});
    EXPECT_EQ(KZ_EXIT_OK, models.exitCode);
    // The model list printed by the runner must be byte-for-byte the text KzModelListText builds.
    EXPECT_EQ(models.out, KzModelListText());
    EXPECT_TRUE(help.err.empty() && version.err.empty() && models.err.empty());
}

// What --list-models says of a model, from the model rows: rates from 44100
// Hz to the model's maximum as its stream takes them, 16 or 24 bits, two
// channels, and the fixed-rate note of the models that stream one rate.
struct ModelCase {
    const char* name;
    std::uint16_t productId;
    std::vector<std::uint32_t> rates;  // empty: any rate in range
    std::uint32_t maxRate;
    // These counts are compared with the device's own channels; for example CatrixZ5 has 8 in and
    // 2 out. The pin side is always checked as 2 channels.
    std::uint32_t inChannels;
    std::uint32_t outChannels;
    const char* fixedRate;  // in the note, or empty
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.name;
}

class KzModelFormatsTest : public ::testing::TestWithParam<ModelCase> {};

// Every model must report a minimum of 44100 Hz, 16 or 24 bits, and 2 pin channels; only the
// rates, maximum, device channels and note differ between models.
TEST_P(KzModelFormatsTest, ListsWhatTheModelTakes) {
    const ModelCase& c = GetParam();
    const KzModelFormats f = KzFormatsOfModel(c.productId);
    EXPECT_EQ(c.rates, f.rates);
    // anyRateInRange must hold exactly when no rate list is given, so a model states its rates in
    // one of the two ways, never both.
    EXPECT_EQ(c.rates.empty(), f.anyRateInRange);
    EXPECT_EQ(44100u, f.minRate);
    EXPECT_EQ(c.maxRate, f.maxRate);
    EXPECT_EQ((std::vector<std::uint32_t>{16, 24}), f.bits);
    EXPECT_EQ(2u, f.pinChannels);
    EXPECT_EQ(c.inChannels, f.deviceInChannels);
    EXPECT_EQ(c.outChannels, f.deviceOutChannels);
    // If a case gives no fixed-rate text, the model must have no note at all. Otherwise the note
    // only needs to contain that text; for CatrixQe, that is "39062.5 Hz 24-bit".
    if (c.fixedRate[0] == 0) {
        EXPECT_TRUE(f.fixedRateNote.empty()) << f.fixedRateNote;
    } else {
        EXPECT_NE(std::string::npos, f.fixedRateNote.find(c.fixedRate)) << f.fixedRateNote;
    }
    // Each model's name must appear in the list text followed by " (product id", which ties these
    // rows to what --list-models prints.
    EXPECT_NE(std::string::npos, KzModelListText().find(f.name + " (product id"));
}

// Brenlow and VelloqTawny list their rates one by one, while the other four take any rate from
// 44100 up to 48000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Models, KzModelFormatsTest,
    ::testing::Values(
        ModelCase{"Brenlow", KZ_PID_BRENLOW, {44100, 48000}, 48000, 2, 2, ""},
        ModelCase{
            "VelloqTawny", KZ_PID_VELLOQ_TAWNY, {44100, 48000, 88200, 96000}, 96000, 8, 8, ""},
        ModelCase{"CatrixQe", KZ_PID_CATRIXQE, {}, 48000, 2, 2, "39062.5 Hz 24-bit"},
        ModelCase{"Quarrow", KZ_PID_QUARROW, {}, 48000, 2, 2, "39062.5 Hz 24-bit"},
        ModelCase{"CatrixZ5", KZ_PID_CATRIX_Z5, {}, 48000, 8, 2, "48000 Hz 24-bit"},
        ModelCase{"W51_1", KZ_PID_W51_1, {}, 48000, 2, 2, "48000 Hz 24-bit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
