/*
 * Runs a MIDI job against a simulated USB device through the driver's kernel streaming pins.
 * KzRunMidiJob loads what to send and feed through KzBeginMidiJob. It opens the capture pin and
 * keeps reads in flight through CaptureSide, writes each message to the render pin as one timed
 * event, feeds input bytes and controller events into the simulated device, and waits until both
 * sides go quiet. KzFinishMidiOut then takes what the device's MIDI OUT pipe received from the
 * device log and matches it against what was sent, to find what the driver did not pass on. The
 * captured bytes are split into messages, and KzPrintMidiResult renders the result.
 */
#include "tools/kzrun/midi_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>

#include "platform/kernel/wait.h"
#include "platform/ks/ks_music.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_pin_ids.h"
#include "sim/usb/sim_usb_midi.h"
#include "tools/kzrun/exit_codes.h"
#include "tools/kzrun/midi_file.h"
#include "tools/kzrun/midi_out_pipe.h"

namespace {

// Read requests the capture side keeps in flight, and the room of each.
constexpr std::size_t kCaptureReads = 8;
constexpr ULONG kCaptureSrbBytes = 64;
// How long a write request may take, and when the job has seen everything:
// no new MIDI on either side for kQuietMs of simulated time (at most kLongestMs).
constexpr ULONG kRequestWaitMs = 10000;
constexpr LONGLONG kPollMs = 10;
// Together these end the wait after 20 polls in a row without news, or after 1000 polls at most.
constexpr LONGLONG kQuietMs = 200;
constexpr LONGLONG kLongestMs = 10000;

// header.Data points into `data`, so a Request must keep its address while its request is in
// flight; CaptureSide holds Requests through unique_ptr, so the deque moving its elements leaves
// each Request in place.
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
    // The states go ACQUIRE, PAUSE, RUN and stop at the first failure. *stream may be set even
    // when the result is a failure, so callers close a non-null stream.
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
    // A read whose submission fails is not kept, so fewer than kCaptureReads may be in flight.
    explicit CaptureSide(KzKsStream* stream) : stream_(stream) {
        for (std::size_t i = 0; i < kCaptureReads; ++i) {
            Submit();
        }
    }
    // Takes the completed reads in order and resubmits them; true when one
    // carried MIDI.
    bool Collect() {
        bool news = false;
        // Only the oldest read is looked at, so a read that completes before an older one waits
        // for it, and the bytes keep the order the reads were submitted in.
        while (!reads_.empty() && KzKsDataComplete(reads_.front()->request)) {
            // Take comes before the ||, so every completed read is taken even after news is true.
            news = Take(*reads_.front()) || news;
            reads_.pop_front();
            // Each completed read is replaced at once, so the number in flight stays as it was.
            Submit();
        }
        return news;
    }
    // Stops and closes the pin; every read still in flight completes.
    void Close() {
        KzKsSetState(stream_, KSSTATE_STOP);
        KzKsCloseStream(stream_);
        // A read that completes within kRequestWaitMs is taken, so bytes that arrive while the pin
        // stops still count; one that times out adds nothing.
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
        // A completed read holds a KSMUSICFORMAT header followed by its bytes; a read shorter than
        // the header carries nothing.
        if (NT_SUCCESS(status) && read.header.DataUsed >= sizeof(KSMUSICFORMAT)) {
            KSMUSICFORMAT event;
            std::memcpy(&event, read.data.data(), sizeof(event));
            const ULONG room = read.header.DataUsed - static_cast<ULONG>(sizeof(event));
            // The count is held to the bytes delivered after the header: with DataUsed 11 and an
            // 8-byte header, room is 3, so a ByteCount of 5 copies 3.
            const ULONG count = event.ByteCount < room ? event.ByteCount : room;
            bytes_.insert(bytes_.end(), read.data.begin() + sizeof(event),
                          read.data.begin() + sizeof(event) + count);
            carried = count != 0;
        }
        // The request is released whatever its status, after its data has been copied.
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
    // The buffer holds the header (time delta, byte count) and then the bytes. It is sized by
    // KzMusicEventSpan for that count and zero-filled, so any room past the bytes is zero.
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
    // Each write is waited for up to kRequestWaitMs before the next is submitted, so events reach
    // the pin one at a time and in order.
    const NTSTATUS status = KzKsWaitData(write.request, kRequestWaitMs);
    if (status != STATUS_TIMEOUT) {
        KzKsReleaseData(write.request);
    }
    return status;
}

}  // namespace

