// KzClientHub: connections, the message ring and the delivery thread.
#include "kernel/driver/hub/kz_client_hub.h"

#include <cstring>

#include "kernel/driver/channels/kz_channel_support.h"
#include "kernel/driver/driver/kz_user_event.h"
#include "kernel/driver/hub/kz_hub_connection.h"
#include "platform/kernel/wait.h"
#include "platform/ob/object.h"

using KzReply::WriteStatus;
using KzReply::WriteU32;
using KzReply::WriteUserAddress;

namespace {

// Both tags come from KzPoolTag: per-connection buffers are freed with kBufferTag, while the ring
// and scratch_ share kRingTag, so each free must use the tag its allocation used.
constexpr ULONG kBufferTag = KzPoolTag("KzHb");
constexpr ULONG kRingTag = KzPoolTag("KzHr");

// True when the record's buffer holds the delivery header and a posted message of `length`.
bool Fits(const KzHubConnection& record, std::uint32_t length) {
    const std::uint32_t header = record.is64Bit ? KZ_HUB_RECORD_HEADER64 : KZ_HUB_RECORD_HEADER32;
    return record.buffer != nullptr && record.bufferSize >= header &&
           length <= record.bufferSize - header;
}

}  // namespace

// If either allocation fails, ring_ or scratch_ stays null: Open then answers NO_BUFFER, and
// PostMessage refuses every post.
KzClientHub::KzClientHub() {
    KeInitializeSpinLock(&tableLock_);
    KeInitializeSpinLock(&ringLock_);
    KeInitializeEvent(&postedEvent_, SynchronizationEvent, FALSE);
    KeInitializeEvent(&changedEvent_, SynchronizationEvent, FALSE);
    ring_ = static_cast<std::uint8_t*>(
        ExAllocatePoolWithTag(NonPagedPool, KZ_HUB_RING_BYTES, kRingTag));
    // scratch_ holds one taken entry, and an entry is at most KZ_HUB_POSTED_HEADER plus
    // KZ_HUB_MAX_POST_BYTES because PostMessage rejects longer data, so TakeEntry's copy always
    // fits.
    scratch_ = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(
        NonPagedPool, KZ_HUB_MAX_POST_BYTES + KZ_HUB_POSTED_HEADER, kRingTag));
    // OnProcessExit receives this hub as its owner argument and closes the exiting process's
    // connections.
    KzWatchProcessExits(this, &KzClientHub::OnProcessExit);
}

// Exit notifications are unwatched first so none runs against a hub being destroyed; connections
// close under requestMutex_ so no request interleaves; the thread stops before ring_ and scratch_,
// which it reads, are freed.
KzClientHub::~KzClientHub() {
    KzUnwatchProcessExits(this);
    AttachModelControl(nullptr);
    requestMutex_.Wait();
    CloseAllOf(nullptr);
    requestMutex_.Release();
    KzWorkerThread::Stop();
    if (ring_ != nullptr) {
        ExFreePoolWithTag(ring_, kRingTag);
    }
    if (scratch_ != nullptr) {
        ExFreePoolWithTag(scratch_, kRingTag);
    }
}

// Taking controlMutex_ makes the swap wait for any model-control call already running under it.
void KzClientHub::AttachModelControl(KzModelControl* control) {
    controlMutex_.Wait();
    control_ = control;
    controlMutex_.Release();
}

// Takes requestMutex_ like a property request, so an exit never closes records while an Open or
// Close is half done.
void KzClientHub::OnProcessExit(void* owner, PEPROCESS process) {
    auto* hub = static_cast<KzClientHub*>(owner);
    hub->requestMutex_.Wait();
    hub->CloseAllOf(process);
    hub->requestMutex_.Release();
}

// Read under tableLock_ because the posting and delivery paths change or read the table under that
// lock.
std::uint32_t KzClientHub::ConnectionCount() {
    KzHubSpinGuard guard(&tableLock_);
    return connectionCount_;
}

// --- records ---------------------------------------------------------------------------------

