/*
 * Keeps a device's endpoints in a singly linked list under lock_, with per-class presence flags,
 * and relays requests to the endpoints' owners. Each block holds the record shared with its owner,
 * three events and a transfer area; its count is 1 for the list plus 1 per relay in flight. An
 * unlinked block moves to a driver-wide retired list, where SweepRetired frees it once its count
 * reaches 0, or FreeAllRetired frees it at unload. A relay copies its request into a pool
 * KzProxyRelay, signals requestEvent and waits for a reply, the gone event or its time-out. An
 * unanswered relay stays on the block's staleRelays until a later answer or the block's free.
 * lock_ is taken before g_retiredLock.
 */
#include "kernel/proxy/kz_proxy_endpoint_list.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"

namespace {

// FreeBlock and FreeRelays free with the same tags their allocations used.
constexpr ULONG kEndpointTag = KzPoolTag("KzEp");
constexpr ULONG kRelayTag = KzPoolTag("KzRl");

// Endpoints out of their list that an owner or a relay still referenced when
// they left it, for every device of the driver (a device can go before the
// audio driver lets go of its endpoint).
KSPIN_LOCK g_retiredLock = 0;
// A stack linked through next and guarded by g_retiredLock.
KzProxyEndpointBlock* g_retired = nullptr;
// Create adds one per allocated block and FreeBlock removes one; LiveBlocks reads it.
std::atomic<std::uint32_t> g_liveBlocks{0};

// The count is shared with the audio driver; every change is one atomic step.
std::atomic_ref<std::int32_t> References(KzProxyEndpointBlock* block) {
    // The count lives in the record itself; atomic_ref makes each change a single atomic step
    // without a lock.
    return std::atomic_ref<std::int32_t>(block->record.referenceCount);
}

// The private request stays ours when it completes.
NTSTATUS KeepPrivateIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    // Returning STATUS_MORE_PROCESSING_REQUIRED stops the private request's completion, so
    // FreeRelays can free it with IoFreeIrp right after completing it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void FreeRelays(KzProxyRelay* relay) {
    while (relay != nullptr) {
        KzProxyRelay* next = relay->next;
        // Only device-command relays carry a private request; engine relays have none.
        if (relay->privateIrp != nullptr) {
            // The owner never completes the request it was handed: the proxy does.
            IoCompleteRequest(relay->privateIrp, IO_NO_INCREMENT);
            IoFreeIrp(relay->privateIrp);
        }
        ExFreePoolWithTag(relay, kRelayTag);
        relay = next;
    }
}

void FreeBlock(KzProxyEndpointBlock* block) {
    // A block takes its stale relays with it.
    FreeRelays(block->staleRelays);
    ExFreePoolWithTag(block, kEndpointTag);
    g_liveBlocks.fetch_sub(1);
}

void Retire(KzProxyEndpointBlock* block) {
    KIRQL irql;
    // Called from UnlinkLocked while the list's lock is held, so this lock always comes second.
    KeAcquireSpinLock(&g_retiredLock, &irql);
    block->next = g_retired;
    g_retired = block;
    KeReleaseSpinLock(&g_retiredLock, irql);
}

KzProxyRelay* NewRelay(std::uint32_t dataLength) {
    // At least one data byte is allocated, so a zero-length relay still gets a block: dataLength 0
    // gives offsetof(data)+1 bytes, 12 gives offsetof(data)+12. Zeroing leaves next and privateIrp
    // null.
    const std::size_t size = offsetof(KzProxyRelay, data) + std::max<std::uint32_t>(dataLength, 1);
    auto* relay = static_cast<KzProxyRelay*>(ExAllocatePoolWithTag(NonPagedPool, size, kRelayTag));
    if (relay != nullptr) {
        std::memset(relay, 0, size);
        relay->dataLength = dataLength;
    }
    return relay;
}

// Maps the class bits to an index into classPresent_; any other class gives -1, which
// UpdatePresenceLocked ignores and IsClassPresent answers as present.
int ClassIndex(KzProxyEndpointId id) {
    switch (id & KZPROXY_CLASS_MASK) {
        case KZPROXY_CLASS_1:
            return 0;
        case KZPROXY_CLASS_2:
            return 1;
        case KZPROXY_CLASS_3:
            return 2;
        default:
            return -1;
    }
}

// What the record's delete callback does: take the endpoint out of its list.
void RemoveFromOwner(KzProxyEndpoint* endpoint) {
    // A null list pointer, as RemoveAll leaves it, makes this do nothing; passing the endpoint
    // itself removes only it, not a newer one of the same id.
    auto* list = static_cast<KzProxyEndpointList*>(endpoint->ownerList);
    if (list != nullptr) {
        list->Remove(endpoint->id, endpoint);
    }
}

}  // namespace

