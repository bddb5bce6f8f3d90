/*
 * Serialises relayed requests through one start routine without a thread of its own: Queue appends
 * an entry, and a caller that finds the queue not busy becomes the drainer, running startIo_ for
 * each request in turn. head_, tail_, busy_ and closed_ are shared and are only touched under
 * lock_, while the start routine runs outside it. idle_ is cleared while a drainer runs and set
 * once it finds the list empty, which is what WaitIdle waits on. Cleanup and Close unlink entries
 * under the lock and complete them after releasing it.
 */
#include "kernel/proxy/kz_proxy_irp_queue.h"

#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"

namespace {

constexpr ULONG kQueueTag = KzPoolTag("KzPq");

void CompleteIrp(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    // Failed or refused requests never report returned bytes.
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace

KzProxyIrpQueue::KzProxyIrpQueue(StartIo startIo, void* context)
    : startIo_(startIo), context_(context) {
    KeInitializeSpinLock(&lock_);
    // No request is in progress at first, so a WaitIdle on a fresh queue returns at once.
    KeInitializeEvent(&idle_, NotificationEvent, TRUE);
}

PIRP KzProxyIrpQueue::TakeNextLocked() {
    Entry* entry = head_;
    if (entry == nullptr) {
        busy_ = false;
        // Clearing busy_ here, under the lock, lets the next Queue become the drainer. Setting
        // idle_ wakes WaitIdle callers.
        KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
        return nullptr;
    }
    head_ = entry->next;
    if (head_ == nullptr) {
        tail_ = nullptr;
    }
    PIRP irp = entry->irp;
    ExFreePoolWithTag(entry, kQueueTag);
    return irp;
}

NTSTATUS KzProxyIrpQueue::Queue(PIRP irp) {
    auto* entry =
        static_cast<Entry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Entry), kQueueTag));
    if (entry == nullptr) {
        // The IRP is not yet marked pending, so its own failure status is returned rather than
        // STATUS_PENDING.
        CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    entry->next = nullptr;
    entry->irp = irp;
    // This is marked before the lock is taken, so every later path must answer STATUS_PENDING,
    // even the closed path that completes the request at once.
    IoMarkIrpPending(irp);

    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    if (closed_) {
        const NTSTATUS status = closedStatus_;
        KeReleaseSpinLock(&lock_, irql);
        ExFreePoolWithTag(entry, kQueueTag);
        CompleteIrp(irp, status);
        return STATUS_PENDING;
    }
    if (tail_ != nullptr) {
        tail_->next = entry;
    } else {
        head_ = entry;
    }
    tail_ = entry;
    // Another thread is draining and will take this entry in its loop.
    if (busy_) {
        KeReleaseSpinLock(&lock_, irql);
        return STATUS_PENDING;
    }
    // busy_ is false only after TakeNextLocked found the list empty, and Close also empties it. So
    // `next` is the IRP just queued.
    busy_ = true;
    KeClearEvent(&idle_);
    PIRP next = TakeNextLocked();
    KeReleaseSpinLock(&lock_, irql);

    // The start routine completes each request. This caller may run other callers' requests before
    // its Queue returns.
    while (next != nullptr) {
        startIo_(next, context_);
        KeAcquireSpinLock(&lock_, &irql);
        next = TakeNextLocked();
        KeReleaseSpinLock(&lock_, irql);
    }
    return STATUS_PENDING;
}

void KzProxyIrpQueue::Cleanup(PFILE_OBJECT file) {
    Entry* cancelled = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    Entry* kept = nullptr;
    Entry* keptTail = nullptr;
    // Kept entries stay in their order; cancelled ones collect in reverse. A request already taken
    // by the drainer is no longer in the list.
    while (head_ != nullptr) {
        Entry* entry = head_;
        head_ = entry->next;
        entry->next = nullptr;
        if (IoGetCurrentIrpStackLocation(entry->irp)->FileObject == file) {
            entry->next = cancelled;
            cancelled = entry;
        } else if (keptTail != nullptr) {
            keptTail->next = entry;
            keptTail = entry;
        } else {
            kept = keptTail = entry;
        }
    }
    head_ = kept;
    tail_ = keptTail;
    KeReleaseSpinLock(&lock_, irql);
    CompleteAll(cancelled, STATUS_CANCELLED);
}

void KzProxyIrpQueue::Close(NTSTATUS status) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    // closed_ is never reset. Close leaves the running request alone, and WaitIdle waits for it.
    closed_ = true;
    closedStatus_ = status;
    Entry* queued = head_;
    head_ = tail_ = nullptr;
    KeReleaseSpinLock(&lock_, irql);
    CompleteAll(queued, status);
}

void KzProxyIrpQueue::WaitIdle() {
    KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, nullptr);
}

void KzProxyIrpQueue::CompleteAll(Entry* entries, NTSTATUS status) {
    while (entries != nullptr) {
        Entry* next = entries->next;
        PIRP irp = entries->irp;
        ExFreePoolWithTag(entries, kQueueTag);
        CompleteIrp(irp, status);
        entries = next;
    }
}
