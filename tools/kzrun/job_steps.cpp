/*
 * Steps the record and play jobs run in order. The pin is started first; once it streams, the
 * device's format is read and checked. Only then can the feed be prepared, since KzPrepareFeed
 * reads the format KzCheckDeviceStream stored in the report. Each step reports failure through
 * report->error and report->exitCode. KzJobOutput ties the WAV writer, the signal analysis and the
 * latency probe together: each chunk goes to all three, and Finish moves their results into the
 * report.
 */
#include "tools/kzrun/job_steps.h"

#include <cstdio>

#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/model_formats.h"

bool KzStartPin(KzPinClient& pin, const char* pinName, const KzJobDevice& target,
                KzJobReport* report) {
    // A refused format gets the usage exit status and the list of formats the model accepts; a pin
    // that opens but will not run is a plain failure.
    NTSTATUS status = pin.Open(report->pinRate, report->pinBits);
    if (!NT_SUCCESS(status)) {
        const KzModelFormats formats = KzFormatsOfModel(target.productId);
        report->error = std::string("the ") + pinName + " pin refused " +
                        std::to_string(report->pinRate) + " Hz " + std::to_string(report->pinBits) +
                        "-bit (" + KzDescribeStatus(status) + "); the " + formats.name + " takes " +
                        KzDescribeAcceptedFormats(formats);
        report->exitCode = KZ_EXIT_USAGE;
        return false;
    }
    status = pin.Run();
    if (!NT_SUCCESS(status)) {
        report->error =
            std::string("the ") + pinName + " pin did not run: " + KzDescribeStatus(status);
        report->exitCode = KZ_EXIT_FAILED;
        return false;
    }
    return true;
}

void KzCheckDeviceStream(const KzJobDevice& target, double seconds, KzJobReport* report) {
    report->deviceFormat = target.device->CurrentFormat();
    const std::uint32_t deviceRate = report->deviceFormat.rate;
    // A device rate of 0 adds no conversion note, but the mismatch check below has no such
    // exception.
    if (deviceRate != report->pinRate && deviceRate != 0) {
        report->conversions.push_back("the driver converted between the device's " +
                                      KzDescribeRate(deviceRate) + " Hz and the pin's " +
                                      std::to_string(report->pinRate) + " Hz");
    }
    // The expected rate comes from the model and the pin rate, so a device that converts as its
    // model should is noted above yet raises no event.
    const std::uint32_t expected = KzExpectedDeviceRate(target.productId, report->pinRate);
    if (deviceRate != expected) {
        report->events.push_back({seconds, "rate mismatch",
                                  std::string("the ") +
                                      (report->name == "record" ? "capture" : "render") +
                                      " pin runs at " + std::to_string(report->pinRate) +
                                      " Hz but the device streams " + KzDescribeRate(deviceRate) +
                                      " Hz (" + KzDescribeRate(expected) + " Hz expected)"});
    }
}

std::unique_ptr<KzSoundSource> KzOpenPlayFile(const std::string& input, std::uint32_t rate,
                                              const char* whose, KzJobReport* report) {
    auto file = std::make_unique<KzFileSource>();
    if (!file->Open(input, &report->error)) {
        report->exitCode = KZ_EXIT_FILE;
        return nullptr;
    }
    const KzWavInfo info = file->Info();
    char text[160];
    std::snprintf(text, sizeof text, "%u Hz, %u channel(s), %s, %llu frames", info.rate,
                  info.channels, info.formatName.c_str(),
                  static_cast<unsigned long long>(info.frames));
    report->source = input + " (" + text + ")";
    report->warnings = info.warnings;
    // These notes are added before the conversion is tried, so they stay in the report even when
    // the conversion fails below.
    if (rate != info.rate) {
        report->conversions.push_back("the runner resampled the file from " +
                                      std::to_string(info.rate) + " Hz to the " + whose + "'s " +
                                      std::to_string(rate) + " Hz (band-limited)");
    }
    if (info.channels != 2) {
        report->conversions.push_back(info.channels == 1
                                          ? "the runner played the mono file on both channels"
                                          : "the runner played the file's first two channels");
    }
    std::unique_ptr<KzSoundSource> sound = KzAtRate(std::move(file), rate);
    if (sound == nullptr) {
        report->error = "cannot convert the file from " + std::to_string(info.rate) +
                        " Hz to the " + whose + "'s " + std::to_string(rate) +
                        " Hz (the rates are more than 256 times apart)";
        report->exitCode = KZ_EXIT_USAGE;
        return nullptr;
    }
    // These are frames of the converted sound, so they are counted at the new rate rather than the
    // file's.
    report->framesWanted = sound->Frames();
    return sound;
}