KzProxyEndpointList::KzProxyEndpointList() {
    KeInitializeSpinLock(&lock_);
}

KzProxyEndpointList::~KzProxyEndpointList() {
    Reset();
}

// Recomputes from the whole list instead of clearing: with the class-1 engine and command both
// registered, removing the engine leaves classPresent_[0] true.
void KzProxyEndpointList::UpdatePresenceLocked(KzProxyEndpointId id) {
    const int index = ClassIndex(id);
    if (index < 0) {
        return;
    }
    bool present = false;
    for (KzProxyEndpointBlock* b = head_; b != nullptr; b = b->next) {
        present = present || ClassIndex(b->record.id) == index;
    }
    classPresent_[index] = present;
}

void KzProxyEndpointList::UnlinkLocked(KzProxyEndpointBlock** link) {
    KzProxyEndpointBlock* block = *link;
    *link = block->next;
    block->next = nullptr;
    // The flag is in the shared record, where the owner can see that its endpoint left the list.
    block->record.removed = 1;
    // A relay waiting on it ends now instead of at its time-out.
    KeSetEvent(&block->goneEvent, IO_NO_INCREMENT, FALSE);
    // Drops the list's own reference; a relay still holding one keeps the block out of the sweep.
    References(block).fetch_sub(1);
    Retire(block);  // freed by the sweep once nobody holds it
}

KzProxyEndpoint* KzProxyEndpointList::Create(KzProxyEndpointId id) {
    auto* block = static_cast<KzProxyEndpointBlock*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KzProxyEndpointBlock), kEndpointTag));
    if (block == nullptr) {
        return nullptr;
    }
    // Counted from the allocation on, so FreeBlock's decrement always matches.
    g_liveBlocks.fetch_add(1);
    // Zeroing also clears next, staleRelays and the transfer.
    std::memset(block, 0, sizeof(*block));
    KeInitializeEvent(&block->requestEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&block->replyEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&block->goneEvent, NotificationEvent, FALSE);
    KzProxyEndpoint& record = block->record;
    record.transfer = &block->transfer;
    record.requestEvent = &block->requestEvent;
    record.replyEvent = &block->replyEvent;
    record.id = id;
    record.referenceCount = 1;  // the list's
    record.ownerList = this;
    // The owner reaches RemoveFromOwner through this field.
    record.deleteCallback = reinterpret_cast<void*>(&RemoveFromOwner);

    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    // An endpoint already registered under the id is unlinked and retired before the new one goes
    // at the head, so ids stay unique in the list, and a relay waiting on the old one ends on its
    // gone event.
    for (KzProxyEndpointBlock** link = &head_; *link != nullptr; link = &(*link)->next) {
        if ((*link)->record.id == id) {
            UnlinkLocked(link);
            break;
        }
    }
    block->next = head_;
    head_ = block;
    UpdatePresenceLocked(id);
    KeReleaseSpinLock(&lock_, irql);
    // The sweep runs after lock_ is released, so FreeBlock, which completes private requests,
    // never runs under that spin lock.
    SweepRetired();
    return &block->record;
}

bool KzProxyEndpointList::Remove(KzProxyEndpointId id, const KzProxyEndpoint* expected) {
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    for (KzProxyEndpointBlock** link = &head_; *link != nullptr; link = &(*link)->next) {
        // Ids are unique, so the search stops at the first match, whether or not it is removed.
        if ((*link)->record.id == id) {
            // Only the endpoint asked for: a newer one of the same id stays.
            if (expected == nullptr || expected == &(*link)->record) {
                UnlinkLocked(link);
                UpdatePresenceLocked(id);
                found = true;
            }
            break;
        }
    }
    KeReleaseSpinLock(&lock_, irql);
    SweepRetired();
    return found;
}

void KzProxyEndpointList::RemoveAll() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    while (head_ != nullptr) {
        // Clearing the callback and the list pointer keeps a later call from the owner from
        // reaching this list.
        head_->record.deleteCallback = nullptr;
        head_->record.ownerList = nullptr;
        UnlinkLocked(&head_);
    }
    // With the list empty every class is absent.
    std::fill(std::begin(classPresent_), std::end(classPresent_), false);
    KeReleaseSpinLock(&lock_, irql);
    SweepRetired();
}

bool KzProxyEndpointList::IsClassPresent(KzProxyEndpointId id) {
    const int index = ClassIndex(id);
    if (index < 0) {
        // Unknown classes count as present; a relay for one then succeeds only if an endpoint
        // holds that exact id.
        return true;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    const bool present = classPresent_[index];
    KeReleaseSpinLock(&lock_, irql);
    return present;
}

bool KzProxyEndpointList::Contains(KzProxyEndpointId id) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    bool found = false;
    for (KzProxyEndpointBlock* b = head_; b != nullptr; b = b->next) {
        found = found || b->record.id == id;
    }
    KeReleaseSpinLock(&lock_, irql);
    return found;
}