bool KzMidiJobMessages(const std::string& file, const KzMidiBytes& bytes,
                       std::vector<KzTimedMidiMessage>* messages, std::string* error) {
    // A named file takes precedence over the bytes.
    if (!file.empty()) {
        return KzReadMidiFile(file, messages, error);
    }
    // The bytes become one message at time 0; they may hold several MIDI messages, which
    // KzSplitTimedMidi separates.
    messages->assign(1, KzTimedMidiMessage{0.0, bytes});
    return true;
}

// The times are dropped: each message's bytes are split as a receiver reads them, and the parts
// are kept in order for comparing and printing.
std::vector<KzMidiBytes> KzSplitTimedMidi(const std::vector<KzTimedMidiMessage>& timed) {
    std::vector<KzMidiBytes> all;
    for (const KzTimedMidiMessage& message : timed) {
        for (KzMidiBytes& part : KzSplitMidiMessages(message.bytes)) {
            all.push_back(std::move(part));
        }
    }
    return all;
}

namespace {

// The write request's time delta: milliseconds since the previous message,
// held to what the field takes.
ULONG DeltaMs(double seconds) {
    // Rounds to the nearest millisecond: 0.0125 s gives 12.5 + 0.5, so 13 ms. A negative interval
    // becomes 0, and one beyond the ULONG range becomes its maximum.
    const double ms = std::max(0.0, seconds * 1000.0 + 0.5);
    return ms >= static_cast<double>(std::numeric_limits<ULONG>::max())
               ? std::numeric_limits<ULONG>::max()
               : static_cast<ULONG>(ms);
}

}  // namespace

std::vector<std::vector<std::uint8_t>> KzMidiOutTransfers(const KzSimUsbDevice& device,
                                                          std::uint8_t endpoint, std::size_t from) {
    std::vector<std::vector<std::uint8_t>> transfers;
    // The log is copied and scanned only from `from` on, so transfers logged before a job starts
    // are left out.
    const std::vector<KzSimUsbRecord> log = device.Log();
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].kind == KzSimUsbRecord::Kind::TransferOut && log[i].endpoint == endpoint) {
            transfers.push_back(log[i].data);
        }
    }
    return transfers;
}

// Greedy in-order matching: each carried message pairs with at most one sent message, and the
// search for each sent message starts after the last pair. Example: with sent A, B, C and carried
// A, C, A pairs with 0, B finds nothing from 1 and is dropped, and C pairs with 1, so the result
// is B.
std::vector<KzMidiBytes> KzMidiNotPassedOn(const std::vector<KzMidiBytes>& sent,
                                           const std::vector<KzMidiBytes>& carried) {
    std::vector<KzMidiBytes> dropped;
    std::size_t next = 0;
    for (const KzMidiBytes& message : sent) {
        std::size_t at = next;
        while (at < carried.size() && !KzSameMidiMessage(message, carried[at])) {
            ++at;
        }
        // An unmatched message leaves `next` where it was, so later messages can still pair with
        // anything after the last match.
        if (at < carried.size()) {
            next = at + 1;
        } else {
            dropped.push_back(message);
        }
    }
    return dropped;
}

