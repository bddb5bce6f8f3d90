// The record job: the device's input carries a sound (a WAV file or the test
// tone), the capture pin records it (through the tone engine and its default
// variant) and the recording is written as a WAV file in the pin's format, a
// request at a time.
#pragma once

#include <memory>

#include "tools/kzrun/sound_source.h"

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/job_report.h"
#include "tools/kzrun/run_options.h"

KzJobReport KzRunRecordJob(const KzRecordJob& job, const KzJobDevice& target);

// The sound for the device's input, from its start (a job opens it twice: to feed it and to
// find its onset for the latency); null with report->error set when the file does not open.
std::unique_ptr<KzSoundSource> KzOpenRecordSound(const KzRecordJob& job, KzJobReport* report);
