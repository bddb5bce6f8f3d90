// KzKMsgChannel: the command block, the client's events and shared buffer,
// the worker pass, and the closing of connections whose process exits.
#include "kernel/driver/channels/kz_kmsg_channel.h"

#include <algorithm>
#include <cstring>

#include "kernel/driver/channels/kz_channel_support.h"
#include "kernel/driver/channels/kz_kmsg_request.h"
#include "kernel/driver/driver/kz_user_event.h"
#include "platform/kernel/wait.h"
#include "platform/ob/object.h"

using KzReply::WriteStatus;
using KzReply::WriteU32;
using KzReply::WriteUserAddress;

namespace {

constexpr ULONG kBufferTag = KzPoolTag("KzMb");
constexpr ULONG kKmsgScratchTag = KzPoolTag("KzMt");
constexpr ULONG kIdleWaitMs = 100;
}  // namespace

KzKMsgChannel::KzKMsgChannel() {
    // Each channel joins the process-exit watch as it is made, so a client's exit can close its
    // connection.
    Register();
}

KzKMsgChannel::~KzKMsgChannel() {
    // Leaving the watch first means no exit handler can reach this object while it is torn down.
    Unregister();
    requestMutex_.Wait();
    notOpen.store(true);
    // notOpen together with the ready event ends a worker wait in Run; the mutex is let go before
    // StopWorker.
    if (readyEvent_ != nullptr) {
        KeSetEvent(readyEvent_, IO_NO_INCREMENT, FALSE);
    }
    requestMutex_.Release();
    StopWorker();
    requestMutex_.Wait();
    // The extra events are dropped only here or when replaced; closing a connection keeps them.
    KzReleaseUserEvent(&extraEvent_);
    KzReleaseUserEvent(&extraEvent2_);
    DropClientResources();
    requestMutex_.Release();
}

void KzKMsgChannel::Register() {
    KzWatchProcessExits(this, &KzKMsgChannel::OnProcessExit);
}

void KzKMsgChannel::Unregister() {
    KzUnwatchProcessExits(this);
}

void KzKMsgChannel::OnProcessExit(void* owner, PEPROCESS process) {
    auto* channel = static_cast<KzKMsgChannel*>(owner);
    channel->requestMutex_.Wait();
    // Only an open connection made by the exiting process closes; other processes' exits leave it
    // alone.
    if (!channel->notOpen.load() && channel->ownerProcess_ == process) {
        channel->CloseConnection();
    }
    channel->requestMutex_.Release();
    // The subclass hook runs after the mutex is released, for every exiting process.
    channel->OnClientProcessExit(process);
}

bool KzKMsgChannel::SignalData() {
    // With no data event from the client this only reports success.
    if (dataEvent_ != nullptr) {
        KeSetEvent(dataEvent_, IO_NO_INCREMENT, FALSE);
    }
    return true;
}

// --- events and buffer ---------------------------------------------------------------------

bool KzKMsgChannel::AllocateBuffer(std::uint32_t size) {
    ReleaseBuffer();
    // bufferSize_ keeps the requested size even when the request is refused.
    bufferSize_ = size;
    if (size == 0 || size > KZ_KMSG_MAX_BUFFER_BYTES) {
        return false;
    }
    // Whole pages, zeroed: the program sees nothing but its own buffer.
    const auto bytes =
        static_cast<std::uint32_t>((size + KZ_PAGE_SIZE - 1) / KZ_PAGE_SIZE * KZ_PAGE_SIZE);
    // With 4096-byte pages, a 5000-byte request allocates 8192 bytes.
    buffer_ = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kBufferTag));
    if (buffer_ == nullptr) {
        return false;
    }
    std::memset(buffer_, 0, bytes);
    bufferBytes_ = bytes;
    // The descriptor covers the requested size, not the rounded pages.
    mdl_ = IoAllocateMdl(buffer_, size, FALSE, FALSE, nullptr);
    if (mdl_ == nullptr) {
        ReleaseBuffer();
        return false;
    }
    return true;
}

void KzKMsgChannel::UnmapView() {
    if (userAddress_ == nullptr) {
        return;
    }
    // Unmapped in ownerProcess_, attaching to it when the current thread belongs elsewhere.
    KzUnmapFromOwner(userAddress_, mdl_, ownerProcess_);
    userAddress_ = nullptr;
    ownerProcess_ = nullptr;
}

void KzKMsgChannel::ReleaseBuffer() {
    UnmapView();  // the pages are freed only once no program sees them
    if (mdl_ != nullptr) {
        IoFreeMdl(mdl_);
        mdl_ = nullptr;
    }
    if (buffer_ != nullptr) {
        ExFreePoolWithTag(buffer_, kBufferTag);
        buffer_ = nullptr;
    }
    bufferBytes_ = 0;
}

