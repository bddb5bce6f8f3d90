// The runner's command line (parsed with CLI11).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "shared/kz_device_ids.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_device.h"
#include "tools/kzrun/midi_job.h"
#include "tools/kzrun/settings_job.h"

// The record job: the device's input carries a sound (a WAV file, or a test
// tone), recorded through the capture pin into a WAV file.
struct KzRecordJob {
    bool enabled = true;
    std::string inputPath;  // empty: the generated test tone
    double toneSeconds = 2.0;
    double toneHz = 440.0;
    std::string outputPath = "out/record.wav";
    std::uint32_t rate = 0;  // pin rate; 0: the input's rate (44100 Hz for the tone)
    std::uint32_t bits = 0;  // 16 or 24; 0: 16 for files of 16 bits or fewer, else 24
};

// The play job: a WAV file played through the render pin; what reached the
// device's output is kept in a WAV file in the device's own format.
struct KzPlayJob {
    bool enabled = true;
    std::string inputPath;  // empty: the record job's output
    std::string deviceOutputPath = "out/device-output.wav";
    std::uint32_t rate = 0;  // pin rate; 0: the file's rate
    std::uint32_t bits = 0;  // 16 or 24; 0: from the file as for recording
};

// The default outputs: the runner makes their folder (out/) when it is missing, and no other.
bool KzIsDefaultOutput(const std::string& path);

enum class KzVerbosity { Quiet, Normal, Verbose };

// The road the jobs take to the driver: its kernel streaming pins (as an audio application), the
// ASIO driver for record and play (as an ASIO host), or the device manager's services for MIDI
// and the meters (as a control program).
enum class KzRoad { Pins, Asio, Services };

// In real time, simulated time may run at most this much faster than the
// wall clock: beyond it the stack does not keep up with the device's frames.
inline constexpr double KZ_MAX_CLOCK_SPEED = 50.0;

struct KzRunOptions {
    KzMachineSettings settings;
    bool realTime = false;  // --real-time: the clock follows the wall clock (else virtual time)
    bool device = true;
    bool surpriseRemoval = false;
    // List the device as 32- and 64-bit control programs see it, and run no job.
    bool listDevices = false;
    // --settings (print the settings and run no job) and --set: the device's settings as a
    // control program has them.
    KzSettingsJob settingsJob;
    // Follow the devices as an application through the application library.
    bool asApplication = false;
    std::uint16_t productId = KZ_PID_BRENLOW;  // the simulated USB device to plug in
    KzRecordJob record;
    KzPlayJob play;
    KzMidiJob midi;  // a MIDI job runs instead of the audio jobs unless one is asked for
    KzRoad via = KzRoad::Pins;
    bool strict = false;
    bool json = false;
    std::string plotPath;
    KzVerbosity verbosity = KzVerbosity::Normal;
    bool progress = false;  // a progress line on standard error (main: when it is a terminal)
    // The driver's level meters on standard error while a job runs (main: on a terminal, or
    // off one with --verbose; never with --json or --quiet).
    bool meters = false;
    // Called with the device once it is plugged in, before it starts (tests
    // inject faults here; no option reaches it).
    std::function<void(KzSimUsbDevice&)> onPlugged;
};

struct KzParseOutcome {
    bool run = false;  // false: exit with exitCode (help, version, model list or an error)
    int exitCode = 0;
};

// Parses argv into *options. Help, the version and the model list go to
// `out`; errors go to `err` as "kzrun: ..." lines.
KzParseOutcome KzParseRunOptions(int argc, const char* const* argv, KzRunOptions* options,
                                 std::FILE* out, std::FILE* err);

// Sets `progress` and `meters`: a progress line and live meters on a terminal; off a terminal
// (a log) a meter line a second of audio only with --verbose; neither with --json or --quiet.
void KzChooseLiveOutput(KzRunOptions* options, bool stderrIsTerminal);

// "kzrun 2.0 (driver 4.01 build 1h)"
std::string KzRunVersion();
