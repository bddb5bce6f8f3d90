/*
 * Runs the record job. A test tone or WAV file is fed into the simulated device's input, the
 * capture pin is read a request at a time, and the decoded frames go to a stereo WAV at the pin's
 * rate and bits. KzOpenRecordSound opens the source twice: once for the device feed and once for
 * the output's latency reference. The total byte count to offer is fixed up front from the
 * source's length converted to the pin rate. A lambda keeps empty read requests in flight until
 * that total is offered, re-offering any room a short request left unfilled.
 */
#include "tools/kzrun/record_job.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "shared/kz_pin_ids.h"
#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/engine_query.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/interrupt.h"
#include "tools/kzrun/job_steps.h"
#include "tools/kzrun/progress.h"
#include "tools/kzrun/stream_watch.h"

// This is the tone's rate when the job names none.
constexpr std::uint32_t kToneRate = 44100;

std::unique_ptr<KzSoundSource> KzOpenRecordSound(const KzRecordJob& job, KzJobReport* report) {
    // With no input path, the source is a generated tone. The report's source line describes it.
    if (job.inputPath.empty()) {
        const std::uint32_t rate = job.rate != 0 ? job.rate : kToneRate;
        char text[96];
        std::snprintf(text, sizeof text, "test tone %g Hz, %g s at %u Hz", job.toneHz,
                      job.toneSeconds, rate);
        report->source = text;
        return std::make_unique<KzToneSource>(rate, job.toneSeconds, job.toneHz);
    }
    auto file = std::make_unique<KzFileSource>();
    // When the file fails to open, Open has put the reason in the report's error, and the job's
    // exit code becomes KZ_EXIT_FILE.
    if (!file->Open(job.inputPath, &report->error)) {
        report->exitCode = KZ_EXIT_FILE;
        return nullptr;
    }
    const KzWavInfo& info = file->Info();
    char text[160];
    std::snprintf(text, sizeof text, "%u Hz, %u channel(s), %s, %llu frames", info.rate,
                  info.channels, info.formatName.c_str(),
                  static_cast<unsigned long long>(info.frames));
    report->source = job.inputPath + " (" + text + ")";
    // The file's warnings replace any warnings in the report.
    report->warnings = info.warnings;
    return file;
}