bool KzBeginMidiJob(const KzMidiJob& job, const KzJobDevice& target, KzMidiResult* result,
                    std::vector<KzTimedMidiMessage>* toSend,
                    std::vector<KzTimedMidiMessage>* toFeed) {
    const KzSimUsbModel& model = target.device->Model();
    // An endpoint of 0 means the model has no such pipe.
    result->hasMidiOut = KzSimMidiOutEndpoint(model) != 0;
    result->hasMidiIn = KzSimMidiInEndpoint(model) != 0;
    // Passed to KzSplitMidiOutPipe and used by the printout to list device messages on the MIDI
    // OUT pipe; it holds only when the model has MIDI OUT and pipeLayout is 2.
    result->framedPipe = result->hasMidiOut && model.pipeLayout == 2;
    // The send file is loaded first, and if it fails the feed file is not tried; either failure
    // ends the job with KZ_EXIT_FILE and the cause in result->error.
    if ((job.Sends() && !KzMidiJobMessages(job.sendFile, job.sendBytes, toSend, &result->error)) ||
        (job.Feeds() && !KzMidiJobMessages(job.feedFile, job.feedBytes, toFeed, &result->error))) {
        result->exitCode = KZ_EXIT_FILE;
        return false;
    }
    return true;
}

void KzFinishMidiOut(const KzJobDevice& target, std::size_t logStart, KzMidiResult* result) {
    if (!result->hasMidiOut) {
        return;
    }
    const std::uint8_t endpoint = KzSimMidiOutEndpoint(target.device->Model());
    // Only OUT transfers on the MIDI endpoint logged since logStart are split, so traffic from
    // before the job is not counted.
    KzMidiOutTraffic traffic = KzSplitMidiOutPipe(
        KzMidiOutTransfers(*target.device, endpoint, logStart), result->framedPipe);
    result->toDevice = std::move(traffic.midi);
    result->deviceMessages = std::move(traffic.deviceMessages);
    // result->sent must be filled before this call; KzRunMidiJob fills it before opening any pin.
    result->dropped = KzMidiNotPassedOn(result->sent, result->toDevice);
}

bool KzOffersMidiPins(PDEVICE_OBJECT fdo) {
    const HW_STREAM_DESCRIPTOR* streams = KzKsStreamDescriptor(fdo);
    // Both MIDI pins must allow at least one instance.
    return streams != nullptr &&
           (&streams->StreamInfo)[KZ_STREAM_MIDI_CAPTURE].NumberOfPossibleInstances != 0 &&
           (&streams->StreamInfo)[KZ_STREAM_MIDI_RENDER].NumberOfPossibleInstances != 0;
}

