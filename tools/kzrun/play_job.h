// The play job: a WAV file is played through the render pin as an audio
// application plays it, a request at a time, and whatever the device's
// isochronous output carried from the pin's start to its stop is written as
// a WAV file in the device's own format (its channels, rate and encoding).
#pragma once

#include <string>

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/job_report.h"
#include "tools/kzrun/run_options.h"

// `input`: the file to play (the job's own or, when it names none, the
// record job's output).
KzJobReport KzRunPlayJob(const KzPlayJob& job, const std::string& input, const KzJobDevice& target);
