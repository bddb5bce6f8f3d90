// Steps the record and play jobs share: starting a pin (a refused format is
// answered with the formats the model takes), checking the device's stream
// against the pin, and the output side (the WAV file, the analysis for the
// summary and the plot, the latency probe), fed a chunk at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/job_report.h"
#include "tools/kzrun/latency.h"
#include "tools/kzrun/pin_client.h"
#include "tools/kzrun/signal_analysis.h"
#include "tools/kzrun/wav_io.h"

// Opens the pin at the job's format and runs it. False with report->error
// (and exit status) set.
bool KzStartPin(KzPinClient& pin, const char* pinName, const KzJobDevice& target,
                KzJobReport* report);

// Once the pin runs: notes the device's stream format, what the driver
// converts between it and the pin, and a rate mismatch (the device not at
// the rate the pin's rate should give) as an event at `seconds`.
void KzCheckDeviceStream(const KzJobDevice& target, double seconds, KzJobReport* report);

class KzJobOutput {
  public:
    // `rate`: the signal's true rate (39062.5 for the 39062 setting), which
    // the file carries rounded down.
    bool Open(const std::string& path, double rate, std::uint32_t channels, KzWavEncoding encoding,
              KzLatencyReference reference, std::string* error);
    void Add(const float* samples, std::size_t frames);
    std::uint64_t Frames() const { return analysis_ ? analysis_->Frames() : 0; }
    // Closes the file; fills the report's levels, latency, plot series and
    // written flag (an error when the file could not be finished).
    void Finish(const std::string& label, KzJobReport* report);

  private:
    KzWavWriter writer_;
    std::unique_ptr<KzSignalAnalysis> analysis_;
    std::unique_ptr<KzLatencyProbe> probe_;
    std::uint32_t channels_ = 0;
};
