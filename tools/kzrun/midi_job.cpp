#include "tools/kzrun/midi_job.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/kernel/wait.h"
#include "platform/ks/ks_music.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_pin_ids.h"
#include "sim/usb/sim_usb_midi.h"
#include "tools/kzrun/midi_file.h"

namespace {

// Read requests the capture side keeps in flight, and the room of each.
constexpr std::size_t kCaptureReads = 8;
constexpr ULONG kCaptureSrbBytes = 64;
// How long a write request may take, and when the job has seen everything:
// no new MIDI on either side for kQuietMs of simulated time (at most kLongestMs).
constexpr ULONG kRequestWaitMs = 10000;
constexpr LONGLONG kPollMs = 10;
constexpr LONGLONG kQuietMs = 200;
constexpr LONGLONG kLongestMs = 10000;

struct Request {
    KzMidiBytes data;
    KSSTREAM_HEADER header{};
    KzKsDataRequest* request = nullptr;
};

void Pause(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = KzRelativeMs(milliseconds);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Opens a MIDI stream with the MIDI format and runs it.
NTSTATUS OpenRunning(PDEVICE_OBJECT fdo, ULONG index, KzKsStream** stream) {
    KSDATAFORMAT format{};
    format.FormatSize = sizeof(format);
    format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    NTSTATUS status = KzKsOpenStream(fdo, index, &format, stream);
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        if (NT_SUCCESS(status)) {
            status = KzKsSetState(*stream, state);
        }
    }
    return status;
}

// The capture pin with its read requests in flight; keeps what it delivers.
class CaptureSide {
  public:
    explicit CaptureSide(KzKsStream* stream) : stream_(stream) {
        for (std::size_t i = 0; i < kCaptureReads; ++i) {
            Submit();
        }
    }
    // Takes the completed reads in order and resubmits them; true when one
    // carried MIDI.
    bool Collect() {
        bool news = false;
        while (!reads_.empty() && KzKsDataComplete(reads_.front()->request)) {
            news = Take(*reads_.front()) || news;
            reads_.pop_front();
            Submit();
        }
        return news;
    }
    // Stops and closes the pin; every read still in flight completes.
    void Close() {
        KzKsSetState(stream_, KSSTATE_STOP);
        KzKsCloseStream(stream_);
        for (auto& read : reads_) {
            if (KzKsWaitData(read->request, kRequestWaitMs) != STATUS_TIMEOUT) {
                Take(*read);
            }
        }
        reads_.clear();
    }
    const KzMidiBytes& Bytes() const { return bytes_; }

  private:
    void Submit() {
        auto read = std::make_unique<Request>();
        read->data.assign(kCaptureSrbBytes, 0);
        read->header.Size = sizeof(read->header);
        read->header.Data = read->data.data();
        read->header.FrameExtent = kCaptureSrbBytes;
        read->request = KzKsSubmitData(stream_, false, &read->header);
        if (read->request != nullptr) {
            reads_.push_back(std::move(read));
        }
    }
    // A completed read's event joins the bytes; the request is released.
    bool Take(Request& read) {
        bool carried = false;
        const NTSTATUS status = KzKsDataSrb(read.request)->Status;
        if (NT_SUCCESS(status) && read.header.DataUsed >= sizeof(KSMUSICFORMAT)) {
            KSMUSICFORMAT event;
            std::memcpy(&event, read.data.data(), sizeof(event));
            const ULONG room = read.header.DataUsed - static_cast<ULONG>(sizeof(event));
            const ULONG count = event.ByteCount < room ? event.ByteCount : room;
            bytes_.insert(bytes_.end(), read.data.begin() + sizeof(event),
                          read.data.begin() + sizeof(event) + count);
            carried = count != 0;
        }
        KzKsReleaseData(read.request);
        return carried;
    }

