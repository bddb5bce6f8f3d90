#include "tools/kzrun/play_job.h"

#include <cstdio>
#include <memory>

#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_pin_ids.h"
#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/pin_client.h"
#include "tools/kzrun/sound_convert.h"

namespace {

// Simulated time the job lets pass after the last request completed, so that
// the transfers already filled with its data reach the device.
constexpr ULONGLONG kTailMs = 100;

void CollectSink(KzSimUsbDevice* device, std::vector<std::uint8_t>* sink) {
    const std::vector<std::uint8_t> bytes = device->TakeSink();
    sink->insert(sink->end(), bytes.begin(), bytes.end());
}

// Waits until `ms` of simulated time have passed, keeping the sink drained.
void LetTimePass(ULONGLONG ms, KzSimUsbDevice* device, std::vector<std::uint8_t>* sink) {
    const ULONGLONG until = KzClockNowMs() + ms;
    while (KzClockNowMs() < until) {
        CollectSink(device, sink);
        KzRunForMs(1);
    }
    CollectSink(device, sink);
}

}  // namespace

KzPlayResult KzRunPlayJob(const KzPlayJob& job, const std::string& input,
                          const KzJobDevice& target) {
    KzPlayResult result;
    KzWavAudio sound;
    if (!KzReadWav(input, &sound, &result.error)) {
        return result;
    }
    char text[160];
    std::snprintf(text, sizeof text, "%u Hz, %u channel(s), %s, %llu frames", sound.rate,
                  sound.channels, KzWavEncodingName(sound.encoding),
                  static_cast<unsigned long long>(sound.Frames()));
    result.source = input + " (" + text + ")";
    result.pinRate = job.rate != 0 ? job.rate : sound.rate;
    result.pinBits = job.bits != 0 ? job.bits : sound.encoding == KzWavEncoding::Pcm16 ? 16 : 24;
    const std::vector<std::uint8_t> pcm =
        KzPackPcm(KzResample(KzToStereo(sound), result.pinRate), result.pinBits);
    const std::uint32_t frameBytes = result.pinBits / 8 * 2;

    // The device's input stays silent, so that its output carries what was played.
    target.device->UseSilence();
    target.device->TakeSink();
    KzStreamCounters before;
    std::vector<std::uint8_t> sink;
    {
        KzPinClient pin(target.fdo, KZ_STREAM_AUDIO_RENDER);
        NTSTATUS status = pin.Open(result.pinRate, result.pinBits);
        if (!NT_SUCCESS(status)) {
            result.error = "the render pin refused " + std::to_string(result.pinRate) + " Hz " +
                           std::to_string(result.pinBits) + "-bit: " + KzDescribeStatus(status);
            return result;
        }
        status = pin.Run();
        if (!NT_SUCCESS(status)) {
            result.error = "the render pin did not run: " + KzDescribeStatus(status);
            return result;
        }
        result.deviceFormat = target.device->CurrentFormat();

        const std::size_t requestBytes =
            std::max<std::size_t>(1, result.pinRate * KZ_JOB_REQUEST_MS / 1000) * frameBytes;
        std::size_t sent = 0;
        auto topUp = [&] {
            while (pin.InFlight() < KZ_JOB_REQUESTS_IN_FLIGHT && sent < pcm.size()) {
                const std::size_t n = std::min(requestBytes, pcm.size() - sent);
                const auto from = pcm.begin() + static_cast<std::ptrdiff_t>(sent);
                if (!pin.Submit(true, std::vector<std::uint8_t>(from, from + n))) {
                    return false;
                }
                sent += n;
            }
            return true;
        };
        if (!topUp()) {
            result.error = "the stream class refused a render request";
        }
        while (result.error.empty() && pin.InFlight() > 0) {
            std::unique_ptr<KzPinRequest> done = pin.WaitOldest(KZ_JOB_REQUEST_TIMEOUT_MS, &status);
            CollectSink(target.device, &sink);
            if (done == nullptr) {
                result.error = "a render request was not consumed within " +
                               std::to_string(KZ_JOB_REQUEST_TIMEOUT_MS / 1000) + " s";
                break;
            }
            if (result.requests++ == 0) {
                // Counted while the data flows: from the first request the
                // device consumed to the last.
                before = KzStreamCounters::Now(target.fdo);
            }
            if (!NT_SUCCESS(status)) {
                ++result.failedRequests;
            }
            result.framesPlayed += done->data.size() / frameBytes;
            if (!topUp()) {
                result.error = "the stream class refused a render request";
            }
        }
        result.counters = KzStreamCounters::Now(target.fdo).Since(before);
        LetTimePass(kTailMs, target.device, &sink);
        const NTSTATUS closed = pin.Close();
        if (result.error.empty() && !NT_SUCCESS(closed)) {
            result.error = "closing the render pin: " + KzDescribeStatus(closed);
        }
    }
    CollectSink(target.device, &sink);

    const KzWavAudio out = KzDecodeDeviceOutput(result.deviceFormat, sink);
    result.deviceFrames = out.Frames();
    for (std::uint64_t i = 0; i < out.samples.size(); ++i) {
        if (out.samples[i] != 0.0f) {
            result.firstSoundFrame = static_cast<std::int64_t>(i / out.channels);
            break;
        }
    }
    if (result.error.empty()) {
        if (out.channels == 0) {
            result.error = "the device reported no output format";
        } else if (KzWriteWav(job.deviceOutputPath, out, &result.error)) {
            result.ok = true;
        }
    }
    return result;
}

void KzPrintPlayResult(const KzPlayResult& result, const KzPlayJob& job) {
    std::printf("play:\n");
    std::printf("  file: %s\n", result.source.empty() ? "-" : result.source.c_str());
    if (result.pinRate != 0) {
        std::printf("  render pin: %u Hz %u-bit stereo PCM; device stream %s\n", result.pinRate,
                    result.pinBits,
                    (result.deviceFormat.rate != 0 ? KzDescribeDeviceFormat(result.deviceFormat)
                                                   : std::string("not started"))
                        .c_str());
        std::printf("  played %llu frames in %u requests (%u failed)\n",
                    static_cast<unsigned long long>(result.framesPlayed), result.requests,
                    result.failedRequests);
        std::printf("  device output: %llu frames, first sound at frame %lld\n",
                    static_cast<unsigned long long>(result.deviceFrames),
                    static_cast<long long>(result.firstSoundFrame));
        std::printf("  %s\n", result.counters.Describe().c_str());
    }
    if (result.ok) {
        std::printf("  wrote %s\n", job.deviceOutputPath.c_str());
    } else {
        std::printf("  failed: %s\n", result.error.c_str());
    }
}
