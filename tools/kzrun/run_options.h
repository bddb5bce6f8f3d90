// The runner's command line.
#pragma once

#include <cstdint>
#include <string>

#include "shared/kz_device_ids.h"
#include "sim/machine.h"
#include "tools/kzrun/midi_job.h"

// The record job: the device's input carries a sound (a WAV file, or a test
// tone), recorded through the capture pin into a WAV file.
struct KzRecordJob {
    bool enabled = true;
    std::string inputPath;  // empty: the generated test tone
    double toneSeconds = 2.0;
    double toneHz = 440.0;
    std::string outputPath = "out/record.wav";
    std::uint32_t rate = 0;  // pin rate; 0: the input's rate (44100 Hz for the tone)
    std::uint32_t bits = 0;  // 16 or 24; 0: 24 for 24-bit and float inputs, else 16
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

struct KzRunOptions {
    KzMachineSettings settings;
    bool device = true;
    bool surpriseRemoval = false;
    std::uint16_t productId = KZ_PID_BRENLOW;  // the simulated USB device to plug in
    KzRecordJob record;
    KzPlayJob play;
    KzMidiJob midi;  // a MIDI job runs instead of the audio jobs unless one is asked for
};

enum class KzParseResult { Run, Help, Error };

// Parses argv into *options; errors are printed to stderr.
KzParseResult KzParseRunOptions(int argc, char** argv, KzRunOptions* options);
void KzPrintRunHelp();
