// The play job: a WAV file is played through the render pin as an audio
// application plays it, and whatever the device's isochronous output carried
// from the pin's start to its stop is written as a WAV file in the device's
// own format (its channels, rate and sample encoding).
#pragma once

#include <cstdint>
#include <string>

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/run_options.h"
#include "tools/kzrun/stream_counters.h"

struct KzPlayResult {
    bool ok = false;
    std::string error;
    std::string source;  // the file played, as read
    std::uint32_t pinRate = 0;
    std::uint32_t pinBits = 0;
    KzSimStreamFormat deviceFormat;  // the device's stream while playing
    std::uint64_t framesPlayed = 0;  // frames handed to the pin
    std::uint32_t requests = 0;      // render requests completed
    std::uint32_t failedRequests = 0;
    std::uint64_t deviceFrames = 0;     // frames the device's output carried
    std::int64_t firstSoundFrame = -1;  // first frame of the device output that is not silent
    KzStreamCounters counters;          // from the first request consumed to the last
};

// `input`: the file to play (the job's own or, when it names none, the
// record job's output).
KzPlayResult KzRunPlayJob(const KzPlayJob& job, const std::string& input,
                          const KzJobDevice& target);
void KzPrintPlayResult(const KzPlayResult& result, const KzPlayJob& job);
