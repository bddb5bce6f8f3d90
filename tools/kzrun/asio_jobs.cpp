/*
 * Runs the record and play jobs through an ASIO driver the way an ASIO host application would.
 * OpenAsio finds the model's driver in the registry, opens it at the job's rate and makes buffers
 * for at most a stereo pair of inputs or outputs. The buffer-switch handler then moves each half
 * between the driver's buffers and a SwitchFifo. Meanwhile the job thread lets simulated time pass
 * in steps and drains or refills that FIFO, stopping on completion, an interrupt, an error or a
 * driver that stops switching. CloseAsio stops the stream and disposes of the buffers before the
 * host is freed.
 */
#include "tools/kzrun/asio_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/machine_wait.h"
#include "shared/kz_device_ids.h"
#include "tools/kzrun/asio_drivers.h"
#include "tools/kzrun/asio_host.h"
#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/device_sink.h"
#include "tools/kzrun/engine_query.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/interrupt.h"
#include "tools/kzrun/job_steps.h"
#include "tools/kzrun/progress.h"
#include "tools/kzrun/record_job.h"
#include "tools/kzrun/stream_watch.h"

namespace {

// Simulated time the play job lets pass after its last buffer, beyond the
// output latency the driver reported, so that the transfers filled reach the device.
constexpr std::uint32_t kTailMs = 100;
// The channels the jobs use: a stereo pair.
constexpr std::int32_t kPair = 2;

// These rates only appear in the error text; the driver's canSampleRate decides which rates pass.
const char* const kOfferedRates = "44100, 48000, 88200 and 96000 Hz";

// The host with its driver open at `rate` and buffers made: what the host asked and was told
// goes into report->asio. False with report->error set.
bool OpenAsio(const KzJobDevice& target, std::uint32_t rate, bool record,
              std::unique_ptr<KzAsioHost>* made, ASIOSampleType* type,
              const KzAsioHost::Handler& handler, KzJobReport* report) {
    const std::string model(KzProductName(target.productId));
    const std::vector<KzAsioDriverEntry> drivers = KzListAsioDrivers();
    const KzAsioDriverEntry* driver = KzFindAsioDriver(drivers, model);
    if (driver == nullptr) {
        report->error = "no ASIO driver is registered for the " + model +
                        " (--list-devices lists the ASIO drivers)";
        report->exitCode = KZ_EXIT_USAGE;
        return false;
    }
    // The host joins COM on this thread and creates the driver by the class id read from its ASIO
    // key.
    auto host = std::make_unique<KzAsioHost>(driver->clsid);
    if (host->Created() != S_OK) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(host->Created()));
        report->error = driver->keyName + " could not be created (" + text + ")";
        report->exitCode = KZ_EXIT_FAILED;
        return false;
    }
    KzAsioJobFacts facts;
    char name[32] = "";
    (*host)->getDriverName(name);
    facts.driver = name;
    // From this call on, each failure also stores the facts gathered so far, so the report names
    // the driver.
    if ((*host)->init(nullptr) != ASIOTrue) {
        char text[128] = "";
        (*host)->getErrorMessage(text);
        report->error = facts.driver + " did not open the device: " + text;
        report->exitCode = KZ_EXIT_FAILED;
        report->asio = facts;
        return false;
    }
    if ((*host)->canSampleRate(rate) != ASE_OK) {
        report->error = facts.driver + " does not take " + std::to_string(rate) +
                        " Hz; ASIO drivers here take " + kOfferedRates + " (--rate converts)";
        report->exitCode = KZ_EXIT_USAGE;
        report->asio = facts;
        return false;
    }
    std::int32_t inputs = 0, outputs = 0, granularity = 0;
    if ((*host)->setSampleRate(rate) != ASE_OK ||
        (*host)->getChannels(&inputs, &outputs) != ASE_OK ||
        (*host)->getBufferSize(&facts.minFrames, &facts.maxFrames, &facts.bufferFrames,
                               &granularity) != ASE_OK) {
        report->error = facts.driver + " did not answer the host's set-up calls";
        report->exitCode = KZ_EXIT_FAILED;
        report->asio = facts;
        return false;
    }
    facts.rate = rate;
    // At most a stereo pair is used: with 8 inputs, 2; with a single output, 1.
    const std::int32_t used = std::min(kPair, record ? inputs : outputs);
    for (std::int32_t c = 0; c < used; ++c) {
        ASIOChannelInfo info{};
        info.channel = c;
        info.isInput = record ? ASIOTrue : ASIOFalse;
        // The sample type comes from the last channel that answers. A channel that fails adds no
        // name, so facts.channels can end up shorter than `used`.
        if ((*host)->getChannelInfo(&info) == ASE_OK) {
            facts.channels.push_back(info.name);
            *type = info.type;
        }
    }
    facts.sampleType = KzAsioHost::SampleTypeName(*type);
    // When no channel answered, *type keeps the value the caller passed in.
    if (used == 0 || KzAsioHost::SampleBytes(*type) == 0) {
        report->error = facts.driver + " offers no " + (record ? "input" : "output") +
                        " channel the runner can use (sample " + facts.sampleType + ")";
        report->exitCode = KZ_EXIT_FAILED;
        report->asio = facts;
        return false;
    }
    // The handler must be in place before CreateBuffers, because switches can start calling it
    // once the buffers exist.
    host->SetHandler(handler);
    const ASIOError created =
        host->CreateBuffers(record ? used : 0, record ? 0 : used, facts.bufferFrames);
    if (created != ASE_OK) {
        char text[128] = "";
        (*host)->getErrorMessage(text);
        report->error = facts.driver + " made no buffers of " + std::to_string(facts.bufferFrames) +
                        " frames (" + std::to_string(created) + "): " + text;
        report->exitCode = KZ_EXIT_FAILED;
        report->asio = facts;
        return false;
    }
    (*host)->getLatencies(&facts.inputLatency, &facts.outputLatency);
    report->asio = facts;
    report->pinRate = rate;
    const std::uint32_t bytes = KzAsioHost::SampleBytes(*type);
    // Integer types give their width, so Int24 gives 24; Float32 gives 32.
    report->pinBits = *type == ASIOSTFloat32LSB ? 32 : bytes * 8;
    *made = std::move(host);
    return true;
}

