// KzStreamPin: SRB queue, worker thread, cancel and time-out, control SRBs
// and the format requests. The state transitions are in kz_stream_pin_state.cpp.
#include "kernel/driver/pins/kz_stream_pin.h"

#include "kernel/driver/pins/kz_pin_formats.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/system_thread.h"
#include "platform/kernel/wait.h"

namespace {

// Sleeps for the given relative interval in a non-alertable kernel-mode wait.
void Delay(LONGLONG interval100ns) {
    LARGE_INTEGER interval;
    interval.QuadPart = interval100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Waits (alertable, no time-out) as the worker and the pumps do.
void WaitForever(PKEVENT event) {
    // Kernel mode and alertable, with no time-out; the wait's status is not read.
    KeWaitForSingleObject(event, Executive, KernelMode, TRUE, nullptr);
}

}  // namespace

// The started, ended, work and SRB-queue events are synchronization events, each waking one waiter
// and resetting; idleEvent_ and srbDoneEvent_ are notification events, which stay set until
// cleared.
KzStreamPin::KzStreamPin() {
    KeInitializeEvent(&startedEvent_, SynchronizationEvent, FALSE);
    KeInitializeEvent(&endedEvent_, SynchronizationEvent, FALSE);
    KeInitializeEvent(&workEvent_, SynchronizationEvent, FALSE);
    KeInitializeEvent(&srbQueueEvent_, SynchronizationEvent, FALSE);
    KeInitializeEvent(&idleEvent_, NotificationEvent, FALSE);
    KeInitializeEvent(&srbDoneEvent_, NotificationEvent, FALSE);
    KeInitializeSpinLock(&lock_);
}

// Stops the worker before the members that ThreadMain uses are destroyed.
KzStreamPin::~KzStreamPin() {
    StopThread();
}

const KzDeviceCaps& KzStreamPin::Caps() const {
    // A zero-initialized default stands in while no device is attached.
    static const KzDeviceCaps defaults{};
    return device_ != nullptr ? device_->Caps() : defaults;
}

KSSTREAM_HEADER* KzStreamPin::FirstHeader(PHW_STREAM_REQUEST_BLOCK srb) {
    // Null when the SRB carries no buffers; callers test for it before reading the header.
    return srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
}

// Clears DataUsed and the transfer count first, so a cancelled SRB reports no bytes.
void KzStreamPin::CompleteCancelled(PHW_STREAM_REQUEST_BLOCK srb) {
    if (KSSTREAM_HEADER* header = FirstHeader(srb)) {
        header->DataUsed = 0;
    }
    srb->ActualBytesTransferred = 0;
    CompleteSrb(srb, STATUS_CANCELLED);
}

// --- control SRBs ----------------------------------------------------------------

void KzStreamPin::ReceiveControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
    // After removal the SRB completes at once, without the control mutex.
    if (removed_) {
        CompleteSrb(srb, STATUS_DEVICE_REMOVED);
        return;
    }
    // controlMutex_ makes control SRBs take turns with everything else that takes the same mutex.
    controlMutex_.Wait();
    srb->Status = STATUS_SUCCESS;
    DispatchControl(srb);
    controlMutex_.Release();
}

void KzStreamPin::GetState(PHW_STREAM_REQUEST_BLOCK srb) {
    if (removed_) {
        CompleteSrb(srb, STATUS_CANCELLED);
        return;
    }
    srb->CommandData.StreamState = static_cast<ULONG>(state_.load());
    srb->ActualBytesTransferred = sizeof(KSSTATE);
    CompleteSrb(srb, STATUS_SUCCESS);
}

void KzStreamPin::ProposeFormat(PHW_STREAM_REQUEST_BLOCK srb) {
    // streamingHeld_ tells the context whether this pin's own format reference should count.
    const KzFormatContext context = KzCurrentFormatContext(Caps(), streamingHeld_);
    // A proposal gets only the common rules, not the valid-bits check that KzCheckFormat24 adds.
    const bool accepted = KzCheckFormat16(srb->CommandData.OpenFormat, context) != nullptr;
    CompleteSrb(srb, accepted ? STATUS_SUCCESS : STATUS_NO_MATCH);
}