KzHubConnection* KzClientHub::NewRecord() {
    // The count is checked before tableLock_ is taken; Open, the caller shown, runs under
    // requestMutex_, and no other path shown adds records.
    if (connectionCount_ >= KZ_HUB_MAX_CONNECTIONS) {
        return nullptr;
    }
    auto* record = new (NonPagedPool) KzHubConnection();
    if (record == nullptr) {
        return nullptr;
    }
    // Tokens start at 1 and only grow, so no record ever carries 0, which PostMessage treats as
    // not found, and a token is never reused by a later record.
    record->token = nextToken_++;
    KzHubSpinGuard guard(&tableLock_);
    record->index = connectionCount_;
    connections_[connectionCount_++] = record;
    return record;
}

// Example: with [A,B,C] and index 0, the table becomes [B,C], B.index is 0, C.index is 1, and slot
// 2 is null; open order is kept.
void KzClientHub::RemoveRecord(std::uint32_t index) {
    // The caller holds tableLock_. Later records move down and are renumbered.
    for (std::uint32_t i = index; i + 1 < connectionCount_; ++i) {
        connections_[i] = connections_[i + 1];
        connections_[i]->index = i;
    }
    connections_[--connectionCount_] = nullptr;
}

void KzClientHub::ReleaseResources(KzHubConnection* record) {
    // Records not marked ownsResources release nothing and return at once.
    if (!record->ownsResources) {
        return;
    }
    if (record->readyEvent != nullptr) {
        // Setting the ready event first wakes a delivery blocked in WaitForBuffer; DeliverTaken
        // then finds the record gone from the table or without a buffer and drops the message.
        KeSetEvent(record->readyEvent, IO_NO_INCREMENT, FALSE);
    }
    KzReleaseUserEvent(&record->readyEvent);
    KzReleaseUserEvent(&record->dataEvent);
    KzReleaseUserEvent(&record->replyEvent);
    if (record->userAddress != nullptr) {
        // The view goes in the process that holds it; only then are the pages freed.
        KzUnmapFromOwner(record->userAddress, record->mdl, record->process);
        record->userAddress = nullptr;
    }
    // The MDL is freed only after the view it described is unmapped, and the buffer only after its
    // MDL.
    if (record->mdl != nullptr) {
        IoFreeMdl(record->mdl);
        record->mdl = nullptr;
    }
    if (record->buffer != nullptr) {
        ExFreePoolWithTag(record->buffer, kBufferTag);
        record->buffer = nullptr;
    }
    // A zero size makes Fits fail for a record that stays in the table, as after a failed open.
    record->bufferSize = 0;
}

// The caller must already have removed the record from the table, as CloseSerial does, so no
// lookup under tableLock_ can reach the freed record.
void KzClientHub::ReleaseRecord(KzHubConnection* record) {
    ReleaseResources(record);
    delete record;
}

// Only the first record with the serial is checked: if another process owns it, the answer is null
// even when the caller also has a record with that serial.
KzHubConnection* KzClientHub::SenderOf(std::uint32_t serial, PEPROCESS caller) {
    for (std::uint32_t i = 0; i < connectionCount_; ++i) {
        KzHubConnection* record = connections_[i];
        if (record->serial == serial) {
            return record->process == caller ? record : nullptr;
        }
    }
    return nullptr;
}

// Serials start at 1, so 0 means the caller has no connection; START_EX then matches nothing and
// answers FAILED.
std::uint32_t KzClientHub::NewestSerialOf(PEPROCESS caller) {
    std::uint32_t newest = 0;
    for (std::uint32_t i = 0; i < connectionCount_; ++i) {
        if (connections_[i]->process == caller && connections_[i]->serial > newest) {
            newest = connections_[i]->serial;
        }
    }
    return newest;
}

