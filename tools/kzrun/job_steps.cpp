#include "tools/kzrun/job_steps.h"

#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/model_formats.h"

bool KzStartPin(KzPinClient& pin, const char* pinName, const KzJobDevice& target,
                KzJobReport* report) {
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
    if (deviceRate != report->pinRate && deviceRate != 0) {
        report->conversions.push_back("the driver converted between the device's " +
                                      KzDescribeRate(deviceRate) + " Hz and the pin's " +
                                      std::to_string(report->pinRate) + " Hz");
    }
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

bool KzJobOutput::Open(const std::string& path, double rate, std::uint32_t channels,
                       KzWavEncoding encoding, KzLatencyReference reference, std::string* error) {
    if (!writer_.Open(path, static_cast<std::uint32_t>(rate), channels, encoding, error)) {
        return false;
    }
    channels_ = channels;
    analysis_ = std::make_unique<KzSignalAnalysis>(rate, channels);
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
    if (!report->written && report->error.empty()) {
        report->error = error;
        report->exitCode = KZ_EXIT_FILE;
    }
    report->levels = analysis_->Levels();
    if (const auto latency = probe_->LatencySeconds()) {
        report->latencyMs = *latency * 1000.0;
    }
    report->signal.label = label;
    report->signal.levelDbfs = analysis_->LevelTrace();
    report->signal.levelStepSeconds = analysis_->TraceStepSeconds();
    report->signal.spectrumDb = analysis_->SpectrumDb();
    report->signal.binHz = analysis_->BinHz();
}