void KzProxyEndpointList::SweepRetired() {
    KzProxyEndpointBlock* unreferenced = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&g_retiredLock, &irql);
    for (KzProxyEndpointBlock** link = &g_retired; *link != nullptr;) {
        KzProxyEndpointBlock* block = *link;
        // A count at or below 0 means neither the list nor any relay holds the block.
        if (References(block).load() <= 0) {
            *link = block->next;
            block->next = unreferenced;
            unreferenced = block;
        } else {
            link = &block->next;
        }
    }
    KeReleaseSpinLock(&g_retiredLock, irql);
    // Blocks are freed outside the spin lock.
    while (unreferenced != nullptr) {
        KzProxyEndpointBlock* next = unreferenced->next;
        FreeBlock(unreferenced);
        unreferenced = next;
    }
}

void KzProxyEndpointList::FreeAllRetired() {
    KIRQL irql;
    KeAcquireSpinLock(&g_retiredLock, &irql);
    KzProxyEndpointBlock* all = g_retired;
    g_retired = nullptr;
    KeReleaseSpinLock(&g_retiredLock, irql);
    while (all != nullptr) {
        KzProxyEndpointBlock* next = all->next;
        FreeBlock(all);
        all = next;
    }
}

std::uint32_t KzProxyEndpointList::LiveBlocks() {
    return g_liveBlocks.load();
}

// Finds the endpoint and takes a reference, publishes the relay's buffers in the block's transfer
// area, signals the owner and waits. On an answer it frees the older stale relays and this one
// after the copy; otherwise it keeps this relay on the block. It always drops its reference and
// sweeps before returning.
KzProxySendResult KzProxyEndpointList::SendAndWait(KzProxyRelay* relay, void* input,
                                                   std::uint32_t inputLength, void* output,
                                                   std::uint32_t outputLength, KzProxyEndpointId id,
                                                   AnswerCopy copy, void* context) {
    KzProxySendResult result;
    KzProxyEndpointBlock* block = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    for (KzProxyEndpointBlock* b = head_; b != nullptr; b = b->next) {
        if (b->record.id == id) {
            block = b;
            // Held for the wait: the endpoint cannot be freed under the relay.
            References(block).fetch_add(1);
            break;
        }
    }
    KeReleaseSpinLock(&lock_, irql);
    if (block == nullptr) {
        // With no endpoint the relay was never handed out, so it is freed at once.
        FreeRelays(relay);
        result.status = STATUS_OBJECT_NAME_NOT_FOUND;
        return result;
    }

    KzProxyTransfer& transfer = block->transfer;
    transfer.input = input;
    transfer.inputLength = inputLength;
    transfer.output = output;
    transfer.outputLength = outputLength;
    transfer.status = static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL);
    // A reply left signalled from an earlier relay is cleared before the request goes out, so only
    // this request's answer ends the wait as STATUS_WAIT_0.
    KeClearEvent(&block->replyEvent);
    KeSetEvent(&block->requestEvent, IO_NO_INCREMENT, FALSE);
    PVOID objects[2] = {&block->replyEvent, &block->goneEvent};
    KWAIT_BLOCK waitBlocks[2];
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(KZPROXY_REPLY_WAIT_MS);
    const NTSTATUS waited = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode,
                                                     FALSE, &timeout, waitBlocks);

    bool answered = false;
    // A closed record is checked before the wait's result; the relay fails as not found, and only
    // this exact endpoint is removed, not a newer one of the same id.
    if (block->record.closed != 0) {
        Remove(id, &block->record);
        result.status = STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (waited == STATUS_WAIT_0) {
        answered = true;
        result.status = STATUS_SUCCESS;
        result.ownerStatus = static_cast<NTSTATUS>(transfer.status);
    } else if (waited == STATUS_WAIT_0 + 1) {
        result.status = STATUS_OBJECT_NAME_NOT_FOUND;  // unregistered or replaced meanwhile
    } else {
        result.status = STATUS_IO_TIMEOUT;  // the owner did not answer in time
    }

    KzProxyRelay* toFree = nullptr;
    KeAcquireSpinLock(&lock_, &irql);
    if (answered) {
        // The owner answers in order: every relay given up on before is finished.
        toFree = block->staleRelays;
        block->staleRelays = nullptr;
    } else {
        // An unanswered relay is kept, not freed, because the owner may still read its data or
        // write its result; it goes when a later relay is answered or when the block is freed.
        relay->next = block->staleRelays;
        block->staleRelays = relay;
    }
    KeReleaseSpinLock(&lock_, irql);
    if (answered) {
        if (copy != nullptr) {
            // The copy runs after the lock is released, into the caller's target.
            copy(relay, context);
        }
        relay->next = toFree;
        toFree = relay;
    }
    FreeRelays(toFree);
    // The relay's reference drops last; if the endpoint was retired meanwhile, this sweep may free
    // it.
    References(block).fetch_sub(1);
    SweepRetired();
    return result;
}