// Records are unlinked under tableLock_ but released only after the lock is dropped, so unmapping
// and freeing never run under the spin lock.
bool KzClientHub::CloseSerial(std::uint32_t serial) {
    KzHubConnection* removed[KZ_HUB_MAX_CONNECTIONS] = {};
    std::uint32_t count = 0;
    {
        KzHubSpinGuard guard(&tableLock_);
        // i only advances when nothing was removed, because RemoveRecord moves the next record
        // into slot i; with serial 5 at indices 1 and 2, slot 1 is checked twice.
        for (std::uint32_t i = 0; i < connectionCount_;) {
            if (connections_[i]->serial == serial) {
                // stopped is set under the lock, so WaitForBuffer and delivery no longer choose
                // the record even before it is released.
                connections_[i]->stopped = true;
                removed[count++] = connections_[i];
                RemoveRecord(i);
            } else {
                ++i;
            }
        }
    }
    // Serial 0 never counts as a close, and the releases and thread stop below are skipped for it.
    if (serial == 0 || count == 0) {
        return false;
    }
    // Wakes a delivery waiting in WaitForBuffer so it checks again whether its record still
    // exists.
    KeSetEvent(&changedEvent_, IO_NO_INCREMENT, FALSE);
    for (std::uint32_t i = 0; i < count; ++i) {
        ReleaseRecord(removed[i]);
    }
    // Closing the last connection stops the hub thread and empties the ring.
    StopThreadIfIdle();
    return true;
}

// Picks one serial at a time under the lock and closes it outside the lock, repeating until no
// match is left; records with serial 0 are never picked, so the loop still ends.
void KzClientHub::CloseAllOf(PEPROCESS process) {
    // null: every connection (teardown).
    for (;;) {
        std::uint32_t serial = 0;
        {
            KzHubSpinGuard guard(&tableLock_);
            for (std::uint32_t i = 0; i < connectionCount_ && serial == 0; ++i) {
                if (process == nullptr || connections_[i]->process == process) {
                    serial = connections_[i]->serial;
                }
            }
        }
        if (serial == 0 || !CloseSerial(serial)) {
            return;
        }
    }
}

void KzClientHub::StopThreadIfIdle() {
    if (ConnectionCount() != 0) {
        return;
    }
    // Serial numbering restarts at 1 once no connection is left.
    lastSerial_ = 0;
    if (threadStarted_) {
        // abort is set before Stop so that Run's drain loop and WaitForBuffer both return.
        abort.store(true);
        KzWorkerThread::Stop();
        threadStarted_ = false;
    }
    // Nothing queued outlives the connections it was for.
    KzHubSpinGuard guard(&ringLock_);
    pendingCount_.store(0);
    entryRead_ = entryWrite_ = 0;
    readPos_ = writePos_ = 0;
}

// --- open ------------------------------------------------------------------------------------

