/*
 * Runs the play job. The input file's format sets the pin's rate and bits unless the job names
 * them, and the render pin is started. A lambda keeps up to KZ_JOB_REQUESTS_IN_FLIGHT write
 * requests of stereo wire data queued while the loop waits on the oldest one. After every wait, a
 * KzDeviceSink moves what the simulated device output carried into a KzJobOutput, which is opened
 * in the device's reported format with a second reading of the file as latency reference. The pin
 * lives in an inner scope, so it is closed before the last collection.
 */
#include "tools/kzrun/play_job.h"

#include <cstdio>
#include <memory>

#include "platform/kernel/machine_wait.h"
#include "shared/kz_pin_ids.h"
#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/device_sink.h"
#include "tools/kzrun/engine_query.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/interrupt.h"
#include "tools/kzrun/job_steps.h"
#include "tools/kzrun/progress.h"
#include "tools/kzrun/stream_watch.h"

namespace {

// Simulated time the job lets pass after the last request completed, so that
// the transfers already filled with its data reach the device.
constexpr std::uint32_t kTailMs = 100;

}  // namespace

KzJobReport KzRunPlayJob(const KzPlayJob& job, const std::string& input,
                         const KzJobDevice& target) {
    KzJobReport report;
    report.name = "play";
    report.ran = true;
    report.outputPath = job.deviceOutputPath;
    KzFileSource probe;
    if (!probe.Open(input, &report.error)) {
        report.exitCode = KZ_EXIT_FILE;
        return report;
    }
    // A zero in the job means taking the file's own rate, or its default pin sample size.
    report.pinRate = job.rate != 0 ? job.rate : probe.Info().rate;
    report.pinBits = job.bits != 0 ? job.bits : probe.Info().DefaultPinBits();
    // A null source ends the job with the report as KzOpenPlayFile left it.
    std::unique_ptr<KzSoundSource> sound = KzOpenPlayFile(input, report.pinRate, "pin", &report);
    if (sound == nullptr) {
        return report;
    }
    // Bytes of one stereo frame on the pin: 16 bits gives 4, 24 bits gives 6.
    const std::uint32_t frameBytes = report.pinBits / 8 * 2;

    // The reference for the latency: the file at the device's rate, once known.
    KzFileSource reference;
    // This is a separate reader of the same file, because `sound` is consumed by the reads that
    // feed the pin.
    if (!reference.Open(input, &report.error)) {
        report.exitCode = KZ_EXIT_FILE;
        return report;
    }

    // The device's input stays silent, so that its output carries what was played.
    target.device->UseSilence();
    // The sink is emptied before collection starts, so the output holds only what this job's
    // stream carried.
    target.device->ClearSink();
    KzJobOutput output;
    KzDeviceSink sink(target.device, &output);
    KzStreamWatch watch;
    const double jobSeconds = static_cast<double>(report.framesWanted) / report.pinRate;
    KzJobLiveView live(target, "play", "device output",
                       KzDeviceOutputMeterSources(target.productId), jobSeconds);
    {
        KzPinClient pin(target.fdo, KZ_STREAM_AUDIO_RENDER);
        // Counted from before the stream starts: its first packets count too.
        watch.Start(target.fdo);
        // Returning here destroys `pin`, whose destructor closes a pin still open.
        if (!KzStartPin(pin, "render", target, &report)) {
            return report;
        }
        KzCheckDeviceStream(target, watch.Seconds(), &report);
        const KzSimStreamFormat& device = report.deviceFormat;
        const double deviceRate = KzDeviceRateHz(device);
        // With no output channels the job fails as a device problem (KZ_EXIT_FAILED); otherwise
        // the output file could not be opened (KZ_EXIT_FILE). The fallback message is used only
        // when Open gave none.
        if (device.outChannels == 0 ||
            !output.Open(job.deviceOutputPath, deviceRate, device.outChannels,
                         KzWavEncodingForBits(device.bits),
                         KzMakeLatencyReference(reference, deviceRate), target.spectrum,
                         &report.error)) {
            if (report.error.empty()) {
                report.error = "the device reported no output format";
            }
            report.exitCode = device.outChannels == 0 ? KZ_EXIT_FAILED : KZ_EXIT_FILE;
            return report;
        }
        sink.Start(device);

        // Frames per request: for example, 44100 Hz with a 10 ms request gives 441. The max keeps
        // at least one frame when the product rounds down to zero.
        const std::size_t requestFrames =
            std::max<std::size_t>(1, report.pinRate * KZ_JOB_REQUEST_MS / 1000);
        std::vector<float> chunk(requestFrames * sound->Channels());
        std::vector<float> stereo(requestFrames * 2);
        bool soundEnded = false;
        auto topUp = [&] {
            // Stops on an interrupt, at the sound's end, or at the in-flight limit. It returns
            // false only when Submit is refused, so an ended sound just lets the queue drain.
            while (!report.interrupted && !soundEnded &&
                   pin.InFlight() < KZ_JOB_REQUESTS_IN_FLIGHT) {
                const std::size_t frames = sound->Read(chunk.data(), requestFrames);
                if (frames == 0) {
                    soundEnded = true;
                    break;
                }
                // The source's channels are mapped onto the pin's two. The last request may carry
                // fewer than requestFrames frames.
                KzMapChannels(chunk.data(), sound->Channels(), stereo.data(), 2, frames);
                std::vector<std::uint8_t> bytes(frames * frameBytes);
                KzEncodeWire(stereo.data(), report.pinBits, frames * 2, bytes.data());
                if (!pin.Submit(true, std::move(bytes))) {
                    return false;
                }
            }
            return true;
        };
        if (!topUp()) {
            report.error = "the stream class refused a render request";
        }
        while (report.error.empty() && pin.InFlight() > 0) {
            NTSTATUS status = STATUS_SUCCESS;
            std::unique_ptr<KzPinRequest> done = pin.WaitOldest(KZ_JOB_REQUEST_TIMEOUT_MS, &status);
            // Collected after every wait, time-outs included, so the device output keeps moving
            // into the file while the job waits.
            sink.Collect();
            if (done == nullptr) {
                report.error = "a render request was not consumed within " +
                               std::to_string(KZ_JOB_REQUEST_TIMEOUT_MS / 1000) + " s";
                break;
            }
            // The engine is queried once, right after the first request completes, when the stream
            // has taken data.
            if (report.requests++ == 0) {
                report.engine = KzQueryEngine(target.fdo, target.productId, target.selectedInput);
            }
            if (!NT_SUCCESS(status)) {
                ++report.failedRequests;
            }
            // Frames are counted from each request's own size, failed requests included.
            report.frames += done->data.size() / frameBytes;
            report.interrupted = report.interrupted || KzInterruptRequested();
            // Refilling after every completion keeps the queue full. Once the sound has ended, no
            // refill happens, the queue empties and the loop ends.
            if (!topUp()) {
                report.error = "the stream class refused a render request";
            }
            if (report.requests == 1 || pin.InFlight() == 0) {
                // The render side runs short until the first data reaches it and
                // once the sound has ended: the stream's start and end, no loss.
                watch.Settle();
            } else {
                watch.Poll();
            }
            live.Update(static_cast<double>(report.frames) / report.pinRate);
        }
        // The counters and duration are read before the tail and the close, so the stop is not
        // counted as part of the stream.
        report.counters = watch.Totals();
        report.seconds = watch.Seconds();
        // Simulated time passes so that transfers already filled reach the device and the sink.
        sink.LetTimePass(kTailMs);
        const NTSTATUS closed = pin.Close();
        // A close failure is recorded only when nothing failed earlier, so the first cause stays
        // in the report.
        if (report.error.empty() && !NT_SUCCESS(closed)) {
            report.error = "closing the render pin: " + KzDescribeStatus(closed);
        }
    }
    // Collected once more after the pin has closed, to take in what the tail and the stop
    // produced.
    sink.Collect();
    report.deviceFrames = output.Frames();
    report.events.insert(report.events.end(), watch.Events().begin(), watch.Events().end());
    // An exit code set by an earlier step is kept; only an unset one becomes KZ_EXIT_FAILED.
    if (!report.error.empty() && report.exitCode == 0) {
        report.exitCode = KZ_EXIT_FAILED;
    }
    output.Finish("device output", &report);
    // Success needs both no error and the output file written.
    report.ok = report.error.empty() && report.written;
    return report;
}