void KzPrepareFeed(KzDeviceFeed& feed, double soundRate, std::uint32_t soundChannels,
                   KzJobReport* report) {
    const KzSimStreamFormat& device = report->deviceFormat;
    // On failure the error is set, but the channel note below is still added.
    if (!feed.Prepare(device)) {
        report->error = "cannot convert the input from " + KzDescribeRate(soundRate) +
                        " Hz to the device's " + KzDescribeRate(device.rate) +
                        " Hz (the rates are more than 256 times apart)";
        report->exitCode = KZ_EXIT_USAGE;
    } else if (feed.Converted()) {
        report->conversions.push_back("the runner resampled the input from " +
                                      KzDescribeRate(soundRate) + " Hz to the device's " +
                                      KzDescribeRate(device.rate) + " Hz (band-limited)");
    }
    // For example, a 2-channel input on a device with 4 inputs feeds inputs 0 to 3 from channels
    // 0, 1, 0 and 1.
    if (soundChannels != device.inChannels) {
        report->conversions.push_back(
            "the runner fed the input's " + std::to_string(soundChannels) +
            " channel(s) to the device's " + std::to_string(device.inChannels) +
            " inputs (channel c takes channel c modulo " + std::to_string(soundChannels) + ")");
    }
}

// meters_ is declared before progress_, so it is built first and Connected() can already be asked.
KzJobLiveView::KzJobLiveView(const KzJobDevice& target, const char* label, const char* what,
                             std::vector<KzMeterSource> sources, double seconds)
    : meters_(target.meters, target.fdo, label, what, std::move(sources), seconds,
              target.meterStream, target.meterReader),
      // A live meter line carries the progress.
      progress_(
          target.progress && !(target.meters == KzMeterView::Mode::Live && meters_.Connected()),
          label, seconds) {}

void KzJobLiveView::Update(double secondsDone) {
    progress_.Update(secondsDone);
    meters_.Poll(secondsDone);
}

bool KzJobOutput::Open(const std::string& path, double rate, std::uint32_t channels,
                       KzWavEncoding encoding, KzLatencyReference reference, bool spectrum,
                       std::string* error) {
    // The WAV header takes a whole rate, so 39062.5 is cast to 39062, while the analysis and probe
    // get the true rate.
    if (!writer_.Open(path, static_cast<std::uint32_t>(rate), channels, encoding, error)) {
        return false;
    }
    channels_ = channels;
    // The analysis and probe are made only once the file is open; Add and Finish check IsOpen
    // before touching them.
    analysis_ = std::make_unique<KzSignalAnalysis>(rate, channels, spectrum);
    probe_ = std::make_unique<KzLatencyProbe>(std::move(reference), rate);
    return true;
}

void KzJobOutput::Add(const float* samples, std::size_t frames) {
    if (!writer_.IsOpen() || frames == 0) {
        return;
    }
    writer_.Write(samples, frames);
    analysis_->Add(samples, frames);
    probe_->Add(samples, channels_, frames);
}

void KzJobOutput::Finish(const std::string& label, KzJobReport* report) {
    if (!writer_.IsOpen()) {
        return;
    }
    std::string error;
    report->written = writer_.Close(&error);
    // A close error is kept only when no earlier error was recorded, so the first cause stays.
    if (!report->written && report->error.empty()) {
        report->error = error;
        report->exitCode = KZ_EXIT_FILE;
    }
    // The levels, latency and plot series are filled even when the file could not be finished.
    report->levels = analysis_->Levels();
    if (const auto latency = probe_->LatencySeconds()) {
        // With no value, latencyMs stays empty; otherwise, for example, 0.0125 s becomes 12.5 ms.
        report->latencyMs = *latency * 1000.0;
    }
    report->signal.label = label;
    report->signal.levelDbfs = analysis_->LevelTrace();
    report->signal.levelStepSeconds = analysis_->TraceStepSeconds();
    report->signal.spectrumDb = analysis_->SpectrumDb();
    report->signal.binHz = analysis_->BinHz();
}