KzJobReport KzRunRecordJob(const KzRecordJob& job, const KzJobDevice& target) {
    KzJobReport report;
    report.name = "record";
    report.ran = true;
    report.outputPath = job.outputPath;
    std::unique_ptr<KzSoundSource> sound = KzOpenRecordSound(job, &report);
    if (sound == nullptr) {
        return report;
    }
    // Null for a tone, which then defaults to 16-bit pin samples.
    const auto* file = dynamic_cast<const KzFileSource*>(sound.get());
    report.pinRate = job.rate != 0 ? job.rate : static_cast<std::uint32_t>(sound->Rate());
    report.pinBits = job.bits != 0     ? job.bits
                     : file != nullptr ? file->Info().DefaultPinBits()
                                       : 16;
    // The source length converted to the pin rate, rounded down. For example, a 44100-frame file
    // at 44100 Hz recorded through a 48000 Hz pin wants 48000 frames.
    report.framesWanted = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(sound->Frames()) * report.pinRate / sound->Rate()));
    const std::uint32_t frameBytes = report.pinBits / 8 * 2;
    // For example, 48000 stereo frames at 16 bits need 192000 bytes of room.
    const std::uint64_t bytesWanted = report.framesWanted * frameBytes;
    const double soundRate = sound->Rate();
    const std::uint32_t soundChannels = sound->Channels();

    // A scratch report, so the second opening cannot overwrite the first one's source text,
    // warnings or error.
    KzJobReport scratch;
    std::unique_ptr<KzSoundSource> again = KzOpenRecordSound(job, &scratch);
    KzJobOutput output;
    if (again == nullptr ||
        !output.Open(job.outputPath, report.pinRate, 2, KzWavEncodingForBits(report.pinBits),
                     KzMakeLatencyReference(*again, report.pinRate), target.spectrum,
                     &report.error)) {
        report.exitCode = KZ_EXIT_FILE;
        return report;
    }
    // The second reader is freed once the output is open.
    again.reset();

    KzDeviceFeed feed(std::move(sound));
    // From here the device's input draws from the feed.
    target.device->SetAudioSource(feed.Source());
    KzStreamWatch watch;
    const double jobSeconds = static_cast<double>(report.framesWanted) / report.pinRate;
    KzJobLiveView live(target, "record", "tone engine, capture path",
                       KzCaptureMeterSources(target.productId), jobSeconds);
    {
        KzPinClient pin(target.fdo, KZ_STREAM_AUDIO_CAPTURE);
        // Counted from before the stream starts: its first packets count too.
        watch.Start(target.fdo);
        if (!KzStartPin(pin, "capture", target, &report)) {
            // On a failed start, the job runs the same close, silence and finish steps as at its
            // normal end.
            pin.Close();
            target.device->UseSilence();
            output.Finish("recorded", &report);
            return report;
        }
        KzCheckDeviceStream(target, watch.Seconds(), &report);
        // The feed is prepared for the source's rate and channels before it is armed.
        KzPrepareFeed(feed, soundRate, soundChannels, &report);
        feed.Arm();  // the sound starts with the first frames the running pin can take

        const std::uint64_t requestBytes =
            std::max<std::uint64_t>(1, report.pinRate * KZ_JOB_REQUEST_MS / 1000) * frameBytes;
        std::vector<float> samples;
        std::uint64_t offered = 0;  // room handed to the pin so far
        auto topUp = [&] {
            while (!report.interrupted && pin.InFlight() < KZ_JOB_REQUESTS_IN_FLIGHT &&
                   offered < bytesWanted) {
                // The last request gets only the remainder, so the room offered never exceeds
                // bytesWanted.
                const std::uint64_t n = std::min(requestBytes, bytesWanted - offered);
                if (!pin.Submit(false, std::vector<std::uint8_t>(n))) {
                    return false;
                }
                offered += n;
            }
            return true;
        };
        // If an earlier step put an error in the report, no request is offered and the loop below
        // does not run.
        if (report.error.empty() && !topUp()) {
            report.error = "the stream class refused a capture request";
        }
        while (report.error.empty() && pin.InFlight() > 0) {
            NTSTATUS status = STATUS_SUCCESS;
            std::unique_ptr<KzPinRequest> done = pin.WaitOldest(KZ_JOB_REQUEST_TIMEOUT_MS, &status);
            if (done == nullptr) {
                report.error = "no capture data for " +
                               std::to_string(KZ_JOB_REQUEST_TIMEOUT_MS / 1000) + " s";
                break;
            }
            if (report.requests++ == 0) {
                report.engine = KzQueryEngine(target.fdo, target.productId, target.selectedInput);
            }
            if (!NT_SUCCESS(status)) {
                ++report.failedRequests;
            }
            const std::uint64_t used =
                std::min<std::uint64_t>(done->header.DataUsed, done->data.size());
            if (used < done->data.size()) {
                ++report.shortRequests;
                // The pin still owes this room: offer it again.
                offered -= done->data.size() - used;
            }
            // Bytes of a trailing partial frame are dropped: 1000 bytes at 4 bytes per frame give
            // 250 frames.
            const std::size_t frames = used / frameBytes;
            samples.resize(frames * 2);
            // Two samples per frame are decoded from the wire format to float.
            KzDecodeWire(done->data.data(), report.pinBits, samples.size(), samples.data());
            output.Add(samples.data(), frames);
            report.frames += frames;
            // What the device played meanwhile is not this job's: emptied as it comes, the
            // sink reuses the same few pages instead of filling megabytes nobody reads.
            target.device->ClearSink();
            watch.Poll();
            live.Update(static_cast<double>(report.frames) / report.pinRate);
            // After an interrupt, topUp offers nothing more, and the requests already in flight
            // drain.
            report.interrupted = report.interrupted || KzInterruptRequested();
            if (!topUp()) {
                report.error = "the stream class refused a capture request";
            }
        }
        // Counted before the stop, whose cancelled transfers are no loss.
        watch.Poll();
        report.counters = watch.Totals();
        report.seconds = watch.Seconds();
        const NTSTATUS closed = pin.Close();
        if (report.error.empty() && !NT_SUCCESS(closed)) {
            report.error = "closing the capture pin: " + KzDescribeStatus(closed);
        }
    }
    // The input goes back to silence only after the pin has closed.
    target.device->UseSilence();
    report.events.insert(report.events.end(), watch.Events().begin(), watch.Events().end());
    if (!report.error.empty() && report.exitCode == 0) {
        report.exitCode = KZ_EXIT_FAILED;
    }
    output.Finish("recorded", &report);
    report.inputFramesOverFullScale = feed.FramesOverFullScale();
    report.inputPeakDbfs = KzToDbfs(feed.Peak());
    // A clip warning is added when any input frame went past full scale. Its wording depends on
    // whether the device stream carries 32-bit samples.
    if (report.inputFramesOverFullScale != 0) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the input was clipped: %llu frames went beyond full scale (its peak is "
                      "%+.2f dBFS); %s",
                      static_cast<unsigned long long>(report.inputFramesOverFullScale),
                      report.inputPeakDbfs,
                      report.deviceFormat.bits == 32
                          ? "the device's float input carried them, the recording cannot hold them"
                          : "the device's input clipped them to full scale");
        report.warnings.push_back(text);
    }
    report.ok = report.error.empty() && report.written;
    return report;
}