KzProxySendResult KzProxyEndpointList::SendEngine(const void* input, std::uint32_t inputLength,
                                                  std::uint32_t* result, KzProxyEndpointId id) {
    // The input is copied into the relay, so the owner reads pool memory that outlives the
    // caller's buffer if the wait ends early; the result lands in relay->result and reaches
    // *result only when answered.
    KzProxyRelay* relay = NewRelay(inputLength);
    if (relay == nullptr) {
        KzProxySendResult failed;
        failed.status = STATUS_INSUFFICIENT_RESOURCES;
        return failed;
    }
    if (inputLength != 0) {
        std::memcpy(relay->data, input, inputLength);
    }
    auto copyResult = [](KzProxyRelay* answered, void* target) {
        *static_cast<std::uint32_t*>(target) = answered->result;
    };
    return SendAndWait(relay, relay->data, inputLength, &relay->result, sizeof(relay->result), id,
                       copyResult, result);
}

KzProxySendResult KzProxyEndpointList::SendDeviceCommand(PIRP irp, KzProxyEndpointId id) {
    KzProxySendResult failed;
    failed.status = STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    // A buffered request's system buffer holds the larger of the two lengths.
    const ULONG bufferLength = buffer != nullptr ? std::max(inputLength, outputLength) : 0;

    KzProxyRelay* relay = NewRelay(bufferLength);
    if (relay == nullptr) {
        return failed;
    }
    // One stack location suffices: once set current below, it holds the copied parameters the
    // owner reads.
    PIRP privateIrp = IoAllocateIrp(1, FALSE);
    if (privateIrp == nullptr) {
        FreeRelays(relay);
        return failed;
    }
    relay->privateIrp = privateIrp;
    if (bufferLength != 0) {
        std::memcpy(relay->data, buffer, bufferLength);
    }
    PIO_STACK_LOCATION privateStack = IoGetNextIrpStackLocation(privateIrp);
    privateStack->MajorFunction = stack->MajorFunction;
    privateStack->MinorFunction = stack->MinorFunction;
    privateStack->Parameters.DeviceIoControl = stack->Parameters.DeviceIoControl;
    privateStack->FileObject = stack->FileObject;
    // The routine runs on success, error and cancel alike, so every completion leaves the private
    // request for FreeRelays to free.
    IoSetCompletionRoutine(privateIrp, &KeepPrivateIrp, nullptr, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(privateIrp);
    // The owner's buffer is the relay's copy, never the caller's; a zero-length request gets none.
    privateIrp->AssociatedIrp.SystemBuffer = bufferLength != 0 ? relay->data : nullptr;
    privateIrp->SystemBufferLength = bufferLength;
    privateIrp->RequestorMode = irp->RequestorMode;
    privateIrp->RequestorProcess = irp->RequestorProcess;
    privateIrp->IoStatus.Status = STATUS_SUCCESS;
    privateIrp->IoStatus.Information = 0;
    // The owner's input is this pointer-sized slot, which holds the private request's address.
    relay->irpSlot = reinterpret_cast<std::uintptr_t>(privateIrp);

    // The reply goes back into the caller's output buffer: it is never longer than that buffer,
    // whatever the owner claims (a system buffer longer than the output, for a longer input,
    // would otherwise let the reply run past the output).
    struct Target {
        PIRP irp;
        void* buffer;
        ULONG replyLength;
    } target{irp, buffer, buffer != nullptr ? outputLength : 0};
    auto copyReply = [](KzProxyRelay* answered, void* context) {
        auto* t = static_cast<Target*>(context);
        // With 300 input and 8 output bytes the system buffer holds 300 and replyLength is 8; an
        // owner claiming 5000 gets 8 bytes copied and Information 8. With no system buffer
        // replyLength is 0 and nothing is copied.
        const ULONG_PTR length =
            std::min<ULONG_PTR>(answered->privateIrp->IoStatus.Information, t->replyLength);
        if (length != 0) {
            std::memcpy(t->buffer, answered->data, length);
        }
        t->irp->IoStatus.Information = length;
    };
    // The output is null with length 0: command owners reply through the private request, not the
    // transfer area.
    return SendAndWait(relay, &relay->irpSlot, sizeof(relay->irpSlot), nullptr, 0, id, copyReply,
                       &target);
}
