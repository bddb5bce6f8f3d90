/*
 * Turns the runner's command line into a KzRunOptions with CLI11 and rejects bad requests before
 * anything runs. Validators check each value's form at parse time: models, finite number ranges,
 * whole Hz, hex bytes and control events. After the parse, local values are mapped onto the
 * options and the jobs are chosen. Cross-option rules are then checked, and the requested rate and
 * bits are checked against the model. Help, the version and the model list go to `out` and end the
 * run with KZ_EXIT_OK. Usage errors go to `err` with KZ_EXIT_USAGE.
 */
#include "tools/kzrun/run_options.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "shared/kz_version.h"
#include "sim/usb/sim_usb_models.h"
#include "tools/kzrun/control_events.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/model_formats.h"

namespace {

// The help text's heading, given to CLI::App below; the option list and the exit-code table footer
// follow it.
constexpr const char* kDescription =
    "Runs the driver on a simulated machine: loads it, plugs a simulated USB device in and\n"
    "starts it, then does the driver's job as an audio application would:\n"
    "  record: feeds the device's input with a WAV file (or a test tone) and records it\n"
    "          through the capture pin, through the tone engine, into a WAV file;\n"
    "  play:   plays a WAV file (by default the recording) through the render pin and keeps\n"
    "          what reached the device's output in a WAV file;\n"
    "  midi:   sends MIDI through the MIDI render pin and shows what reached the device,\n"
    "          feeds MIDI into the device's input and shows what the capture pin delivered\n"
    "          (--midi-*: it runs instead of record and play unless one of their files is\n"
    "          given too).\n"
    "Then it removes the device, unloads the driver and reports anything left behind.\n"
    "Paths are taken relative to the current folder; an output's folder must exist (only\n"
    "the default out/ is made), and no file the run writes may be another of its files.\n"
    "A file at a rate the pins do not take is converted (band-limited) with --rate. The\n"
    "registry file (--registry) is loaded at the start and saved at the end; one that\n"
    "does not parse is left alone.\n"
    "Simulated time is virtual: it moves only when the whole machine waits, so a run takes\n"
    "the same course however busy the host is, and as little real time as the work needs.\n"
    "--real-time runs it with the wall clock instead, --clock-speed (up to 50) faster.\n";

// Accepts only names KzSimFindModelByName finds; CLI11 treats an empty returned string as a pass.
// The parser later dereferences the lookup without a null check because of this.
const CLI::Validator kModelName(
    [](std::string& name) -> std::string {
        return KzSimFindModelByName(name) != nullptr
                   ? std::string()
                   : "unknown model '" + name + "' (--list-models lists them)";
    },
    "");

// A finite decimal number (not "nan", "inf" or a hex float), or nothing.
std::optional<double> FiniteNumber(const std::string& text) {
    // The character filter rejects "nan", "inf" and hex floats such as "0x1p3" before strtod sees
    // them, since strtod would accept all three.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Each way a filtered text can still fail: "1e" stops strtod after "1", so `end` falls short;
    // "1e999" overflows and sets ERANGE. The finiteness test covers whatever remains.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A number option in (low, high]: a finite number in range, checked before
// anything runs (a NaN passes every comparison, so each bound is checked as
// what must hold).
CLI::Validator FiniteRange(double low, bool lowIncluded, double high, std::string what) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const std::optional<double> value = FiniteNumber(text);
            // With kClockSpeed's bounds (0 excluded, 50 included): "0" is not above, "50" passes,
            // "50.5" fails the upper bound. Text that is not a number has no value, so `above` is
            // false.
            const bool above = value && (lowIncluded ? *value >= low : *value > low);
            return above && *value <= high ? std::string() : what;
        },
        "");
}

// Tone length from 0.01 to 3600 seconds, both ends included.
const CLI::Validator kToneSeconds =
    FiniteRange(0.01, true, 3600.0, "takes a number of seconds from 0.01 to 3600");

// The lower bound 0 is excluded, so a factor must be positive. The message quotes the limit as a
// whole number taken from KZ_MAX_CLOCK_SPEED.
const CLI::Validator kClockSpeed = FiniteRange(
    0.0, false, KZ_MAX_CLOCK_SPEED,
    "takes a factor above 0 and at most " + std::to_string(static_cast<int>(KZ_MAX_CLOCK_SPEED)) +
        " (faster, the stack cannot keep up with the device's frames)");

const CLI::Validator kWholeHz(
    [](std::string& text) -> std::string {
        // At most seven digits keeps std::stoul from throwing and keeps the value (at most
        // 9999999) inside the uint32_t it is stored in; "0" and "00" are refused by the > 0 test.
        const bool digits = !text.empty() && text.size() <= 7 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        return digits && std::stoul(text) > 0 ? std::string()
                                              : "takes a whole number of Hz, e.g. 48000";
    },
    "");

