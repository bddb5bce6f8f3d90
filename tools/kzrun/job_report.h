// What one job (record or play) found out.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/usb/sim_usb_models.h"
#include "tools/kzrun/plot.h"
#include "tools/kzrun/signal_analysis.h"
#include "tools/kzrun/stream_counters.h"

// Something under --strict fails the run for: a rate mismatch, dropped or
// late audio, a leak. `seconds` is simulated time since the job started
// (for leaks: since the machine started, to the driver's unload).
struct KzRunEvent {
    double seconds = 0.0;
    std::string kind;  // "rate mismatch", "dropped audio", "late audio", "leak"
    std::string text;
};

// Which engine variant processed the audio and how the input reached it, as
// the driver answers an application.
struct KzEngineReport {
    bool answered = false;
    std::uint32_t variantType = 0;
    bool variantActive = false;
    bool bypassed = false;  // the model's stream does not pass through the tone engine
    std::string inputPath;
    // The device input (from 0) each recorded channel (L, R) carries; inputs in no entry do
    // not reach the recording.
    std::vector<std::uint32_t> inputOfChannel;
    std::uint32_t deviceInputs = 0;
};

// What a job through the ASIO driver learnt from it, as a host learns it.
struct KzAsioJobFacts {
    std::string driver;                 // getDriverName
    std::string sampleType;             // of the channels the job used
    std::vector<std::string> channels;  // their names, as getChannelInfo gives them
    std::int32_t bufferFrames = 0;      // the size the buffers were made with (the preferred one)
    std::int32_t minFrames = 0;
    std::int32_t maxFrames = 0;
    std::int32_t inputLatency = 0;  // frames, as getLatencies reports them
    std::int32_t outputLatency = 0;
    double rate = 0.0;
    std::uint64_t switches = 0;  // bufferSwitch calls the host received
};

struct KzJobReport {
    std::string name;  // "record" or "play"
    bool ran = false;
    bool ok = false;
    bool interrupted = false;  // stopped by Ctrl-C; the output holds what came so far
    std::string error;
    std::string source;  // what was fed or played, as read
    std::vector<std::string> warnings;
    std::uint32_t pinRate = 0;
    std::uint32_t pinBits = 0;
    KzSimStreamFormat deviceFormat;  // the device's stream while the job ran
    // What the runner itself converted ("resampled the input from 22050 Hz to
    // 44100 Hz (band-limited)") and what the driver did that the job saw.
    std::vector<std::string> conversions;
    KzEngineReport engine;
    std::uint64_t framesWanted = 0;
    std::uint64_t frames = 0;  // recorded, or handed to the render pin
    std::uint32_t requests = 0;
    std::uint32_t shortRequests = 0;
    std::uint32_t failedRequests = 0;
    std::uint64_t deviceFrames = 0;  // play: frames the device's output carried
    KzStreamCounters counters;
    std::vector<KzChannelLevel> levels;  // of the output written
    // Record: frames of the input that went beyond full scale, and the input's peak (dBFS).
    std::uint64_t inputFramesOverFullScale = 0;
    double inputPeakDbfs = -std::numeric_limits<double>::infinity();
    // Where the sent sound's start lies in what came back (record: in the recording, from its
    // first frame; play: in the device's output, from the stream's first frame), in ms.
    std::optional<double> latencyMs;
    std::vector<KzRunEvent> events;
    std::string outputPath;
    bool written = false;
    double seconds = 0.0;                // simulated time the job took
    int exitCode = 0;                    // what a failure of this job makes the run exit with
    KzPlotSeries signal;                 // the output's level over time and spectrum, for --plot
    std::optional<KzAsioJobFacts> asio;  // set when the job ran through the ASIO driver
};