// Once the stream runs: the device's format, and the driver's rate conversion when the host's
// rate is not the device's (the driver picks the device's rate for an ASIO host by its own
// rule, so a difference is no mismatch here).
void NoteDeviceStream(const KzJobDevice& target, KzJobReport* report) {
    report->deviceFormat = target.device->CurrentFormat();
    const std::uint32_t deviceRate = report->deviceFormat.rate;
    // A rate of 0 means the device has no format yet, and no conversion is noted.
    if (deviceRate != report->pinRate && deviceRate != 0) {
        report->conversions.push_back("the driver converted between the device's " +
                                      KzDescribeRate(deviceRate) + " Hz and the host's " +
                                      std::to_string(report->pinRate) + " Hz");
    }
}

// Ends the host's stream; its counts go into the report.
void CloseAsio(std::unique_ptr<KzAsioHost>& host, KzJobReport* report) {
    // An empty host is accepted, so error paths can call this whether or not the open succeeded.
    if (host == nullptr) {
        return;
    }
    (*host)->stop();
    host->DisposeBuffers();
    report->asio->switches = host->Switches();
    // requests takes the switch count truncated to 32 bits.
    report->requests = static_cast<std::uint32_t>(host->Switches());
    host.reset();
}

// Frames the host exchanged with the buffer-switch thread, interleaved stereo.
class SwitchFifo {
  public:
    void Push(const float* samples, std::size_t frames) {
        // The mutex guards the deque between the buffer-switch thread and the job thread. Push
        // reads frames × 2 interleaved floats.
        std::lock_guard<std::mutex> hold(lock_);
        samples_.insert(samples_.end(), samples, samples + frames * kPair);
    }
    // Up to `frames` frames into `out` (the rest left as it is); the frames taken.
    std::size_t Pop(float* out, std::size_t frames) {
        std::lock_guard<std::mutex> hold(lock_);
        // At most the frames asked for and at most the frames held; an empty FIFO gives 0 and
        // leaves out untouched.
        const std::size_t n = std::min(frames, samples_.size() / kPair);
        std::copy_n(samples_.begin(), n * kPair, out);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n * kPair));
        return n;
    }
    std::size_t Frames() {
        std::lock_guard<std::mutex> hold(lock_);
        return samples_.size() / kPair;
    }

  private:
    std::mutex lock_;
    std::deque<float> samples_;
};

}  // namespace