void KzClientHub::Open(const KzHubRequest& request, std::uint8_t* reply, ULONG* replyBytes,
                       NTSTATUS* status) {
    // A record whose buffer or mapping failed stays in the table with its serial until its
    // serial is closed (or its process exits), so serials run on as if it had opened; it holds
    // nothing (no buffer, no events) and is never delivered to.
    auto fail = [&](std::int32_t word, KzHubConnection* record) {
        // Releasing a failed record's resources leaves it in the table with its serial but empty.
        // Reply bytes are kept only for NO_BUFFER and are zero for every other failure.
        if (record != nullptr) {
            ReleaseResources(record);
        }
        WriteStatus(reply, word);
        *replyBytes = word == KZ_KMSG_STATUS_NO_BUFFER ? *replyBytes : 0;
        *status = STATUS_UNSUCCESSFUL;
    };
    // These are the constructor's allocations; without them no message could be queued or
    // delivered.
    if (ring_ == nullptr || scratch_ == nullptr) {
        fail(KZ_KMSG_STATUS_NO_BUFFER, nullptr);
        return;
    }
    KzHubConnection* record = NewRecord();
    if (record == nullptr) {
        fail(KZ_KMSG_STATUS_FAILED, nullptr);  // 63 connections, or no memory for the record
        return;
    }
    record->is64Bit = !request.is32;
    record->clientId = request.clientId;
    record->process = PsGetCurrentProcess();
    {
        KzHubSpinGuard guard(&tableLock_);
        // The serial is given before any check that can fail, so a failed open still uses up a
        // serial.
        record->serial = ++lastSerial_;
    }
    const std::uint32_t size = request.bufferSize;
    // An empty or oversized request leaves a record with a serial but without a buffer.
    if (size == 0 || size > KZ_HUB_MAX_BUFFER_BYTES) {
        fail(KZ_KMSG_STATUS_NO_BUFFER, record);
        return;
    }
    // Whole pages, zeroed: the program sees nothing but its own buffer.
    const auto bytes =
        static_cast<std::uint32_t>((size + KZ_PAGE_SIZE - 1) / KZ_PAGE_SIZE * KZ_PAGE_SIZE);
    // bytes is size rounded up to whole pages; if KZ_PAGE_SIZE were 4096, a size of 5000 would
    // allocate and zero 8192.
    record->buffer =
        static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kBufferTag));
    if (record->buffer != nullptr) {
        std::memset(record->buffer, 0, bytes);
        // The MDL describes only `size` bytes; zeroing the whole rounded allocation keeps the rest
        // of the mapped pages free of old pool contents.
        record->mdl = IoAllocateMdl(record->buffer, size, FALSE, FALSE, nullptr);
    }
    // This covers both failures, because mdl stays null when the buffer allocation failed.
    if (record->mdl == nullptr) {
        fail(KZ_KMSG_STATUS_NO_BUFFER, record);
        return;
    }
    record->bufferSize = size;
    // Events are taken only when all three handles are nonzero, and reference errors are ignored;
    // a null ready event makes WaitForBuffer refuse, so such a record gets no deliveries.
    if (request.handles[0] != 0 && request.handles[1] != 0 && request.handles[2] != 0) {
        NTSTATUS ignored;
        record->dataEvent = KzReferenceUserEvent(request.handles[0], &ignored);
        record->replyEvent = KzReferenceUserEvent(request.handles[1], &ignored);
        record->readyEvent = KzReferenceUserEvent(request.handles[2], &ignored);
    }
    // The view goes into the current process, which is the one stored in record->process.
    record->userAddress = KzMapIntoCaller(record->mdl);
    if (record->userAddress == nullptr) {
        fail(KZ_KMSG_STATUS_FAILED, record);
        return;
    }
    // The thread starts paused and is resumed further down, after the record is marked running and
    // its events are cleared.
    if (!threadStarted_) {
        paused.store(true);
        abort.store(false);
        if (!KzWorkerThread::Start()) {
            fail(KZ_KMSG_STATUS_FAILED, record);
            return;
        }
    }
    {
        KzHubSpinGuard guard(&tableLock_);
        // stopped is written under tableLock_ because WaitForBuffer reads it under that lock.
        record->stopped = false;
    }
    // Clearing the events keeps a signal left over from before the open from counting as a ready
    // buffer or as data.
    for (PKEVENT event : {record->readyEvent, record->replyEvent, record->dataEvent}) {
        if (event != nullptr) {
            KeClearEvent(event);
        }
    }
    if (!threadStarted_) {
        Resume();
        threadStarted_ = true;
    }
    // The status is written last, after the size and the mapped user address.
    WriteU32(reply, size);
    WriteUserAddress(reply, record->userAddress, request.is32);
    WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
}

// --- the property set ------------------------------------------------------------------------