KzMidiResult KzRunMidiJob(const KzMidiJob& job, const KzJobDevice& target) {
    KzMidiResult result;
    const KzSimUsbModel& model = target.device->Model();
    std::vector<KzTimedMidiMessage> toSend;
    std::vector<KzTimedMidiMessage> toFeed;
    if (!KzBeginMidiJob(job, target, &result, &toSend, &toFeed)) {
        return result;
    }
    if (!KzOffersMidiPins(target.fdo)) {
        result.error =
            "the " + std::string(model.name) + " has no MIDI pins: a MIDI job cannot run on it";
        result.exitCode = KZ_EXIT_USAGE;
        return result;
    }
    // The sent messages are split before any pin opens, so KzFinishMidiOut has them to compare
    // against.
    result.sent = KzSplitTimedMidi(toSend);
    result.fed = KzSplitTimedMidi(toFeed);
    KzKsStream* capture = nullptr;
    NTSTATUS status = OpenRunning(target.fdo, KZ_STREAM_MIDI_CAPTURE, &capture);
    if (!NT_SUCCESS(status)) {
        result.error = "the MIDI capture pin did not open: " + KzDescribeStatus(status);
        result.exitCode = KZ_EXIT_FAILED;
        // OpenRunning may have opened the stream before a state change failed, so it is closed
        // here.
        if (capture != nullptr) {
            KzKsCloseStream(capture);
        }
        return result;
    }
    // Reads are in flight before anything is written, so replies sent during the writes are
    // captured.
    CaptureSide captureSide(capture);
    // What the pipe carried before the job (the start-up's device messages) is not the job's.
    KzSimTakeMidiOut(*target.device);
    // Transfers logged from here on belong to the job.
    const std::size_t logStart = target.device->LogSize();

    KzKsStream* render = nullptr;
    if (job.Sends()) {
        status = OpenRunning(target.fdo, KZ_STREAM_MIDI_RENDER, &render);
        // A failed render open does not end the job: the loop below writes nothing, but feeding,
        // controller events and capture still run, and the error is reported at the end.
        if (!NT_SUCCESS(status)) {
            result.error = "the MIDI render pin did not open: " + KzDescribeStatus(status);
            result.exitCode = KZ_EXIT_FAILED;
        }
        double previous = 0.0;
        for (const KzTimedMidiMessage& message : toSend) {
            if (render == nullptr || !NT_SUCCESS(status)) {
                break;
            }
            // Each event's delta is the time since the message before it in the list, starting
            // from 0, so the file's timing reaches the pin.
            const ULONG delta = DeltaMs(message.seconds - previous);
            previous = message.seconds;
            if (NT_SUCCESS(WriteEvent(render, delta, message.bytes))) {
                ++result.writeRequests;
            } else {
                ++result.refusedRequests;
            }
            // Collecting between writes resubmits completed reads, so the reads in flight do not
            // run out during a long send.
            captureSide.Collect();
        }
    }
    for (const KzTimedMidiMessage& message : toFeed) {
        KzSimFeedMidiIn(*target.device, message.bytes);
    }
    if (job.Controls()) {
        result.hasControls = KzSimQueueControlEvents(*target.device, job.controlEvents);
        // The events are counted only when the device took them.
        result.controlEvents = result.hasControls ? job.controlEvents.size() : 0;
    }

    // Until nothing new has come on either side for a while.
    for (LONGLONG quiet = 0, waited = 0; quiet < kQuietMs && waited < kLongestMs;
         waited += kPollMs) {
        // Drained MIDI OUT traffic also counts as news. Because || stops at the first true, that
        // side is drained on a later poll when capture had news. Each poll without news adds
        // kPollMs to quiet, and any news sets it back to 0.
        const bool news = captureSide.Collect() || !KzSimTakeMidiOut(*target.device).empty();
        quiet = news ? 0 : quiet + kPollMs;
        Pause(kPollMs);
    }
    // render is null when the job sends nothing, or when the open failed before setting it.
    if (render != nullptr) {
        KzKsSetState(render, KSSTATE_STOP);
        KzKsCloseStream(render);
    }
    // Closing capture takes in the reads still in flight before the captured bytes are split
    // below.
    captureSide.Close();
    KzFinishMidiOut(target, logStart, &result);
    result.captured = KzSplitMidiMessages(captureSide.Bytes());
    // Refused writes become the error only when nothing failed earlier, so the first cause is the
    // one reported.
    if (result.error.empty() && result.refusedRequests != 0) {
        result.error = std::to_string(result.refusedRequests) +
                       " write request(s) refused by the MIDI render pin";
        result.exitCode = KZ_EXIT_FAILED;
    }
    result.ok = result.error.empty();
    return result;
}

namespace {

const char* Plural(std::size_t n) {
    return n == 1 ? "" : "s";
}

// The note is appended only to messages whose meaning begins with "Identity Request".
void PrintMessages(std::FILE* out, const std::string& heading,
                   const std::vector<KzMidiBytes>& messages, const char* note = nullptr) {
    std::fprintf(out, "  %s (%zu message%s)%s\n", heading.c_str(), messages.size(),
                 Plural(messages.size()), messages.empty() ? "" : ":");
    for (const KzMidiBytes& message : messages) {
        std::fprintf(out, "    %s%s\n", KzDescribeMidiMessage(message).c_str(),
                     note != nullptr && KzMidiMeaning(message).rfind("Identity Request", 0) == 0
                         ? note
                         : "");
    }
}

bool RepliedToIdentity(const std::vector<KzMidiBytes>& captured) {
    return std::any_of(captured.begin(), captured.end(), [](const KzMidiBytes& m) {
        return KzMidiMeaning(m).rfind("Identity Reply", 0) == 0;
    });
}

}  // namespace