KzJobReport KzRunAsioRecordJob(const KzRecordJob& job, const KzJobDevice& target) {
    KzJobReport report;
    report.name = "record";
    report.ran = true;
    report.outputPath = job.outputPath;
    std::unique_ptr<KzSoundSource> sound = KzOpenRecordSound(job, &report);
    if (sound == nullptr) {
        return report;
    }
    const double soundRate = sound->Rate();
    const std::uint32_t soundChannels = sound->Channels();
    // The rate defaults to the sound's own rate, truncated to whole hertz.
    const std::uint32_t rate = job.rate != 0 ? job.rate : static_cast<std::uint32_t>(soundRate);

    // The buffer-switch thread hands each input half over as it comes.
    SwitchFifo fifo;
    std::atomic<bool> taking{false};
    std::unique_ptr<KzAsioHost> host;
    ASIOSampleType type = ASIOSTInt16LSB;
    std::int32_t halfFrames = 0;
    std::int32_t channels = 0;
    std::vector<float> half;
    const KzAsioHost* self = nullptr;
    // Runs on the switch thread. With only one input channel, min(c, channels - 1) reads channel 0
    // into both slots, so left and right carry the same samples.
    auto handler = [&](std::int32_t index) {
        // self stays null until OpenAsio has returned and the fields below are set, so halves
        // before then are dropped; halves before `taking` is set are dropped too.
        if (!taking.load() || self == nullptr) {
            return;
        }
        for (std::int32_t c = 0; c < kPair; ++c) {
            const void* buffer = self->Buffer(true, std::min(c, channels - 1), index);
            KzAsioToFloat(buffer, type, static_cast<std::size_t>(halfFrames), half.data() + c,
                          kPair);
        }
        fifo.Push(half.data(), static_cast<std::size_t>(halfFrames));
    };
    if (!OpenAsio(target, rate, true, &host, &type, handler, &report)) {
        return report;
    }
    // The handler captures these by reference. They are set before start, so the first switch sees
    // them.
    self = host.get();
    halfFrames = report.asio->bufferFrames;
    channels = static_cast<std::int32_t>(report.asio->channels.size());
    half.assign(static_cast<std::size_t>(halfFrames) * kPair, 0.0f);

    // With a 48000-frame sound at 44100 Hz recorded at 48000 Hz: floor(48000 × 48000 / 44100) =
    // floor(52244.9) = 52244 frames.
    report.framesWanted = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(sound->Frames()) * rate / soundRate));
    KzJobReport scratch;
    // The first source is moved into the feed, so a second one builds the latency reference. Its
    // errors go to a scratch report rather than the job's.
    std::unique_ptr<KzSoundSource> again = KzOpenRecordSound(job, &scratch);
    KzJobOutput output;
    if (again == nullptr ||
        !output.Open(job.outputPath, rate, kPair, KzWavEncodingForBits(report.pinBits),
                     KzMakeLatencyReference(*again, rate), target.spectrum, &report.error)) {
        report.exitCode = KZ_EXIT_FILE;
        // Buffers already exist on this path, so the host has to be closed before returning.
        CloseAsio(host, &report);
        return report;
    }
    again.reset();

    KzDeviceFeed feed(std::move(sound));
    target.device->SetAudioSource(feed.Source());
    KzStreamWatch watch;
    const double jobSeconds = static_cast<double>(report.framesWanted) / rate;
    KzJobLiveView live(target, "record", "tone engine, capture path",
                       KzCaptureMeterSources(target.productId), jobSeconds);
    watch.Start(target.fdo);
    // If the driver does not start, the error skips the loop, but the cleanup below still runs.
    if ((*host)->start() != ASE_OK) {
        report.error = report.asio->driver + " did not start";
    } else {
        NoteDeviceStream(target, &report);
        KzPrepareFeed(feed, soundRate, soundChannels, &report);
        // The recording starts with the first half that comes after the sound was armed.
        feed.Arm();
        taking = true;
        report.engine = KzQueryEngine(target.fdo, target.productId, target.selectedInput);
    }
    // At least one frame, so the chunk is never empty.
    std::vector<float> chunk(static_cast<std::size_t>(std::max(halfFrames, 1)) * kPair);
    std::uint64_t lastSwitches = 0;
    std::uint32_t quietMs = 0;
    while (report.error.empty() && report.frames < report.framesWanted && !report.interrupted) {
        KzRunForMs(KZ_JOB_REQUEST_MS);
        std::size_t frames = 0;
        // Drains every half queued so far; each pop is at most one half.
        while ((frames = fifo.Pop(chunk.data(), static_cast<std::size_t>(halfFrames))) != 0) {
            // The last half is cut to what is still wanted: with 1000 wanted, 900 written and 256
            // popped, 100 are kept.
            const std::size_t keep = static_cast<std::size_t>(
                std::min<std::uint64_t>(frames, report.framesWanted - report.frames));
            output.Add(chunk.data(), keep);
            report.frames += keep;
        }
        target.device->ClearSink();  // the device's output is not this job's (as the pins')
        watch.Poll();
        live.Update(static_cast<double>(report.frames) / rate);
        report.interrupted = KzInterruptRequested();
        // Any new switch resets the quiet time. When the time reaches the timeout, the error ends
        // the loop.
        quietMs = host->Switches() == lastSwitches ? quietMs + KZ_JOB_REQUEST_MS : 0;
        lastSwitches = host->Switches();
        if (quietMs >= KZ_JOB_REQUEST_TIMEOUT_MS) {
            report.error =
                "no buffer switch for " + std::to_string(KZ_JOB_REQUEST_TIMEOUT_MS / 1000) + " s";
        }
    }
    // Cleared before closing, so halves that arrive later are not queued; frames still in the FIFO
    // are discarded.
    taking = false;
    watch.Poll();
    report.counters = watch.Totals();
    report.seconds = watch.Seconds();
    CloseAsio(host, &report);
    target.device->UseSilence();
    report.events.insert(report.events.end(), watch.Events().begin(), watch.Events().end());
    // An exit code set earlier, such as KZ_EXIT_FILE, is kept.
    if (!report.error.empty() && report.exitCode == 0) {
        report.exitCode = KZ_EXIT_FAILED;
    }
    output.Finish("recorded", &report);
    report.inputFramesOverFullScale = feed.FramesOverFullScale();
    report.inputPeakDbfs = KzToDbfs(feed.Peak());
    report.ok = report.error.empty() && report.written;
    return report;
}

