// The class kit's system thread record.
#include "platform/kit/system_thread.h"

#include "platform/ob/object.h"

NTSTATUS SystemThread::Start(PKSTART_ROUTINE routine, PVOID context, ACCESS_MASK access) {
    // A record holds one thread; it can start again only after Release has cleared object_.
    if (object_ != nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    HANDLE handle = nullptr;
    NTSTATUS status =
        PsCreateSystemThread(&handle, access, nullptr, nullptr, nullptr, routine, context);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID object = nullptr;
    // The reference keeps the thread object valid for Wait, even after the thread has ended.
    status = ObReferenceObjectByHandle(handle, access, *PsThreadType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        ZwClose(handle);  // the thread runs on; nobody can join it
        return status;
    }
    // Reset on every start, so a record reused after Release does not report an earlier thread's
    // end.
    ended_ = false;
    handle_ = handle;
    object_ = static_cast<PKTHREAD>(object);
    return STATUS_SUCCESS;
}

NTSTATUS SystemThread::Wait(PLARGE_INTEGER timeout) {
    if (object_ == nullptr) {
        return STATUS_SUCCESS;
    }
    return KeWaitForSingleObject(object_, Executive, KernelMode, FALSE, timeout);
}

NTSTATUS SystemThread::WaitMs(ULONG milliseconds) {
    LARGE_INTEGER timeout;
    // Converts the milliseconds to the negative, relative 100 ns form that Wait passes to
    // KeWaitForSingleObject.
    timeout.QuadPart = KzRelativeMs(milliseconds);
    return Wait(&timeout);
}

KPRIORITY SystemThread::SetPriority(KPRIORITY priority) {
    return object_ == nullptr ? 0 : KeSetPriorityThread(object_, priority);
}

VOID SystemThread::Release() {
    // ended_ is left untouched, so HasEnded keeps its last value after release.
    if (handle_ != nullptr) {
        ZwClose(handle_);
        handle_ = nullptr;
    }
    if (object_ != nullptr) {
        ObDereferenceObject(object_);
        object_ = nullptr;
    }
}

VOID SystemThread::Terminate(NTSTATUS status) {
    // Set first because PsTerminateSystemThread does not return.
    ended_ = true;
    PsTerminateSystemThread(status);
}