NTSTATUS KzClientHub::HandleProperty(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_PROPERTY_DESCRIPTOR info = srb->CommandData.PropertyInfo;
    srb->ActualBytesTransferred = 0;
    const bool is32 = IoIs32bitProcess(srb->Irp) != 0;
    // Without an output buffer the output size is taken as 0, so the parser sees no room for a
    // reply.
    const std::uint32_t outputSize = info->PropertyInfo != nullptr ? info->PropertyOutputSize : 0;
    KzHubRequest request;
    if (KzParseHubRequest(info->Property, info->PropertyInputSize, outputSize, is32, &request) !=
        KzHubParse::Ok) {
        return STATUS_UNSUCCESSFUL;  // nothing read past the buffers, nothing written
    }
    auto* reply = static_cast<std::uint8_t*>(info->PropertyInfo);
    // dataOffset comes from the parser and locates the reply data inside the reply buffer.
    std::uint8_t* data = reply + request.dataOffset;
    ULONG replyBytes = request.replyBytes;
    NTSTATUS status = STATUS_SUCCESS;
    PEPROCESS caller = PsGetCurrentProcess();

    // Every request runs under requestMutex_, which is the same mutex process exits take.
    requestMutex_.Wait();
    switch (request.id) {
        case KSPROPERTY_KZMSG_OPEN_EX:
            Open(request, reply, &replyBytes, &status);
            break;
        case KSPROPERTY_KZMSG_CLOSE_EX:
            // Any program may close a serial; the buffer is unmapped in its own process.
            if (CloseSerial(request.serial)) {
                WriteStatus(reply, KZ_KMSG_STATUS_SUCCESS);
            } else {
                WriteStatus(reply, KZ_KMSG_STATUS_FAILED);
                status = STATUS_UNSUCCESSFUL;
            }
            break;
        // The probe pattern is always written; only the status tells whether the serial exists,
        // and serial 0 never does.
        case KSPROPERTY_KZMSG_PING: {
            bool found = false;
            {
                KzHubSpinGuard guard(&tableLock_);
                for (std::uint32_t i = 0; i < connectionCount_ && !found; ++i) {
                    found = connections_[i]->serial == request.serial && request.serial != 0;
                }
            }
            WriteU32(reply, KZ_PROBE_PATTERN);
            WriteStatus(reply, found ? KZ_KMSG_STATUS_SUCCESS : KZ_KMSG_STATUS_FAILED);
            break;
        }
        case KSPROPERTY_KZMSG_START_EX:
        case KSPROPERTY_KZMSG_STOP_EX: {
            const bool start = request.id == KSPROPERTY_KZMSG_START_EX;
            // Start names no serial: the newest connection is meant, and that is the caller's
            // own newest. The hub's newest would be another program's when two programs open
            // at once, and this one's start would then act on the other's connection. Stop
            // names its serial and acts on it whoever sends it.
            const std::uint32_t serial = start ? NewestSerialOf(caller) : request.serial;
            bool found = false;
            // The spin guard stays held until the end of this case, so the search and the flag
            // writes happen under tableLock_.
            KzHubSpinGuard guard(&tableLock_);
            for (std::uint32_t i = 0; i < connectionCount_; ++i) {
                KzHubConnection* record = connections_[i];
                // Every record carrying the serial is switched, not just the first one; serial 0
                // matches none.
                if (serial != 0 && record->serial == serial) {
                    record->delivering = start;
                    found = true;
                }
            }
            WriteStatus(reply, found ? KZ_KMSG_STATUS_SUCCESS : KZ_KMSG_STATUS_FAILED);
            break;
        }
        case KSPROPERTY_KZMSG_DRIVER_MESSAGE:
        case KSPROPERTY_KZMSG_DRIVER_REQUEST: {
            KzPackedList list;
            KzResult result = KZ_E_INVALIDARG;
            // An empty or unparsable message answers FAILED without calling ExecuteMessage or
            // ExecuteRequest.
            if (request.messageLength != 0 &&
                KzParsePackedList(request.message, request.messageLength, &list)) {
                result = request.id == KSPROPERTY_KZMSG_DRIVER_MESSAGE
                             ? ExecuteMessage(list, request, data)
                             : ExecuteRequest(list, request, data);
            }
            WriteStatus(reply, result == KZ_S_OK ? KZ_KMSG_STATUS_SUCCESS : KZ_KMSG_STATUS_FAILED);
            break;
        }
        default:
            // Unknown ids write nothing and report zero reply bytes.
            status = STATUS_UNSUCCESSFUL;
            replyBytes = 0;
            break;
    }
    requestMutex_.Release();
    srb->ActualBytesTransferred = replyBytes;
    return status;
}

// --- posting and delivery --------------------------------------------------------------------