KzJobReport KzRunAsioPlayJob(const KzPlayJob& job, const std::string& input,
                             const KzJobDevice& target) {
    KzJobReport report;
    report.name = "play";
    report.ran = true;
    report.outputPath = job.deviceOutputPath;
    // Opened only to learn the file's rate when the job gives none.
    KzFileSource probe;
    if (!probe.Open(input, &report.error)) {
        report.exitCode = KZ_EXIT_FILE;
        return report;
    }
    const std::uint32_t rate = job.rate != 0 ? job.rate : probe.Info().rate;
    std::unique_ptr<KzSoundSource> sound = KzOpenPlayFile(input, rate, "host", &report);
    if (sound == nullptr) {
        return report;
    }
    // A separate reader of the same file builds the latency reference once the device rate is
    // known.
    KzFileSource reference;
    if (!reference.Open(input, &report.error)) {
        report.exitCode = KZ_EXIT_FILE;
        return report;
    }

    // The switch thread takes each output half from what the job thread read ahead.
    SwitchFifo fifo;
    std::atomic<bool> playing{false};
    std::atomic<std::uint64_t> played{0};
    std::unique_ptr<KzAsioHost> host;
    ASIOSampleType type = ASIOSTInt16LSB;
    std::int32_t halfFrames = 0;
    std::int32_t channels = 0;
    std::vector<float> half;
    const KzAsioHost* self = nullptr;
    auto handler = [&](std::int32_t index) {
        if (self == nullptr) {
            return;
        }
        // Zeroing first makes the driver output silence whenever playback is off or the FIFO runs
        // short.
        std::fill(half.begin(), half.end(), 0.0f);
        if (playing.load()) {
            // played counts only frames handed to the driver; the job's progress and final count
            // use it.
            played += fifo.Pop(half.data(), static_cast<std::size_t>(halfFrames));
        }
        // Only the channels that answered are written. With one output, only the left slot of each
        // pair reaches the driver.
        for (std::int32_t c = 0; c < channels; ++c) {
            KzFloatToAsio(half.data() + c, kPair, type, static_cast<std::size_t>(halfFrames),
                          self->Buffer(false, c, index));
        }
    };
    if (!OpenAsio(target, rate, false, &host, &type, handler, &report)) {
        return report;
    }
    self = host.get();
    halfFrames = report.asio->bufferFrames;
    channels = static_cast<std::int32_t>(report.asio->channels.size());
    half.assign(static_cast<std::size_t>(halfFrames) * kPair, 0.0f);

    // Silence and an empty sink before the stream starts, so the captured device output holds only
    // this job's audio.
    target.device->UseSilence();
    target.device->ClearSink();
    KzJobOutput output;
    KzDeviceSink sink(target.device, &output);
    KzStreamWatch watch;
    const double jobSeconds = static_cast<double>(report.framesWanted) / rate;
    KzJobLiveView live(target, "play", "device output",
                       KzDeviceOutputMeterSources(target.productId), jobSeconds);
    watch.Start(target.fdo);
    // Read ahead before the stream starts, so that the first halves carry the file.
    std::vector<float> chunk(static_cast<std::size_t>(halfFrames) * sound->Channels());
    std::vector<float> stereo(static_cast<std::size_t>(halfFrames) * kPair);
    bool soundEnded = false;
    auto readAhead = [&] {
        // Refills until at least four halves are queued: with halfFrames 256, reading stops at
        // 1024 frames or more.
        while (!soundEnded && fifo.Frames() < 4 * static_cast<std::size_t>(halfFrames)) {
            const std::size_t frames =
                sound->Read(chunk.data(), static_cast<std::size_t>(halfFrames));
            if (frames == 0) {
                soundEnded = true;
                break;
            }
            KzMapChannels(chunk.data(), sound->Channels(), stereo.data(), kPair, frames);
            fifo.Push(stereo.data(), frames);
            // This counts frames read, which can exceed frames played; it is cut back after the
            // stream ends.
            report.frames += frames;
        }
    };
    // Filled before start, so the first halves carry the file instead of silence.
    readAhead();
    if ((*host)->start() != ASE_OK) {
        report.error = report.asio->driver + " did not start";
    } else {
        NoteDeviceStream(target, &report);
        const KzSimStreamFormat& device = report.deviceFormat;
        const double deviceRate = KzDeviceRateHz(device);
        // The file records what the device produced, so it takes the device's rate, channels and
        // bits. outChannels 0 means no format was reported.
        if (device.outChannels == 0 ||
            !output.Open(job.deviceOutputPath, deviceRate, device.outChannels,
                         KzWavEncodingForBits(device.bits),
                         KzMakeLatencyReference(reference, deviceRate), target.spectrum,
                         &report.error)) {
            if (report.error.empty()) {
                report.error = "the device reported no output format";
            }
            // A missing format counts as a failed job; a file that could not be opened gives
            // KZ_EXIT_FILE.
            report.exitCode = device.outChannels == 0 ? KZ_EXIT_FAILED : KZ_EXIT_FILE;
        } else {
            sink.Start(device);
            // Set only once the output is open; until then the handler sends silence.
            playing = true;
            report.engine = KzQueryEngine(target.fdo, target.productId, target.selectedInput);
        }
    }
    std::uint64_t lastSwitches = 0;
    std::uint32_t quietMs = 0;
    // Playback is done when the file has ended and every queued frame has been handed to the
    // driver.
    while (report.error.empty() && !report.interrupted && !(soundEnded && fifo.Frames() == 0)) {
        KzRunForMs(KZ_JOB_REQUEST_MS);
        sink.Collect();
        readAhead();
        watch.Poll();
        live.Update(static_cast<double>(played.load()) / rate);
        report.interrupted = KzInterruptRequested();
        quietMs = host->Switches() == lastSwitches ? quietMs + KZ_JOB_REQUEST_MS : 0;
        lastSwitches = host->Switches();
        if (quietMs >= KZ_JOB_REQUEST_TIMEOUT_MS) {
            report.error =
                "no buffer switch for " + std::to_string(KZ_JOB_REQUEST_TIMEOUT_MS / 1000) + " s";
        }
    }
    report.counters = watch.Totals();
    report.seconds = watch.Seconds();
    if (report.error.empty()) {
        // The last halves, and what the driver still holds, reach the device.
        const auto latencyMs =
            static_cast<std::uint32_t>(std::ceil(1000.0 * report.asio->outputLatency / rate));
        // With outputLatency 512 and halfFrames 256 at 48000 Hz, the wait is 100 + ceil(10.67) +
        // ceil(10.67) = 122 ms of simulated time.
        sink.LetTimePass(kTailMs + latencyMs +
                         static_cast<std::uint32_t>(std::ceil(2000.0 * halfFrames / rate)));
    }
    // Cleared before closing, so any switch still to come outputs silence instead of taking
    // frames.
    playing = false;
    CloseAsio(host, &report);
    // This runs after closing, so the sink also collects the device output produced during the
    // stop.
    sink.Collect();
    // Frames read ahead but never handed to the driver are not counted.
    report.frames = std::min<std::uint64_t>(report.frames, played.load());
    report.deviceFrames = output.Frames();
    report.events.insert(report.events.end(), watch.Events().begin(), watch.Events().end());
    if (!report.error.empty() && report.exitCode == 0) {
        report.exitCode = KZ_EXIT_FAILED;
    }
    output.Finish("device output", &report);
    report.ok = report.error.empty() && report.written;
    return report;
}