// Only checks that the hex parses; the parsed bytes are thrown away here and parsed again after
// the parse, where success is assumed.
const CLI::Validator kHexBytes(
    [](std::string& text) -> std::string {
        return KzParseHexBytes(text) ? std::string()
                                     : "takes bytes in hex, e.g. \"90 3C 40 80 3C 00\"";
    },
    "");

// Passes KzParseControlEvents's own error text back as the CLI11 message, so the user sees which
// event failed.
const CLI::Validator kControlEvents(
    [](std::string& text) -> std::string {
        std::string error;
        return KzParseControlEvents(text, &error) ? std::string() : error;
    },
    "");

// Flushes at once so help or an error is out before the caller returns an exit code or writes to
// the other stream.
void Print(std::FILE* to, const std::string& text) {
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

// Checks a requested pin format against the model; false with the accepted
// formats named.
bool CheckFormat(const KzRunOptions& options, std::uint32_t rate, std::uint32_t bits,
                 std::FILE* err) {
    // A zero rate or zero bits means that value was not asked for and is not checked.
    const KzModelFormats formats = KzFormatsOfModel(options.productId);
    if ((rate == 0 || KzModelTakesRate(formats, rate)) &&
        (bits == 0 || KzModelTakesBits(formats, bits))) {
        return true;
    }
    // Builds what was asked for the message. The rate is always named when given. The bits are
    // added only when the model refuses them: --rate 96000 --bits 16 with 16 taken reads "96000
    // Hz"; --bits 24 alone, refused, reads "24-bit".
    std::string asked = rate != 0 ? std::to_string(rate) + " Hz" : "";
    if (bits != 0 && !KzModelTakesBits(formats, bits)) {
        asked += (asked.empty() ? "" : " ") + std::to_string(bits) + "-bit";
    }
    Print(err, "kzrun: the " + formats.name + " does not take " + asked + "; it takes " +
                   KzDescribeAcceptedFormats(formats) + " (see --list-models)\n");
    return false;
}

}  // namespace

bool KzIsDefaultOutput(const std::string& path) {
    // Compares with the defaults of freshly constructed jobs, so a change to a default in the job
    // structs is followed here without a second list.
    return path == KzRecordJob{}.outputPath || path == KzPlayJob{}.deviceOutputPath;
}

void KzChooseLiveOutput(KzRunOptions* options, bool stderrIsTerminal) {
    // On a terminal both redraw one line in place; off one a line per second of audio would
    // fill a log with a long job's levels, so there they come only when asked for.
    const bool shown = !options->json && options->verbosity != KzVerbosity::Quiet;
    // A progress line needs a terminal. Meters come with it, or off a terminal only with
    // --verbose: verbose into a log gives progress false and meters true. --json or --quiet turns
    // both off.
    options->progress = shown && stderrIsTerminal;
    options->meters = options->progress || (shown && options->verbosity == KzVerbosity::Verbose);
}

std::string KzRunVersion() {
    // The driver version is read from fixed bit fields: the top byte, two nibbles printed side by
    // side, and a build byte.
    const KzVersion v = KZ_DRIVER_VERSION;
    char text[96];
    std::snprintf(text, sizeof text, "kzrun 2.0 (driver %u.%u%u build %u%c)", v >> 24,
                  (v >> 20) & 0xF, (v >> 16) & 0xF, (v >> 8) & 0xFF,
                  (v & 0xFF) != 0 ? static_cast<char>(v & 0xFF) : ' ');
    return text;
}

