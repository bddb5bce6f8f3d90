// The record and play jobs through the ASIO driver (--via asio), as an ASIO
// host runs them: the driver the ASIO key names for the model, created by its
// class id, initialised, set to the job's rate, buffers of the size it
// prefers on its first two inputs and outputs, started; the host reads the
// input halves and writes the output halves at every buffer switch. The
// summary is the pin road's, with the buffer size and latencies the driver
// reported beside the latency the job measured.
#pragma once

#include <string>

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/job_report.h"
#include "tools/kzrun/run_options.h"

KzJobReport KzRunAsioRecordJob(const KzRecordJob& job, const KzJobDevice& target);
KzJobReport KzRunAsioPlayJob(const KzPlayJob& job, const std::string& input,
                             const KzJobDevice& target);
