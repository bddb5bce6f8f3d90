// Steps the record and play jobs share: starting a pin (a refused format is
// answered with the formats the model takes), checking the device's stream
// against the pin, and the output side (the WAV file, the analysis for the
// summary and the plot, the latency probe), fed a chunk at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/kzrun/job_device.h"
#include "tools/kzrun/job_report.h"
#include "tools/kzrun/latency.h"
#include "tools/kzrun/pin_client.h"
#include "tools/kzrun/progress.h"
#include "tools/kzrun/signal_analysis.h"
#include "tools/kzrun/sound_source.h"
#include "tools/kzrun/wav_io.h"

// Opens the pin at the job's format and runs it. False with report->error
// (and exit status) set.
bool KzStartPin(KzPinClient& pin, const char* pinName, const KzJobDevice& target,
                KzJobReport* report);

// Once the pin runs: notes the device's stream format, what the driver
// converts between it and the pin, and a rate mismatch (the device not at
// the rate the pin's rate should give) as an event at `seconds`.
void KzCheckDeviceStream(const KzJobDevice& target, double seconds, KzJobReport* report);

// The play job's file, opened and brought to `rate` ("pin" or "host" names whose rate it is in
// the notes): the report's source, warnings and conversions noted, framesWanted set. Null with
// report->error (and exit status) set.
std::unique_ptr<KzSoundSource> KzOpenPlayFile(const std::string& input, std::uint32_t rate,
                                              const char* whose, KzJobReport* report);

class KzDeviceFeed;
// Once the device streams: the feed brought to the device's rate (an error when it cannot be)
// and what the runner converted for it noted.
void KzPrepareFeed(KzDeviceFeed& feed, double soundRate, std::uint32_t soundChannels,
                   KzJobReport* report);

// What a running job shows on standard error: the meters, and a progress line where no live
// meter line carries the progress.
class KzJobLiveView {
  public:
    KzJobLiveView(const KzJobDevice& target, const char* label, const char* what,
                  std::vector<KzMeterSource> sources, double seconds);
    void Update(double secondsDone);

  private:
    KzMeterView meters_;
    KzProgress progress_;
};

class KzJobOutput {
  public:
    // `rate`: the signal's true rate (39062.5 for the 39062 setting), which
    // the file carries rounded down. `spectrum`: whether the plot series gets the spectrum.
    bool Open(const std::string& path, double rate, std::uint32_t channels, KzWavEncoding encoding,
              KzLatencyReference reference, bool spectrum, std::string* error);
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