// Most options bind straight into *options, so a usage error can leave it partly filled. Values
// that need translating, or that feed several fields, are parsed into locals and copied over only
// after a successful parse.
KzParseOutcome KzParseRunOptions(int argc, const char* const* argv, KzRunOptions* options,
                                 std::FILE* out, std::FILE* err) {
    CLI::App app{kDescription, "kzrun"};
    app.get_formatter()->column_width(32);
    app.set_version_flag("-V,--version", KzRunVersion());
    app.footer(std::string("\n") + KZ_EXIT_TABLE);

    std::string model;
    bool listModels = false;
    // Kept as text so CLI::IsMember can check "5" or "6"; mapped to windows6OrLater after the
    // parse.
    std::string windows = "6";
    double clockSpeed = 1.0;
    // Zero means not asked: each job then takes its rate and bits from its input, and CheckFormat
    // skips the zero ones.
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    bool noRecord = false;
    bool noPlay = false;
    bool noDevice = false;
    bool quiet = false;
    bool verbose = false;

    app.add_option("-m,--model", model, "simulated device to plug in (default Brenlow)")
        ->type_name("NAME")
        ->check(kModelName);
    app.add_flag("--list-models", listModels, "list each model's rates, bits and channels");
    app.add_option("-i,--input", options->record.inputPath,
                   "WAV fed to the device's input (default: 440 Hz tone)")
        ->type_name("FILE");
    app.add_option("--tone-seconds", options->record.toneSeconds,
                   "length of the test tone (default 2, at most 3600)")
        ->type_name("SECONDS")
        ->check(kToneSeconds);
    app.add_option("-o,--record", options->record.outputPath,
                   "the recording (default out/record.wav)")
        ->type_name("FILE");
    app.add_option("-p,--play", options->play.inputPath, "WAV to play (default: the recording)")
        ->type_name("FILE");
    app.add_option("-d,--device-output", options->play.deviceOutputPath,
                   "what reached the device's output (default out/device-output.wav)")
        ->type_name("FILE");
    app.add_option("-r,--rate", rate, "pins' sample rate (default: the file's; 44100 for the tone)")
        ->type_name("HZ")
        ->check(kWholeHz);
    app.add_option("-b,--bits", bits,
                   "pins' sample size (default: 16 for files of up to 16 bits, else 24)")
        ->type_name("16|24")
        ->check(CLI::IsMember({16u, 24u}).description(""));
    std::string via = "pins";
    app.add_option("--via", via,
                   "the road to the driver: pins (the streaming pins, default), asio (record and "
                   "play through the ASIO driver as an ASIO host), services (MIDI and meters "
                   "through the device manager's services as a control program)")
        ->type_name("pins|asio|services")
        ->check(CLI::IsMember({"pins", "asio", "services"}).description(""));
    app.add_flag("--no-record", noRecord, "skip the record job");
    app.add_flag("--no-play", noPlay, "skip the play job");
    std::string midiSendHex;
    std::string midiFeedHex;
    app.add_option("--midi-send", options->midi.sendFile,
                   "send a Standard MIDI File through the MIDI render pin")
        ->type_name("FILE");
    app.add_option("--midi-send-hex", midiSendHex, "the same with bytes in hex (\"90 3C 40\")")
        ->type_name("BYTES")
        ->check(kHexBytes);
    app.add_option("--midi-feed", options->midi.feedFile,
                   "feed a Standard MIDI File into the device's MIDI input")
        ->type_name("FILE");
    app.add_option("--midi-feed-hex", midiFeedHex, "the same with bytes in hex")
        ->type_name("BYTES")
        ->check(kHexBytes);
    std::string controls;
    app.add_option("--controls", controls,
                   "controller events the device reports, in order (\"key-down:12:100 "
                   "key-up:12 knob:1:512 pedal:700 mod-wheel:300 pitch-wheel:900\"); a MIDI job")
        ->type_name("EVENTS")
        ->check(kControlEvents);
    app.add_flag("--strict", options->strict,
                 "fail on a pin/device rate mismatch and on dropped or late audio");
    app.add_flag("--json", options->json, "print the summary as JSON");
    app.add_option("--plot", options->plotPath,
                   "draw the signals' level over time and spectrum as a PNG")
        ->type_name("FILE.png");
    auto* quietFlag = app.add_flag("-q,--quiet", quiet, "print only errors and failed checks");
    app.add_flag("-v,--verbose", verbose,
                 "also print request fields, steps as they happen and, off a terminal, the "
                 "meters")
        ->excludes(quietFlag);
    app.add_option("--registry", options->settings.registryFile,
                   "keep the machine's registry in FILE between runs")
        ->type_name("FILE");
    app.add_option("--windows", windows, "Windows version the machine reports (default 6)")
        ->type_name("5|6")
        ->check(CLI::IsMember({"5", "6"}).description(""));
    auto* realTime =
        app.add_flag("--real-time", options->realTime, "run simulated time with the wall clock");
    app.add_option("--clock-speed", clockSpeed,
                   "with --real-time: FACTOR times the wall clock (default 1)")
        ->type_name("FACTOR")
        ->check(kClockSpeed)
        ->needs(realTime);
    app.add_flag("--surprise-removal", options->surpriseRemoval,
                 "pull the device out before removing it");
    auto* noDeviceFlag = app.add_flag("--no-device", noDevice, "only load and unload the driver");
    app.add_flag("--list-devices", options->listDevices,
                 "list the device as a 32- and a 64-bit control program sees it, run no job")
        ->excludes(noDeviceFlag);
    app.add_flag("--settings", options->settingsJob.show,
                 "print the device's settings as a control program reads them, run no job")
        ->excludes(noDeviceFlag);
    app.add_option("--set", options->settingsJob.changes,
                   std::string("change a setting before the jobs, as a control program does "
                               "(repeatable): ") +
                       KZ_SETTING_NAMES)
        ->type_name("NAME=VALUE")
        ->check([](const std::string& text) { return KzCheckSetting(text); })
        ->excludes(noDeviceFlag);
    app.add_flag("--as-application", options->asApplication,
                 "also follow the devices as an application through the application library: "
                 "list them and report arrivals and removals")
        ->excludes(noDeviceFlag);

    try {
        // CLI11 reports -h and -V as exceptions from parse; each is caught below and ends the run
        // with KZ_EXIT_OK.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        Print(out, app.help());
        return {false, KZ_EXIT_OK};
    } catch (const CLI::CallForVersion& e) {
        Print(out, std::string(e.what()) + "\n");
        return {false, KZ_EXIT_OK};
    } catch (const CLI::ParseError& e) {
        Print(err, std::string("kzrun: ") + e.what() + "\nRun 'kzrun --help' for the options.\n");
        return {false, KZ_EXIT_USAGE};
    }
    // The model list comes after the parse, so the other options given with it are still
    // validated, but before the format check, so a bad --rate does not block the listing.
    if (listModels) {
        Print(out, KzModelListText());
        return {false, KZ_EXIT_OK};
    }
    if (!model.empty()) {
        // The kModelName validator has already shown this name is found, so the lookup is not null
        // here; an empty name keeps the default product.
        options->productId = KzSimFindModelByName(model)->productId;
    }
    options->settings.windows6OrLater = windows == "6";
    options->settings.realTime = options->realTime;
    options->settings.clockSpeed = clockSpeed;
    // CLI::IsMember has restricted --via to the three names, so the fallback arm is reached only
    // for "pins".
    options->via = via == "asio"       ? KzRoad::Asio
                   : via == "services" ? KzRoad::Services
                                       : KzRoad::Pins;
    options->record.enabled = !noRecord;
    options->play.enabled = !noPlay;
    options->device = !noDevice;
    // One --rate and one --bits serve both jobs.
    options->record.rate = options->play.rate = rate;
    options->record.bits = options->play.bits = bits;
    if (!midiSendHex.empty()) {
        // kHexBytes already accepted this text, so the optional holds a value.
        options->midi.sendBytes = *KzParseHexBytes(midiSendHex);
    }
    if (!midiFeedHex.empty()) {
        options->midi.feedBytes = *KzParseHexBytes(midiFeedHex);
    }
    if (!controls.empty()) {
        std::string error;
        options->midi.controlEvents = *KzParseControlEvents(controls, &error);
    }
    // A MIDI job alone unless the audio jobs were asked for by one of their files.
    const bool audioAsked = app.count("--input") + app.count("--record") + app.count("--play") +
                                app.count("--device-output") !=
                            0;
    // For example, --midi-send-hex "90 3C 40" alone runs only MIDI; adding -p song.wav runs
    // record, play and MIDI.
    if (options->midi.Enabled() && !audioAsked) {
        options->record.enabled = false;
        options->play.enabled = false;
    }
    if (options->listDevices) {
        // It lists and exits, as --list-models does: no job runs, no output is written.
        options->record.enabled = false;
        options->play.enabled = false;
        // The MIDI job is reset to empty so that nothing of it is checked or run.
        options->midi = KzMidiJob{};
    }
    options->verbosity = quiet     ? KzVerbosity::Quiet
                         : verbose ? KzVerbosity::Verbose
                                   : KzVerbosity::Normal;
    // With no play file the play job plays the recording, so it needs the record job.
    if (options->play.enabled && options->play.inputPath.empty() && !options->record.enabled) {
        Print(err, "kzrun: --no-record needs --play FILE (or --no-play)\n");
        return {false, KZ_EXIT_USAGE};
    }
    // The plot draws the audio jobs' levels, so it needs at least one of them.
    if (!options->plotPath.empty() && !options->record.enabled && !options->play.enabled) {
        Print(err, "kzrun: --plot needs a job to draw (not both --no-record and --no-play)\n");
        return {false, KZ_EXIT_USAGE};
    }
    // Last, after the jobs are chosen; the model comes from productId, which was set above.
    if (!CheckFormat(*options, rate, bits, err)) {
        return {false, KZ_EXIT_USAGE};
    }
    return {true, KZ_EXIT_OK};
}