void* KzClientHub::FindRegisteredClient(KzClientId clientId) {
    KzHubSpinGuard guard(&tableLock_);
    for (std::uint32_t i = 0; i < connectionCount_; ++i) {
        // Only records whose notifyKind is 1 count as registered here; FindClient ignores
        // notifyKind.
        if (connections_[i]->clientId == clientId && connections_[i]->notifyKind == 1) {
            return connections_[i];
        }
    }
    return nullptr;
}

void* KzClientHub::FindClient(KzClientId clientId) {
    KzHubSpinGuard guard(&tableLock_);
    for (std::uint32_t i = 0; i < connectionCount_; ++i) {
        if (connections_[i]->clientId == clientId) {
            return connections_[i];
        }
    }
    return nullptr;
}

// Each entry is laid out as value, the constant 1, the length, then the data at
// KZ_HUB_POSTED_HEADER.
bool KzClientHub::PostMessage(void* connection, std::uint32_t value, const std::uint8_t* data,
                              std::uint32_t length) {
    if (connection == nullptr || ring_ == nullptr || (data == nullptr && length != 0) ||
        length > KZ_HUB_MAX_POST_BYTES) {
        return false;
    }
    const std::uint32_t need = KZ_HUB_POSTED_HEADER + length;
    {
        // The table lock is taken before the ring lock, so the token is read while the record
        // cannot be removed.
        KzHubSpinGuard table(&tableLock_);
        std::uint64_t token = 0;
        for (std::uint32_t i = 0; i < connectionCount_ && token == 0; ++i) {
            if (connections_[i] == connection) {
                token = connections_[i]->token;
            }
        }
        if (token == 0) {
            return false;  // the connection is gone
        }
        KzHubSpinGuard ring(&ringLock_);
        const std::uint32_t pending = pendingCount_.load();
        // When nothing is pending, writing starts at offset 0 again.
        std::uint32_t offset = pending == 0 ? 0 : writePos_;
        // Example: writePos_ 0x1DF00 with need 0x200 reaches 0x1E100, which is past
        // KZ_HUB_RING_BYTES 0x1E000, so the message is placed at offset 0.
        if (offset + need > KZ_HUB_RING_BYTES) {
            offset = 0;  // the message does not fit before the end: it starts over
        }
        // A slot is free only when fewer than 24 entries are pending and the new span overlaps no
        // pending entry's bytes.
        bool fits = pending < KZ_HUB_RING_ENTRIES;
        for (std::uint32_t n = 0; n < pending && fits; ++n) {
            const RingEntry& queued = entries_[(entryRead_ + n) % KZ_HUB_RING_ENTRIES];
            fits = offset + need <= queued.offset || queued.offset + queued.length <= offset;
        }
        if (!fits) {
            droppedPosts_.fetch_add(1);
            return false;
        }
        const std::uint32_t one = 1;
        std::memcpy(ring_ + offset, &value, 4);
        std::memcpy(ring_ + offset + 4, &one, 4);
        std::memcpy(ring_ + offset + 8, &length, 4);
        if (length != 0) {
            std::memcpy(ring_ + offset + KZ_HUB_POSTED_HEADER, data, length);
        }
        entries_[entryWrite_] = RingEntry{offset, need, token};
        entryWrite_ = (entryWrite_ + 1) % KZ_HUB_RING_ENTRIES;
        // The next post continues where this one ends.
        writePos_ = offset + need;
        pendingCount_.fetch_add(1);
    }
    // The thread is woken after both locks are released.
    KeSetEvent(&postedEvent_, IO_NO_INCREMENT, FALSE);
    return true;
}

// The entry is copied into scratch_ under ringLock_, so its ring bytes can be reused as soon as
// the lock drops.
bool KzClientHub::TakeEntry(std::uint32_t* length, std::uint64_t* token) {
    KzHubSpinGuard guard(&ringLock_);
    if (pendingCount_.load() == 0) {
        return false;
    }
    const RingEntry entry = entries_[entryRead_];
    std::memcpy(scratch_, ring_ + entry.offset, entry.length);
    entryRead_ = (entryRead_ + 1) % KZ_HUB_RING_ENTRIES;
    readPos_ = entry.offset + entry.length;
    pendingCount_.fetch_sub(1);
    *length = entry.length;
    *token = entry.token;
    return true;
}