void KzPrintMidiResult(std::FILE* out, const KzMidiResult& result, const KzMidiJob& job) {
    // When nothing was sent or fed, the error is the whole output.
    if (!result.error.empty() && result.sent.empty() && result.fed.empty()) {
        std::fprintf(out, "midi: %s\n", result.error.c_str());
        return;
    }
    std::string head;
    if (job.Sends()) {
        // writeRequests counts only the requests the pin accepted; refused ones are added after
        // it.
        head += "sent " + std::to_string(result.sent.size()) + " message" +
                Plural(result.sent.size()) + " in " + std::to_string(result.writeRequests) +
                (result.viaService ? " send" + std::string(Plural(result.writeRequests)) +
                                         " through the MIDI service (1)"
                                   : " write request" + std::string(Plural(result.writeRequests)) +
                                         " through the MIDI render pin");
        if (result.refusedRequests != 0) {
            head += " (" + std::to_string(result.refusedRequests) + " refused)";
        }
    }
    if (job.Feeds()) {
        head += (head.empty() ? "" : "; ") + std::string("fed ") +
                std::to_string(result.fed.size()) + " message" + Plural(result.fed.size()) +
                " into the device's MIDI input";
    }
    if (job.Controls()) {
        head += (head.empty() ? "" : "; ") + std::to_string(result.controlEvents) +
                " controller event" + Plural(result.controlEvents) + " reported by the device";
    }
    std::fprintf(out, "midi: %s\n", head.c_str());
    if (job.Sends()) {
        PrintMessages(out, "sent", result.sent);
        if (!result.hasMidiOut) {
            std::fprintf(out,
                         "  to the device: this model has no MIDI OUT pipe; nothing sent "
                         "reaches the device\n");
        } else {
            PrintMessages(out, "to the device's MIDI OUT pipe", result.toDevice);
            if (!result.dropped.empty()) {
                // A dropped Identity Request gets the note only when an Identity Reply was
                // captured.
                PrintMessages(out, "dropped by the driver, not passed to the device",
                              result.dropped,
                              RepliedToIdentity(result.captured)
                                  ? " (answered by the driver: the reply is on the capture pin)"
                                  : nullptr);
            }
        }
    }
    // Device messages are listed only for a pipe that carries them together with MIDI.
    if (result.framedPipe && !result.deviceMessages.empty()) {
        std::fprintf(out, "  device messages on the same pipe, not MIDI (%zu): %s\n",
                     result.deviceMessages.size(),
                     KzCountDeviceMessages(result.deviceMessages).c_str());
    }
    if (job.Feeds() && !result.hasMidiIn) {
        std::fprintf(out, "  this model has no MIDI input: nothing was fed\n");
    } else if (job.Feeds() && result.framedPipe) {
        std::fprintf(out,
                     "  this model's MIDI input is its device-message pipe (bulk IN): the "
                     "driver takes device-message frames there, not raw MIDI bytes\n");
    }
    if (job.Controls() && !result.hasControls) {
        std::fprintf(out, "  this model reports no controller events on its own pipe\n");
    }
    // The captured messages are always listed, even when there are none.
    PrintMessages(out,
                  result.viaService ? "to the MIDI service's callbacks" : "from the capture pin",
                  result.captured);
    if (!result.error.empty()) {
        std::fprintf(out, "  failed: %s\n", result.error.c_str());
    }
}
