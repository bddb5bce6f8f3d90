#include "tools/kzrun/record_job.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "shared/kz_pin_ids.h"
#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/pin_client.h"
#include "tools/kzrun/sound_convert.h"

namespace {

constexpr std::uint32_t kToneRate = 44100;

// The sound for the device's input, and the words that name it.
bool LoadSource(const KzRecordJob& job, KzWavAudio* sound, KzRecordResult* result) {
    char text[160];
    if (job.inputPath.empty()) {
        const std::uint32_t rate = job.rate != 0 ? job.rate : kToneRate;
        *sound = KzTestTone(rate, job.toneSeconds, job.toneHz);
        std::snprintf(text, sizeof text, "test tone %g Hz, %g s at %u Hz", job.toneHz,
                      job.toneSeconds, rate);
        result->source = text;
        return true;
    }
    if (!KzReadWav(job.inputPath, sound, &result->error)) {
        return false;
    }
    std::snprintf(text, sizeof text, "%u Hz, %u channel(s), %s, %llu frames", sound->rate,
                  sound->channels, KzWavEncodingName(sound->encoding),
                  static_cast<unsigned long long>(sound->Frames()));
    result->source = job.inputPath + " (" + text + ")";
    return true;
}

}  // namespace

KzRecordResult KzRunRecordJob(const KzRecordJob& job, const KzJobDevice& target) {
    KzRecordResult result;
    KzWavAudio sound;
    if (!LoadSource(job, &sound, &result)) {
        return result;
    }
    result.pinRate = job.rate != 0 ? job.rate : sound.rate;
    result.pinBits = job.bits != 0 ? job.bits : sound.encoding == KzWavEncoding::Pcm16 ? 16 : 24;
    result.framesWanted = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(sound.Frames()) * result.pinRate / sound.rate));
    const std::uint32_t frameBytes = result.pinBits / 8 * 2;
    const std::uint64_t bytesWanted = result.framesWanted * frameBytes;

    KzDeviceFeed feed(std::make_shared<const KzWavAudio>(std::move(sound)));
    target.device->SetAudioSource(feed.Source());
    KzStreamCounters before;

    std::vector<std::uint8_t> recorded;
    recorded.reserve(bytesWanted);
    {
        KzPinClient pin(target.fdo, KZ_STREAM_AUDIO_CAPTURE);
        NTSTATUS status = pin.Open(result.pinRate, result.pinBits);
        if (!NT_SUCCESS(status)) {
            result.error = "the capture pin refused " + std::to_string(result.pinRate) + " Hz " +
                           std::to_string(result.pinBits) + "-bit: " + KzDescribeStatus(status);
            target.device->UseSilence();
            return result;
        }
        status = pin.Run();
        if (!NT_SUCCESS(status)) {
            result.error = "the capture pin did not run: " + KzDescribeStatus(status);
            pin.Close();
            target.device->UseSilence();
            return result;
        }
        result.deviceFormat = target.device->CurrentFormat();
        before = KzStreamCounters::Now(target.fdo);
        feed.Arm();  // the sound starts with the first frames the running pin can take

        const std::uint64_t requestBytes =
            std::max<std::uint64_t>(1, result.pinRate * KZ_JOB_REQUEST_MS / 1000) * frameBytes;
        std::uint64_t offered = 0;  // room handed to the pin so far
        auto topUp = [&] {
            while (pin.InFlight() < KZ_JOB_REQUESTS_IN_FLIGHT && offered < bytesWanted) {
                const std::uint64_t n = std::min(requestBytes, bytesWanted - offered);
                if (!pin.Submit(false, std::vector<std::uint8_t>(n))) {
                    return false;
                }
                offered += n;
            }
            return true;
        };
        if (!topUp()) {
            result.error = "the stream class refused a capture request";
        }
        while (result.error.empty() && pin.InFlight() > 0) {
            std::unique_ptr<KzPinRequest> done = pin.WaitOldest(KZ_JOB_REQUEST_TIMEOUT_MS, &status);
            if (done == nullptr) {
                result.error = "no capture data for " +
                               std::to_string(KZ_JOB_REQUEST_TIMEOUT_MS / 1000) + " s";
                break;
            }
            ++result.requests;
            if (!NT_SUCCESS(status)) {
                ++result.failedRequests;
            }
            const std::uint64_t used =
                std::min<std::uint64_t>(done->header.DataUsed, done->data.size());
            if (used < done->data.size()) {
                ++result.shortRequests;
                // The pin still owes this room: offer it again.
                offered -= done->data.size() - used;
            }
            recorded.insert(recorded.end(), done->data.begin(),
                            done->data.begin() + static_cast<std::ptrdiff_t>(used));
            if (!topUp()) {
                result.error = "the stream class refused a capture request";
            }
        }
        // Counted before the stop, whose cancelled transfers are no loss.
        result.counters = KzStreamCounters::Now(target.fdo).Since(before);
        const NTSTATUS closed = pin.Close();
        if (result.error.empty() && !NT_SUCCESS(closed)) {
            result.error = "closing the capture pin: " + KzDescribeStatus(closed);
        }
    }
    target.device->UseSilence();
    result.framesRecorded = recorded.size() / frameBytes;
    if (result.error.empty()) {
        const KzWavAudio out = KzUnpackPcm(recorded, result.pinBits, result.pinRate);
        if (!KzWriteWav(job.outputPath, out, &result.error)) {
            return result;
        }
        result.ok = true;
    }
    return result;
}

void KzPrintRecordResult(const KzRecordResult& result, const KzRecordJob& job) {
    std::printf("record:\n");
    std::printf("  device input: %s\n", result.source.empty() ? "-" : result.source.c_str());
    if (result.pinRate != 0) {
        std::printf("  capture pin: %u Hz %u-bit stereo PCM; device stream %s\n", result.pinRate,
                    result.pinBits,
                    (result.deviceFormat.rate != 0 ? KzDescribeDeviceFormat(result.deviceFormat)
                                                   : std::string("not started"))
                        .c_str());
        std::printf("  recorded %llu of %llu frames in %u requests (%u short, %u failed)\n",
                    static_cast<unsigned long long>(result.framesRecorded),
                    static_cast<unsigned long long>(result.framesWanted), result.requests,
                    result.shortRequests, result.failedRequests);
        std::printf("  %s\n", result.counters.Describe().c_str());
    }
    if (result.ok) {
        std::printf("  wrote %s\n", job.outputPath.c_str());
    } else {
        std::printf("  failed: %s\n", result.error.c_str());
    }
}