// --- connections -----------------------------------------------------------------------------

void KzKMsgChannel::DropClientResources() {
    KzReleaseUserEvent(&readyEvent_);
    KzReleaseUserEvent(&dataEvent_);
    KzReleaseUserEvent(&replyEvent_);
    ReleaseBuffer();
}

void KzKMsgChannel::StopWorker() {
    KzWorkerThread::Stop();
}

void KzKMsgChannel::CloseConnection() {
    // Close lets the subclass end a hand-over in progress; notOpen and the ready event then
    // release a worker waiting in Run.
    Close();
    notOpen.store(true);
    if (readyEvent_ != nullptr) {
        KeSetEvent(readyEvent_, IO_NO_INCREMENT, FALSE);
    }
    // The worker stops before the buffer goes, since Run hands buffer_ to OnBufferReady.
    StopWorker();
    DropClientResources();
}

void KzKMsgChannel::Shutdown() {
    requestMutex_.Wait();
    // From here on, closing makes QUERY, SEND, SERVICE and TRANSFER answer CLOSING, and abort is
    // set before the wake-ups.
    closing.store(true);
    Close();
    abort.store(true);
    if (readyEvent_ != nullptr) {
        KeSetEvent(readyEvent_, IO_NO_INCREMENT, FALSE);
    }
    if (extraEvent2_ != nullptr) {
        // Both the ready event and the second extra event are set before the worker is stopped.
        KeSetEvent(extraEvent2_, IO_NO_INCREMENT, FALSE);
    }
    StopWorker();
    // The program's mapping goes with the device: unmapped in its process.
    notOpen.store(true);
    DropClientResources();
    requestMutex_.Release();
}

void KzKMsgChannel::HandleOpen(const KzKMsgRequest& request, std::uint8_t* reply, ULONG* replyBytes,
                               NTSTATUS* status) {
    if (!notOpen.load()) {
        // A new open replaces the connection, from this process or another: the first client's
        // worker stops and its buffer is unmapped in its own process before the new one is made.
        CloseConnection();
    }
    // AllocateBuffer frees any previous buffer first and refuses zero or more than
    // KZ_KMSG_MAX_BUFFER_BYTES.
    if (!AllocateBuffer(request.bufferSize)) {
        WriteStatus(reply, KZ_KMSG_STATUS_NO_BUFFER);
        *status = STATUS_UNSUCCESSFUL;
        return;
    }
    KzReleaseUserEvent(&dataEvent_);
    KzReleaseUserEvent(&replyEvent_);
    KzReleaseUserEvent(&readyEvent_);
    // Events are taken only when all three handles are given; a handle that fails to reference
    // leaves its slot null, and with no ready event the worker only idles.
    if (request.handles[0] != 0 && request.handles[1] != 0 && request.handles[2] != 0) {
        NTSTATUS ignored;
        dataEvent_ = KzReferenceUserEvent(request.handles[0], &ignored);
        replyEvent_ = KzReferenceUserEvent(request.handles[1], &ignored);
        readyEvent_ = KzReferenceUserEvent(request.handles[2], &ignored);
    }
    // Success is written early and overwritten by FAILED on any later failure.
    WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
    PVOID user = KzMapIntoCaller(mdl_);
    if (user != nullptr) {
        userAddress_ = user;
        // The mapping belongs to the calling process, and teardown unmaps it there.
        ownerProcess_ = PsGetCurrentProcess();
        if (!Open()) {
            user = nullptr;
        }
    }
    if (user == nullptr) {
        // Nothing stays half-open: no mapping, no buffer, no event references.
        DropClientResources();
        WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
        *replyBytes = 0;
        *status = STATUS_UNSUCCESSFUL;
        return;
    }
    // The reply carries the buffer size and the view's address in the caller's pointer layout.
    WriteU32(reply, bufferSize_);
    WriteUserAddress(reply, userAddress_, request.is32);
    // The worker is started paused with abort cleared, and resumed only after the connection is
    // marked open and its events cleared.
    paused.store(true);
    abort.store(false);
    if (!KzWorkerThread::Start()) {
        // A worker that fails to start closes the connection just made, unmapping and freeing
        // everything.
        CloseConnection();
        WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
        *replyBytes = 0;
        *status = STATUS_UNSUCCESSFUL;
        return;
    }
    notOpen.store(false);
    // Signals left over from before the open are cleared so the first pass waits for a fresh one.
    for (PKEVENT event : {readyEvent_, replyEvent_, dataEvent_}) {
        if (event != nullptr) {
            KeClearEvent(event);
        }
    }
    Resume();
    WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
}