    KzKsStream* stream_;
    std::deque<std::unique_ptr<Request>> reads_;
    KzMidiBytes bytes_;
};

// One write request carrying one KSMUSICFORMAT event; waited for.
NTSTATUS WriteEvent(KzKsStream* stream, ULONG deltaMs, const KzMidiBytes& bytes) {
    Request write;
    const KSMUSICFORMAT header{deltaMs, static_cast<ULONG>(bytes.size())};
    write.data.assign(KzMusicEventSpan(header.ByteCount), 0);
    std::memcpy(write.data.data(), &header, sizeof(header));
    std::memcpy(write.data.data() + sizeof(header), bytes.data(), bytes.size());
    write.header.Size = sizeof(write.header);
    write.header.Data = write.data.data();
    write.header.FrameExtent = static_cast<ULONG>(write.data.size());
    write.header.DataUsed = static_cast<ULONG>(write.data.size());
    write.request = KzKsSubmitData(stream, true, &write.header);
    if (write.request == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = KzKsWaitData(write.request, kRequestWaitMs);
    if (status != STATUS_TIMEOUT) {
        KzKsReleaseData(write.request);
    }
    return status;
}

// The job's messages: a file's, or the raw bytes as one message.
bool Messages(const std::string& file, const KzMidiBytes& bytes,
              std::vector<KzTimedMidiMessage>* messages, std::string* error) {
    if (!file.empty()) {
        return KzReadMidiFile(file, messages, error);
    }
    messages->assign(1, KzTimedMidiMessage{0.0, bytes});
    return true;
}

}  // namespace

KzMidiResult KzRunMidiJob(const KzMidiJob& job, const KzJobDevice& target) {
    KzMidiResult result;
    const KzSimUsbModel& model = target.device->Model();
    result.hasMidiOut = KzSimMidiOutEndpoint(model) != 0;
    result.hasMidiIn = KzSimMidiInEndpoint(model) != 0;
    std::vector<KzTimedMidiMessage> toSend;
    std::vector<KzTimedMidiMessage> toFeed;
    if ((job.Sends() && !Messages(job.sendFile, job.sendBytes, &toSend, &result.error)) ||
        (job.Feeds() && !Messages(job.feedFile, job.feedBytes, &toFeed, &result.error))) {
        return result;
    }

    const HW_STREAM_DESCRIPTOR* streams = KzKsStreamDescriptor(target.fdo);
    if (streams == nullptr ||
        (&streams->StreamInfo)[KZ_STREAM_MIDI_CAPTURE].NumberOfPossibleInstances == 0) {
        result.error = "this model offers no MIDI pins";
        return result;
    }
    KzKsStream* capture = nullptr;
    NTSTATUS status = OpenRunning(target.fdo, KZ_STREAM_MIDI_CAPTURE, &capture);
    if (!NT_SUCCESS(status)) {
        result.error = "the MIDI capture pin did not open: " + KzDescribeStatus(status);
        if (capture != nullptr) {
            KzKsCloseStream(capture);
        }
        return result;
    }
    CaptureSide captureSide(capture);
    KzMidiBytes deviceOut;

    KzKsStream* render = nullptr;
    if (job.Sends()) {
        status = OpenRunning(target.fdo, KZ_STREAM_MIDI_RENDER, &render);
        if (!NT_SUCCESS(status)) {
            result.error = "the MIDI render pin did not open: " + KzDescribeStatus(status);
        }
        double previous = 0.0;
        for (const KzTimedMidiMessage& message : toSend) {
            if (render == nullptr || !NT_SUCCESS(status)) {
                break;
            }
            const auto delta = static_cast<ULONG>((message.seconds - previous) * 1000.0 + 0.5);
            previous = message.seconds;
            if (NT_SUCCESS(WriteEvent(render, delta, message.bytes))) {
                ++result.sentSrbs;
            } else {
                ++result.failedSrbs;
            }
            captureSide.Collect();
        }
    }
    for (const KzTimedMidiMessage& message : toFeed) {
        KzSimFeedMidiIn(*target.device, message.bytes);
        ++result.fedMessages;
    }
    if (job.Controls()) {
        result.hasControls = KzSimQueueControlEvents(*target.device, job.controlEvents);
        result.controlEvents = result.hasControls ? job.controlEvents.size() : 0;
    }

    // Until nothing new has come on either side for a while.
    for (LONGLONG quiet = 0, waited = 0; quiet < kQuietMs && waited < kLongestMs;
         waited += kPollMs) {
        const KzMidiBytes more = KzSimTakeMidiOut(*target.device);
        deviceOut.insert(deviceOut.end(), more.begin(), more.end());
        const bool news = captureSide.Collect() || !more.empty();
        quiet = news ? 0 : quiet + kPollMs;
        Pause(kPollMs);
    }
    if (render != nullptr) {
        KzKsSetState(render, KSSTATE_STOP);
        KzKsCloseStream(render);
    }
    captureSide.Close();
    result.toDevice = KzSplitMidiMessages(deviceOut);
    result.captured = KzSplitMidiMessages(captureSide.Bytes());
    result.ok = result.error.empty() && result.failedSrbs == 0;
    return result;
}

namespace {

void PrintMessages(std::FILE* out, const char* heading, const std::vector<KzMidiBytes>& messages) {
    std::fprintf(out, "  %s (%zu message%s)%s\n", heading, messages.size(),
                 messages.size() == 1 ? "" : "s", messages.empty() ? "" : ":");
    for (const KzMidiBytes& message : messages) {
        std::fprintf(out, "    %s\n", KzDescribeMidiMessage(message).c_str());
    }
}

}  // namespace

void KzPrintMidiResult(std::FILE* out, const KzMidiResult& result, const KzMidiJob& job) {
    if (!result.error.empty()) {
        std::fprintf(out, "midi: %s\n", result.error.c_str());
        return;
    }
    std::fprintf(out, "midi:");
    if (job.Sends()) {
        std::fprintf(out, " %zu write request%s through the MIDI render pin", result.sentSrbs,
                     result.sentSrbs == 1 ? "" : "s");
        if (result.failedSrbs != 0) {
            std::fprintf(out, " (%zu refused)", result.failedSrbs);
        }
    }
    if (job.Feeds()) {
        std::fprintf(out, "%s %zu message%s fed into the device's MIDI input",
                     job.Sends() ? ";" : "", result.fedMessages,
                     result.fedMessages == 1 ? "" : "s");
    }
    if (job.Controls()) {
        std::fprintf(out, "%s %zu controller event%s reported by the device",
                     job.Sends() || job.Feeds() ? ";" : "", result.controlEvents,
                     result.controlEvents == 1 ? "" : "s");
    }
    std::fprintf(out, "\n");
    if (job.Sends() && !result.hasMidiOut) {
        std::fprintf(out, "  to the device: this model has no MIDI OUT pipe\n");
    } else if (job.Sends()) {
        PrintMessages(out, "to the device", result.toDevice);
    }
    if (job.Feeds() && !result.hasMidiIn) {
        std::fprintf(out, "  this model has no MIDI input: nothing was fed\n");
    }
    if (job.Controls() && !result.hasControls) {
        std::fprintf(out, "  this model reports no controller events on its own pipe\n");
    }
    PrintMessages(out, "from the capture pin", result.captured);
}