// The ready event is referenced under tableLock_ so it stays valid during the wait even if the
// record is closed and releases it.
bool KzClientHub::WaitForBuffer(std::uint64_t token, std::uint32_t length) {
    for (;;) {
        PKEVENT ready = nullptr;
        {
            KzHubSpinGuard guard(&tableLock_);
            for (std::uint32_t i = 0; i < connectionCount_; ++i) {
                KzHubConnection* record = connections_[i];
                if (record->token == token && record->delivering && !record->stopped &&
                    Fits(*record, length)) {
                    ready = record->readyEvent;
                    break;
                }
            }
            if (ready == nullptr) {
                return false;  // gone, not delivering, or no event to wait for
            }
            ObReferenceObject(ready);
        }
        // The thread wakes on the client's ready signal, on any close, or on its own wake event.
        PVOID objects[3] = {ready, &changedEvent_, wakeEvent->Object()};
        KWAIT_BLOCK blocks[3];
        const NTSTATUS woke = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode,
                                                       FALSE, nullptr, blocks);
        if (woke == STATUS_WAIT_0) {
            // Clearing the event means the next delivery waits for a fresh ready signal.
            KeClearEvent(ready);
        }
        ObDereferenceObject(ready);
        if (woke == STATUS_WAIT_0) {
            return true;
        }
        // Any result other than a close, or a close that comes with abort set, ends the wait
        // without delivering.
        if (woke != STATUS_WAIT_1 || abort.load()) {
            return false;  // the hub stops
        }
        // A connection closed: look again whether this one is still there.
    }
}

void KzClientHub::DeliverTaken(std::uint32_t length, std::uint64_t token) {
    if (!WaitForBuffer(token, length)) {
        droppedDeliveries_.fetch_add(1);
        return;
    }
    // The record is looked up again under the lock, because it may have closed or moved since
    // WaitForBuffer returned.
    KzHubSpinGuard guard(&tableLock_);
    KzHubConnection* record = nullptr;
    for (std::uint32_t i = 0; i < connectionCount_ && record == nullptr; ++i) {
        if (connections_[i]->token == token) {
            record = connections_[i];
        }
    }
    if (record == nullptr || !Fits(*record, length)) {
        droppedDeliveries_.fetch_add(1);
        return;
    }
    const std::uint32_t header = record->is64Bit ? KZ_HUB_RECORD_HEADER64 : KZ_HUB_RECORD_HEADER32;
    // The record's buffer stays while tableLock_ is held: a close removes it from the table first.
    std::uint8_t* out = record->buffer;
    // 64-bit clients get the target and context as 8-byte values at offsets 0 and 8; 32-bit
    // clients get 4-byte values at offsets 0 and 16.
    if (record->is64Bit) {
        std::memcpy(out, &record->notifyTarget, 8);
        std::memcpy(out + 8, &record->notifyContext, 8);
    } else {
        const auto target = static_cast<std::uint32_t>(record->notifyTarget);
        const auto context = static_cast<std::uint32_t>(record->notifyContext);
        std::memcpy(out, &target, 4);
        std::memcpy(out + 16, &context, 4);
    }
    std::memcpy(out + header, scratch_, length);
    // The data event tells the client that its buffer now holds a message.
    if (record->dataEvent != nullptr) {
        KeSetEvent(record->dataEvent, IO_NO_INCREMENT, FALSE);
    }
}

// Each call waits once for a post or the wake event, then delivers pending entries in order until
// the ring is empty or abort is set.
void KzClientHub::Run() {
    PVOID objects[2] = {&postedEvent_, wakeEvent->Object()};
    KWAIT_BLOCK blocks[2];
    KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, blocks);
    std::uint32_t length = 0;
    std::uint64_t token = 0;
    while (!abort.load() && TakeEntry(&length, &token)) {
        DeliverTaken(length, token);
    }
}