// --- the command block -----------------------------------------------------------------------

void KzKMsgChannel::WriteReplyValue(std::uint32_t value) {
    // replyHead_ is set only while HandleProperty holds requestMutex_, so these writes do nothing
    // outside a request.
    if (replyHead_ != nullptr) {
        WriteU32(replyHead_, value);
    }
}

void KzKMsgChannel::WriteReplyStatus(std::int32_t status) {
    if (replyHead_ != nullptr) {
        WriteStatus(replyHead_, status);
    }
}

NTSTATUS KzKMsgChannel::HandleProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    srb->ActualBytesTransferred = 0;
    KzKMsgRequest request;
    const bool is32 = IoIs32bitProcess(srb->Irp) != 0;
    // With no reply buffer the output size counts as zero.
    const std::uint32_t outputSize = info->PropertyInfo != nullptr ? info->PropertyOutputSize : 0;
    const KzKMsgParse parse =
        KzParseKMsgRequest(info->Property, info->PropertyInputSize, outputSize, is32, &request);
    if (parse != KzKMsgParse::Ok) {
        return STATUS_UNSUCCESSFUL;  // nothing read past the buffers, nothing written
    }
    auto* reply = static_cast<std::uint8_t*>(info->PropertyInfo);
    std::uint8_t* data = reply + request.dataOffset;
    ULONG replyBytes = request.replyBytes;
    NTSTATUS status = STATUS_SUCCESS;

    // Every program is served, whichever process holds the connection: a request from another
    // one acts on that connection, and an open from it replaces the connection (the old mapping
    // is undone in its own process, KzUnmapFromOwner).
    requestMutex_.Wait();
    // Handlers reach the reply through WriteReplyValue and WriteReplyStatus while this request
    // runs.
    replyHead_ = reply;
    switch (request.id) {
        case KSPROPERTY_KZMSG_OPEN:
            HandleOpen(request, reply, &replyBytes, &status);
            break;
        case KSPROPERTY_KZMSG_CLOSE:
            CloseConnection();
            WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
            break;
        case KSPROPERTY_KZMSG_QUERY:
            WriteU32(reply, KZ_PROBE_PATTERN);
            // closing wins over the probe; otherwise the status tells whether Probe accepted the
            // pattern.
            WriteStatus(reply, closing.load()            ? KZ_KMSG_STATUS_CLOSING
                               : Probe(KZ_PROBE_PATTERN) ? KZ_KMSG_STATUS_SUCCESS
                                                         : KZ_KMSG_STATUS_FAILED);
            break;
        case KSPROPERTY_KZMSG_START: {
            const bool ok = Start();
            // started stays true once any START has succeeded, until a STOP clears it whatever
            // Stop answers.
            started.store(started.load() || ok);
            WriteStatus(reply, ok ? KZ_KMSG_STATUS_SUCCESS : KZ_KMSG_STATUS_FAILED);
            break;
        }
        case KSPROPERTY_KZMSG_STOP:
            WriteStatus(reply, Stop() ? KZ_KMSG_STATUS_SUCCESS : KZ_KMSG_STATUS_FAILED);
            started.store(false);
            break;
        case KSPROPERTY_KZMSG_ADD_EVENT:
        case KSPROPERTY_KZMSG_ADD_EVENT2: {
            const bool first = request.id == KSPROPERTY_KZMSG_ADD_EVENT;
            PKEVENT* slot = first ? &extraEvent_ : &extraEvent2_;
            // The old reference in the slot is dropped before the new handle is referenced; a
            // failed reference leaves the slot null and the request returns the status it gave.
            KzReleaseUserEvent(slot);
            *slot = KzReferenceUserEvent(request.handles[0], &status);
            WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
            if (*slot != nullptr) {
                if (first) {
                    // Only the first slot is given to AddEvent; the second is set by Shutdown.
                    AddEvent(*slot);
                }
                WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
                status = STATUS_SUCCESS;
            }
            break;
        }
        case KSPROPERTY_KZMSG_READ:
            // The read goes to the data area at dataOffset, in the caller's layout.
            WriteStatus(reply, (is32 ? Read32(data) : Read(data)) ? KZ_KMSG_STATUS_SUCCESS
                                                                  : KZ_KMSG_STATUS_FAILED);
            break;
        case KSPROPERTY_KZMSG_SEND:
        case KSPROPERTY_KZMSG_SEND_LARGE: {
            if (closing.load()) {
                WriteStatus(reply, KZ_KMSG_STATUS_CLOSING);
                break;
            }
            const bool large = request.id == KSPROPERTY_KZMSG_SEND_LARGE;
            // Four writers: normal or large, each in a 32-bit or 64-bit form chosen by the caller.
            const bool ok = is32 ? (large ? WriteLarge32(request.data, request.dataLength)
                                          : Write32(request.data, request.dataLength))
                                 : (large ? WriteLarge(request.data, request.dataLength)
                                          : Write(request.data, request.dataLength));
            WriteStatus(reply, ok ? KZ_KMSG_STATUS_SUCCESS : KZ_KMSG_STATUS_FAILED);
            break;
        }
        case KSPROPERTY_KZMSG_SERVICE:
            // A handler may set claimedDataBytes_ to the bytes it wrote, and the reply then
            // shrinks to dataOffset plus that; for example, 16 claimed bytes after a 40-byte
            // header give at most 56.
            claimedDataBytes_ = kNoClaim;
            WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
            if (closing.load()) {
                WriteStatus(reply, KZ_KMSG_STATUS_CLOSING);
            } else if (!(is32 ? Request32(request.data, request.dataLength, data)
                              : Request(request.data, request.dataLength, data))) {
                WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
            }
            if (claimedDataBytes_ != kNoClaim) {
                replyBytes = std::min<ULONG>(replyBytes, request.dataOffset + claimedDataBytes_);
            }
            break;
        case KSPROPERTY_KZMSG_TRANSFER: {
            const std::uint32_t full =
                is32 ? KZ_KMSG_TRANSFER_REPLY_BYTES32 : KZ_KMSG_TRANSFER_REPLY_BYTES64;
            // The reply length comes from the full transfer size and the buffer the caller gave.
            replyBytes = KzKMsgReplySize(full, outputSize);
            claimedDataBytes_ = kNoClaim;
            WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
            if (closing.load()) {
                WriteStatus(reply, KZ_KMSG_STATUS_CLOSING);
                break;
            }
            // The slot may fill the whole data area: a shorter reply buffer gets a scratch area
            // of the full size and the part that fits.
            const std::uint32_t area = full - request.dataOffset;
            std::uint8_t* target = data;
            std::uint8_t* scratch = nullptr;
            // With full 1024, dataOffset 48 and outputSize 512, the handler fills a 976-byte
            // zeroed scratch and the first 464 bytes are copied back.
            if (outputSize < full) {
                scratch = static_cast<std::uint8_t*>(
                    ExAllocatePoolWithTag(NonPagedPool, area, kKmsgScratchTag));
                if (scratch == nullptr) {
                    WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
                    break;
                }
                std::memset(scratch, 0, area);
                target = scratch;
            }
            if (!(is32 ? Transfer32(request.data, request.dataLength, target)
                       : Transfer(request.data, request.dataLength, target))) {
                WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
            }
            if (scratch != nullptr) {
                std::memcpy(data, scratch, outputSize - request.dataOffset);
                ExFreePoolWithTag(scratch, kKmsgScratchTag);
            }
            if (claimedDataBytes_ != kNoClaim) {
                replyBytes = std::min<ULONG>(replyBytes, request.dataOffset + claimedDataBytes_);
            }
            break;
        }
        default:
            // An unknown id fails and returns no reply bytes.
            status = STATUS_UNSUCCESSFUL;
            replyBytes = 0;
            break;
    }
    // Cleared before the mutex is released so no later write can reach this request's buffer.
    replyHead_ = nullptr;
    requestMutex_.Release();
    srb->ActualBytesTransferred = replyBytes;
    return status;
}

// --- the worker ------------------------------------------------------------------------------

void KzKMsgChannel::Run() {
    // ready is read once, so the wait uses the event present at the start of the pass.
    PKEVENT ready = readyEvent_;
    if (ready == nullptr || notOpen.load()) {
        // Nothing to wait for: a pass every 100 ms, cut short when the worker stops.
        wakeEvent->WaitMs(kIdleWaitMs);
        return;
    }
    PVOID objects[2] = {ready, wakeEvent->Object()};
    KWAIT_BLOCK blocks[2];
    // Not alertable: the pass ends only when the client sets the ready event or the worker's wake
    // event is set.
    KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, blocks);
    if (notOpen.load()) {
        return;
    }
    // The ready event is cleared before delivery, so a set made during OnBufferReady starts the
    // next pass.
    KeClearEvent(ready);
    // closing or notOpen may have changed during the wait; each check stops the pass before
    // buffer_ is touched.
    if (closing.load() || notOpen.load()) {
        return;
    }
    if (buffer_ != nullptr) {
        OnBufferReady(buffer_, bufferSize_);
    }
}
