// KzProxyServiceThread: the proxy's relayed legacy requests, one at a time
// (see kz_proxy_service_thread.h).
#include "kernel/driver/proxy/kz_proxy_service_thread.h"

#include <algorithm>
#include <cstring>

#include "kernel/driver/driver/kz_statistics.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/wait.h"

namespace {

// Pool tag for the private copies of the proxy's buffer; the copy is allocated and freed under
// this same tag.
constexpr ULONG kRelayTag = KzPoolTag("KzPr");

// Elapsed clock time since `start`, compared with KZ_PROXY_REPLY_DEADLINE_MS. The division
// truncates, so a part of a unit counts as nothing.
LONGLONG MsSince(LONGLONG start) {
    return (KzClockNow() - start) / 10000;
}

// The private request stays ours when it completes.
NTSTATUS KeepPrivateIrp(PDEVICE_OBJECT, PIRP, PVOID) {
    // Returning STATUS_MORE_PROCESSING_REQUIRED stops IoCompleteRequest from finishing the private
    // IRP. ExecuteRelayedCommand can then free it with IoFreeIrp itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// The events are initialized here as well, so Stop and a failed Start never wait on uninitialized
// objects.
KzProxyServiceThread::KzProxyServiceThread() {
    KeInitializeEvent(&stopRequest_, NotificationEvent, FALSE);
    KeInitializeEvent(&started_, NotificationEvent, FALSE);
    KeInitializeEvent(&ended_, NotificationEvent, FALSE);
}

NTSTATUS KzProxyServiceThread::Start(KzProxyLink* link, KzCommandPort* command) {
    if (thread_.IsStarted()) {
        return STATUS_SUCCESS;
    }
    // Notification events stay signaled until they are reset. Re-initializing them here keeps a
    // stop request or an end left over from an earlier run from waking this one.
    KeInitializeEvent(&stopRequest_, NotificationEvent, FALSE);
    KeInitializeEvent(&started_, NotificationEvent, FALSE);
    KeInitializeEvent(&ended_, NotificationEvent, FALSE);
    link_ = link;
    command_ = command;
    // This makes the stop request one of the objects Run waits on, so Stop can wake the thread out
    // of its unbounded wait.
    link_->AddWaitObject(&stopRequest_);
    // This is set before the thread exists. Otherwise Run's first check could see false and end at
    // once.
    running_.store(true);
    const NTSTATUS status = thread_.Start(&KzProxyServiceThread::Entry, this);
    if (!NT_SUCCESS(status)) {
        running_.store(false);
        link_->Detach();
        return status;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(KZ_PROXY_START_WAIT_MS);
    // The wait result is ignored: Start reports success even if the thread has not signaled
    // `started_` within the timeout.
    KeWaitForSingleObject(&started_, Executive, KernelMode, FALSE, &timeout);
    return STATUS_SUCCESS;
}

void KzProxyServiceThread::Stop() {
    if (!thread_.IsStarted()) {
        return;
    }
    // running_ is cleared before the event is set, so the thread, once woken, sees false and
    // leaves its loop instead of serving a request.
    running_.store(false);
    KeSetEvent(&stopRequest_, 8, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(KZ_PROXY_STOP_WAIT_MS);
    KeWaitForSingleObject(&ended_, Executive, KernelMode, FALSE, &timeout);
    // The wait on `ended_` is bounded; thread_.Wait then blocks until the thread itself has gone.
    thread_.Wait();
    thread_.Release();
}

void KzProxyServiceThread::Entry(PVOID context) {
    static_cast<KzProxyServiceThread*>(context)->Run();
}

void KzProxyServiceThread::Run() {
    KeSetEvent(&started_, IO_NO_INCREMENT, FALSE);
    // KeWaitForMultipleObjects needs caller-supplied wait blocks for more objects than a thread's
    // built-in ones.
    KWAIT_BLOCK waitBlocks[KZ_PROXY_MAX_WAIT_OBJECTS];
    for (;;) {
        // The count is read again on every pass, so wait objects added to the link later are
        // included.
        const ULONG count = link_->WaitObjectCount();
        if (count != 0) {
            PVOID objects[KZ_PROXY_MAX_WAIT_OBJECTS];
            for (ULONG i = 0; i < count; ++i) {
                objects[i] = link_->WaitObjects()[i];
            }
            KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                     waitBlocks);
        }
        if (!running_.load()) {
            break;
        }
        // The deadline is measured from the wake-up, not from the proxy's own send time.
        // KZ_PROXY_REPLY_DEADLINE_MS sits below KZPROXY_REPLY_WAIT_MS by that margin.
        const LONGLONG wokeAt = KzClockNow();
        if (KzProxyEndpoint* endpoint = link_->Endpoint()) {
            ServeRequest(endpoint, wokeAt);
        }
    }
    // Detaching comes before `ended_`, so once Stop sees `ended_` the link is already detached.
    link_->Detach();
    KeSetEvent(&ended_, 8, FALSE);
    thread_.Terminate(STATUS_SUCCESS);
}

void KzProxyServiceThread::ServeRequest(KzProxyEndpoint* endpoint, LONGLONG wokeAt) {
    KzProxyTransfer* transfer = endpoint->transfer;
    if (transfer == nullptr) {
        return;
    }
    transfer->status = static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL);
    NTSTATUS status;
    bool late = false;
    // The input holds the proxy IRP's address as raw bytes. For example, an inputLength of 4 is
    // shorter than a 64-bit pointer and gets STATUS_INVALID_PARAMETER.
    if (transfer->inputLength < sizeof(PIRP) || transfer->input == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        PIRP irp = nullptr;
        // The address is copied out with memcpy rather than dereferenced, so the input needs no
        // pointer alignment.
        std::memcpy(&irp, transfer->input, sizeof(irp));
        status =
            irp != nullptr ? ExecuteRelayedCommand(irp, wokeAt, &late) : STATUS_INVALID_PARAMETER;
    }
    if (late) {
        // The proxy has completed its request and may be relaying the next
        // one: neither the record nor the reply event is ours any more.
        KzStatisticsCount(KzStatEvents);  // counted as an event; no counter of its own
        return;
    }
    // The status is written before the reply event is set, because the proxy reads it once the
    // event fires.
    transfer->status = static_cast<std::uint32_t>(status);
    KeSetEvent(endpoint->replyEvent, 8, FALSE);
}

NTSTATUS KzProxyServiceThread::ExecuteRelayedCommand(PIRP proxyIrp, LONGLONG wokeAt, bool* late) {
    if (command_ == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PIO_STACK_LOCATION proxyStack = IoGetCurrentIrpStackLocation(proxyIrp);
    const ULONG inputLength = proxyStack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = proxyStack->Parameters.DeviceIoControl.OutputBufferLength;
    // A buffered request's system buffer holds the larger of the two lengths.
    const ULONG bufferLength = std::max(inputLength, outputLength);
    void* proxyBuffer = proxyIrp->AssociatedIrp.SystemBuffer;

    void* copy = nullptr;
    // The command works on a private copy. The proxy may complete its IRP and free the system
    // buffer while the command still runs.
    if (proxyBuffer != nullptr && bufferLength != 0) {
        copy = ExAllocatePoolWithTag(NonPagedPool, bufferLength, kRelayTag);
        if (copy == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(copy, proxyBuffer, bufferLength);
    }
    PIRP irp = IoAllocateIrp(1, FALSE);
    if (irp == nullptr) {
        if (copy != nullptr) {
            ExFreePoolWithTag(copy, kRelayTag);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The IRP has one stack location. The completion routine and parameters go into the next
    // location, and IoSetNextIrpStackLocation makes it current for Execute.
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = proxyStack->MajorFunction;
    stack->MinorFunction = proxyStack->MinorFunction;
    stack->Parameters.DeviceIoControl = proxyStack->Parameters.DeviceIoControl;
    irp->AssociatedIrp.SystemBuffer = copy;
    irp->SystemBufferLength = copy != nullptr ? bufferLength : 0;
    // The requestor mode and process are copied so the command sees the request as coming from the
    // proxy's original caller.
    irp->RequestorMode = proxyIrp->RequestorMode;
    irp->RequestorProcess = proxyIrp->RequestorProcess;
    irp->IoStatus.Information = 0;
    IoSetCompletionRoutine(irp, &KeepPrivateIrp, nullptr, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);

    NTSTATUS status = command_->Execute(irp);
    // Execute is expected to finish synchronously, so the relay never waits on a pending request.
    if (status == STATUS_PENDING) {
        status = STATUS_UNSUCCESSFUL;  // the command interface answers every request at once
    }
    irp->IoStatus.Status = status;
    // The reply length is read before completion and clamped to the copy. For example, Information
    // 100 against a 64-byte buffer gives 64.
    const ULONG_PTR replyLength = std::min<ULONG_PTR>(irp->IoStatus.Information, bufferLength);
    IoCompleteRequest(irp, IO_NO_INCREMENT);

    *late = MsSince(wokeAt) >= KZ_PROXY_REPLY_DEADLINE_MS;
    if (!*late) {
        if (copy != nullptr && replyLength != 0) {
            std::memcpy(proxyBuffer, copy, replyLength);
        }
        proxyIrp->IoStatus.Information = copy != nullptr ? replyLength : 0;
    }
    // The IRP is freed only after IoCompleteRequest, because KeepPrivateIrp left it with this
    // code.
    IoFreeIrp(irp);
    if (copy != nullptr) {
        ExFreePoolWithTag(copy, kRelayTag);
    }
    return status;
}
