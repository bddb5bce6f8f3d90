// The record job: the device's input carries a sound (a WAV file or the test
// tone), the capture pin records it (through the tone engine and its default
// variant) and the recording is written as a WAV file in the pin's format.
#pragma once

#include <cstdint>
#include <string>

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/run_options.h"
#include "tools/kzrun/stream_counters.h"

struct KzRecordResult {
    bool ok = false;
    std::string error;   // why the job failed, when it did
    std::string source;  // what fed the device's input
    std::uint32_t pinRate = 0;
    std::uint32_t pinBits = 0;
    KzSimStreamFormat deviceFormat;  // the device's stream while recording
    std::uint64_t framesWanted = 0;
    std::uint64_t framesRecorded = 0;
    std::uint32_t requests = 0;       // capture requests completed
    std::uint32_t shortRequests = 0;  // completed with less data than room
    std::uint32_t failedRequests = 0;
    KzStreamCounters counters;  // dropped and late audio from the pin's run to its last request
};

KzRecordResult KzRunRecordJob(const KzRecordJob& job, const KzJobDevice& target);
void KzPrintRecordResult(const KzRecordResult& result, const KzRecordJob& job);