NTSTATUS KzStreamPin::DataIntersection(PHW_STREAM_REQUEST_BLOCK srb) {
    PSTREAM_DATA_INTERSECT_INFO info = srb->CommandData.IntersectInfo;
    srb->ActualBytesTransferred = 0;
    if (info == nullptr || info->DataRange == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* range = static_cast<const KSDATARANGE*>(info->DataRange);
    const KzFormatContext context = KzCurrentFormatContext(Caps(), streamingHeld_);
    ULONG written = 0;
    // The range's own FormatSize serves as its readable size.
    const NTSTATUS status = KzIntersectAudioRange(range, range->FormatSize, info->DataFormatBuffer,
                                                  info->SizeOfDataFormatBuffer, &written, context);
    // Also set on failure, so the size query's STATUS_BUFFER_OVERFLOW reports the 104 bytes
    // needed.
    srb->ActualBytesTransferred = written;
    return status;
}

// --- data SRBs ----------------------------------------------------------------------

void KzStreamPin::ReadData(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSSTREAM_HEADER* header = FirstHeader(srb);
    // A null buffer is allowed only when it has no room (FrameExtent 0).
    if (header == nullptr || (header->Data == nullptr && header->FrameExtent != 0)) {
        srb->ActualBytesTransferred = 0;
        CompleteSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    if (removed_) {
        Delay(KzRelativeMs(200));
        if (KSSTREAM_HEADER* used = FirstHeader(srb)) {
            used->DataUsed = 0;
        }
        srb->ActualBytesTransferred = 0;
        CompleteSrb(srb, STATUS_DEVICE_REMOVED);
        return;
    }
    // QueueSrb refuses whenever the pin is removed, not streaming, or without a running worker;
    // the SRB then completes as cancelled.
    if (QueueSrb(srb)) {
        return;
    }
    Delay(KzRelativeMs(1));
    CompleteCancelled(srb);
}

void KzStreamPin::WriteData(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSSTREAM_HEADER* header = FirstHeader(srb);
    // The bytes to play lie inside the client's buffer.
    if (header == nullptr || (header->Data == nullptr && header->DataUsed != 0) ||
        header->DataUsed > header->FrameExtent) {
        srb->ActualBytesTransferred = 0;
        CompleteSrb(srb, STATUS_INVALID_PARAMETER);
        return;
    }
    if (removed_) {
        Delay(KzRelativeUs(100));
        CompleteSrb(srb, STATUS_DEVICE_REMOVED);
        return;
    }
    if (QueueSrb(srb)) {
        return;
    }
    Delay(KzRelativeUs(100));
    CompleteCancelled(srb);
}

// --- SRB queue ------------------------------------------------------------------------

bool KzStreamPin::QueueSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    // Testing the state and pushing under the same lock as StoreState and CancelQueuedSrbs means
    // no SRB is queued after the sweep of a state change.
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    // The state is stored under this lock, so an SRB queued here is seen by
    // the next CancelQueuedSrbs of a transition out of PAUSE and RUN.
    const bool accept = !removed_ && Streaming() && running_;
    if (accept) {
        queue_.PushTail(srb);
        KeSetEvent(&srbQueueEvent_, 0, FALSE);
    }
    KeReleaseSpinLock(&lock_, irql);
    return accept;
}

PHW_STREAM_REQUEST_BLOCK KzStreamPin::DequeueSrb() {
    // When the queue is empty, the wait on the queue event runs with the lock released. StopThread
    // and WaitPumpIdle set that event with nothing queued, so PopHead then returns null, which
    // ends the pump's loop.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    if (queue_.Empty()) {
        KeReleaseSpinLock(&lock_, irql);
        WaitForever(&srbQueueEvent_);
        irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    }
    PHW_STREAM_REQUEST_BLOCK srb = queue_.PopHead();
    if (queue_.Empty()) {
        // The event is cleared once the queue is empty, since a push whose SRB is already popped
        // may have left it set.
        KeClearEvent(&srbQueueEvent_);
    }
    KeReleaseSpinLock(&lock_, irql);
    return srb;
}

std::uint32_t KzStreamPin::QueuedCount() {
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    const std::uint32_t count = queue_.Count();
    KeReleaseSpinLock(&lock_, irql);
    return count;
}

void KzStreamPin::CancelQueuedSrbs() {
    // SRBs are unlinked under the spin lock into a local list and completed only after the lock is
    // released.
    KzSrbList cancelled;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    queue_.MoveAllTo(cancelled);
    KeClearEvent(&srbQueueEvent_);
    KeReleaseSpinLock(&lock_, irql);
    while (PHW_STREAM_REQUEST_BLOCK srb = cancelled.PopHead()) {
        CompleteCancelled(srb);
    }
    // The FIFO's pending SRBs are cancelled along with the queue.
    if (fifo_ != nullptr) {
        fifo_->CancelPending();
    }
}

void KzStreamPin::StoreState(KSSTATE state) {
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    state_ = state;
    KeReleaseSpinLock(&lock_, irql);
}

// --- cancel and time-out ---------------------------------------------------------------

void KzStreamPin::CancelSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    // The FIFO is asked first; an SRB it held sets cancelRead_ and is handed to OnCancel instead
    // of being completed here.
    if (fifo_ != nullptr && fifo_->CancelOne(srb)) {
        cancelRead_ = true;
        OnCancel(srb);
        return;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    const bool found = queue_.Remove(srb);
    if (found && queue_.Empty()) {
        KeClearEvent(&srbQueueEvent_);
    }
    KeReleaseSpinLock(&lock_, irql);
    if (found) {
        CompleteCancelled(srb);
        return;
    }
    // An SRB on neither list is left to the pin's own OnCancel.
    OnCancel(srb);
}

