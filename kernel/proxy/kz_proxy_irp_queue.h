// KzProxyIrpQueue: the proxy device's driver-managed queue of relayed
// requests. It lets one request at a time through to its start routine,
// which completes it; the thread that found the queue idle runs the start
// routine, and the queue then starts the next request from there, so the
// relays of all callers are serialised without a thread of its own.
#pragma once

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ntstatus.h"

class KzProxyIrpQueue {
  public:
    using StartIo = void (*)(PIRP irp, void* context);

    KzProxyIrpQueue(StartIo startIo, void* context);
    ~KzProxyIrpQueue() = default;
    KzProxyIrpQueue(const KzProxyIrpQueue&) = delete;
    KzProxyIrpQueue& operator=(const KzProxyIrpQueue&) = delete;

    // Marks the request pending and queues it (STATUS_PENDING); when the
    // queue is idle it is started at once in this thread. A closed queue
    // completes it with the status its Close gave; a queue without memory for
    // it with STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS Queue(PIRP irp);
    // Completes the queued (not yet started) requests of a file object with
    // STATUS_CANCELLED.
    void Cleanup(PFILE_OBJECT file);
    // Refuses new requests and completes the queued ones, both with `status`.
    void Close(NTSTATUS status);
    // Waits until the request in progress (if any) is done.
    void WaitIdle();

  private:
    struct Entry {
        Entry* next;
        PIRP irp;
    };
    // Takes the first entry's request, or clears busy_ and answers null. Lock held.
    PIRP TakeNextLocked();
    void CompleteAll(Entry* entries, NTSTATUS status);

    StartIo startIo_;
    void* context_;
    KSPIN_LOCK lock_{};
    Entry* head_ = nullptr;
    Entry* tail_ = nullptr;
    bool busy_ = false;
    bool closed_ = false;
    NTSTATUS closedStatus_ = STATUS_SUCCESS;  // what a closed queue answers
    KEVENT idle_{};                           // notification: set while no request is in progress
};