void KzStreamPin::OnTimeout(PHW_STREAM_REQUEST_BLOCK srb) {
    // A time-out cancels the SRB only in STOP; in any other state it is ignored and the SRB stays.
    if (state_ == KSSTATE_STOP) {
        CancelSrb(srb);
    }
}

// --- worker thread -------------------------------------------------------------------------

bool KzStreamPin::StartThread() {
    // threadMutex_ makes start and stop take turns. When a thread already runs the answer is true;
    // after removal it is false.
    threadMutex_.Wait();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    if (removed_ || running_) {
        const bool runs = running_;
        KeReleaseSpinLock(&lock_, irql);
        threadMutex_.Release();
        return runs;
    }
    // Events from an earlier thread are cleared before running_ is set, so stale signals cannot
    // release StartThread, StopThread or WaitPumpIdle.
    KeClearEvent(&endedEvent_);
    KeClearEvent(&startedEvent_);
    KeClearEvent(&workEvent_);
    KeClearEvent(&idleEvent_);
    running_ = true;
    KeReleaseSpinLock(&lock_, irql);

    // The allocation can fail; the running_ flag set above is then reset.
    thread_ = new (NonPagedPool) SystemThread();
    if (thread_ == nullptr || !NT_SUCCESS(thread_->Start(&KzStreamPin::ThreadEntry, this))) {
        delete thread_;
        thread_ = nullptr;
        running_ = false;
        threadMutex_.Release();
        return false;
    }
    // Returns only once ThreadMain has read its start flags and signalled.
    WaitForever(&startedEvent_);
    threadMutex_.Release();
    return true;
}

void KzStreamPin::StopThread() {
    threadMutex_.Wait();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    if (!running_) {
        KeReleaseSpinLock(&lock_, irql);
        threadMutex_.Release();
        return;
    }
    // Cleared first, so QueueSrb refuses new SRBs while the worker is shut down.
    running_ = false;
    KeReleaseSpinLock(&lock_, irql);
    CancelQueuedSrbs();
    // A pump waiting on the FIFO gives up; one waiting for an SRB wakes.
    if (fifo_ != nullptr) {
        fifo_->MarkStopping();
    }
    // Both of the pump's waits are woken: DequeueSrb returns null and the worker loop sees
    // running_ false.
    KeSetEvent(&srbQueueEvent_, 0, FALSE);
    KeClearEvent(&idleEvent_);
    KeSetEvent(&workEvent_, 0, FALSE);
    // endedEvent_ shows that ThreadMain has left its loop; thread_->Wait then waits for the thread
    // itself, so it can be deleted.
    WaitForever(&endedEvent_);
    thread_->Wait();
    // SRBs the pump still held when it gave up were completed by it; any
    // queued since are completed here.
    CancelQueuedSrbs();
    delete thread_;
    thread_ = nullptr;
    threadMutex_.Release();
}

void KzStreamPin::ResumePump() {
    // idleEvent_ is cleared before the work signal, so a WaitPumpIdle that follows waits for this
    // round of pumping to finish.
    KeClearEvent(&idleEvent_);
    KeSetEvent(&workEvent_, 0, FALSE);
}

void KzStreamPin::WaitPumpIdle() {
    // Without a worker there is no pump to wait for.
    if (!running_) {
        return;
    }
    // Wakes a pump blocked in DequeueSrb, so it gets null and returns to idle.
    KeSetEvent(&srbQueueEvent_, 0, FALSE);
    WaitForever(&idleEvent_);
}

VOID KzStreamPin::ThreadEntry(PVOID context) {
    static_cast<KzStreamPin*>(context)->ThreadMain();
}

void KzStreamPin::ThreadMain() {
    // The start flags are read once under the lock; a thread that starts after removal signals
    // started and ends without pumping.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&lock_);
    const bool run = running_ && !removed_;
    KeReleaseSpinLock(&lock_, irql);
    if (run) {
        KeSetPriorityThread(KeGetCurrentThread(), KZ_PIN_THREAD_PRIORITY);
    }
    KeSetEvent(&startedEvent_, 0, FALSE);  // also when it ends at once: StartThread waits
    // Each round signals idle, sleeps until ResumePump or StopThread sets workEvent_, then runs
    // Pump until the queue yields null.
    while (run && running_) {
        KeSetEvent(&idleEvent_, 0, FALSE);
        WaitForever(&workEvent_);
        if (!running_) {
            break;
        }
        Pump();
    }
    // Idle and ended are both set on exit, releasing any WaitPumpIdle and the StopThread that is
    // waiting.
    KeSetEvent(&idleEvent_, 0, FALSE);
    KeSetEvent(&endedEvent_, 0, FALSE);
    thread_->Terminate(STATUS_SUCCESS);
}
