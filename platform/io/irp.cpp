// IRPs: allocation, stack locations, IoCallDriver and the completion walk.
#include "platform/io/irp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/io/process.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace {

constexpr ULONG kIrpTag = KzPoolTag("Irp ");
constexpr ULONG kSystemBufferTag = KzPoolTag("IoSB");
constexpr CSHORT kIoTypeIrp = 6;

PIO_STACK_LOCATION StackBase(PIRP irp) {
    return &irp->Stack[0];
}

// Writing the next stack location needs one below the current.
void CheckNextLocation(PIRP irp, const char* what) {
    // CurrentLocation counts from 1 at Stack[0], so a next location exists only while it is at
    // least 2. With StackCount 2, a fresh IRP is at 3 (next is Stack[1]), after one IoCallDriver
    // it is at 2 (next is Stack[0]), and after a second it is at 1, where any further call
    // bug-checks.
    if (irp->CurrentLocation <= 1) {
        KzBugCheck(NO_MORE_IRP_STACK_LOCATIONS,
                   "%s: the IRP has no stack location left for the next driver (allocated with "
                   "%d)",
                   what, irp->StackCount);
    }
}

// Stack declares one entry, so the size is measured from its offset: for stackSize 3 it is
// offsetof(IRP, Stack) plus three IO_STACK_LOCATIONs.
std::size_t IrpSize(CCHAR stackSize) {
    return offsetof(IRP, Stack) + static_cast<std::size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
}

// Puts the IRP in its freshly allocated state (the stack and kind survive).
void InitialiseIrp(PIRP irp, CCHAR stackSize, UCHAR kind, KzProcess* process) {
    // The arguments are taken by value before the wipe, which is why IoReuseIrp can pass fields of
    // the very IRP being zeroed.
    std::memset(static_cast<void*>(irp), 0, IrpSize(stackSize));
    irp->Type = kIoTypeIrp;
    irp->Size = static_cast<USHORT>(IrpSize(stackSize));
    irp->StackCount = stackSize;
    // Both position markers start one past the last entry: for stackSize 3, CurrentLocation is 4
    // and the current pointer is Stack + 3, so the next location is Stack[2], the one the owner
    // fills before the first IoCallDriver.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = StackBase(irp) + stackSize;
    irp->RequestorMode = KernelMode;
    irp->RequestorProcess = process;
    irp->AllocationKind = kind;
    irp->CompletionState = KZ_IRP_IDLE;
}

PIRP AllocateIrp(CCHAR stackSize, UCHAR kind) {
    // A stack size below 1 yields null before any allocation; otherwise null comes only from the
    // pool.
    if (stackSize < 1) {
        return nullptr;
    }
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, IrpSize(stackSize), kIrpTag));
    if (irp != nullptr) {
        InitialiseIrp(irp, stackSize, kind, KzGetCurrentProcess());
    }
    return irp;
}

// The I/O manager's share of completing a request it built for a caller:
// copy the buffered output, report the status, signal, free.
void FinishBuiltIrp(PIRP irp) {
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        if (!NT_ERROR(irp->IoStatus.Status) && irp->UserBuffer != nullptr) {
            // Never copy more than the caller's output buffer holds, whatever
            // length the driver reported.
            const ULONG_PTR bytes =
                std::min<ULONG_PTR>(irp->IoStatus.Information, irp->SystemBufferLength);
            // Example: a driver reporting Information 200 for a 64-byte output buffer gets 64
            // bytes copied. Warnings copy as well; only error statuses skip the copy.
            std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
        }
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kSystemBufferTag);
    }
    if (irp->UserIosb != nullptr) {
        irp->UserIosb->Status = irp->IoStatus.Status;
        irp->UserIosb->Information = irp->IoStatus.Information;
    }
    // The event is read before the IRP memory is freed and set last, so a waiter wakes only after
    // its status block is filled and the IRP is gone.
    PKEVENT event = irp->UserEvent;
    ExFreePoolWithTag(irp, kIrpTag);
    if (event != nullptr) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
}

// Completion routine used by KzIoCallDriverAndWait: the context is the waiter's event, and the
// answer ends the completion walk so the IRP stays with the caller.
NTSTATUS SignalAndStop(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota) {
    (void)chargeQuota;
    return AllocateIrp(stackSize, KZ_IRP_ALLOCATED);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
    if (irp->CompletionState == KZ_IRP_IN_FLIGHT) {
        KzBugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "IoReuseIrp on an IRP that is still in flight");
    }
    // Stack count, allocation kind and process survive; completion routines, stack contents and
    // flags are zeroed and the state returns to idle.
    InitialiseIrp(irp, irp->StackCount, irp->AllocationKind, irp->RequestorProcess);
    irp->IoStatus.Status = status;
}

void IoFreeIrp(PIRP irp) {
    if (irp == nullptr) {
        return;
    }
    if (irp->CompletionState == KZ_IRP_IN_FLIGHT) {
        KzBugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "IoFreeIrp on an IRP that is still in flight");
    }
    ExFreePoolWithTag(irp, kIrpTag);
}

// Moves both markers down and marks the IRP in flight, so a later IoCompleteRequest accepts it;
// the new location's device object stays as the caller wrote it.
void IoSetNextIrpStackLocation(PIRP irp) {
    // A caller that then calls a dispatch routine directly has sent the IRP.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    irp->CompletionState = KZ_IRP_IN_FLIGHT;
}

void IoSkipCurrentIrpStackLocation(PIRP irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    CheckNextLocation(irp, "IoCopyCurrentIrpStackLocationToNext");
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // Copies everything before CompletionRoutine, so the next location keeps its own routine and
    // context; clearing Control keeps this level's pending bit and invoke flags from carrying
    // down.
    std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError,
                            BOOLEAN invokeOnCancel) {
    CheckNextLocation(irp, "IoSetCompletionRoutine");
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    // Control is replaced, not merged; with all three flags false the routine is stored but never
    // invoked.
    next->Control = 0;
    if (invokeOnSuccess) {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (invokeOnError) {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (invokeOnCancel) {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    CheckNextLocation(irp, "IoCallDriver");
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    irp->CompletionState = KZ_IRP_IN_FLIGHT;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Recorded so that a completion routine stored one location lower, by the driver above,
    // receives this device when the walk reaches it.
    stack->DeviceObject = deviceObject;
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    return dispatch(deviceObject, irp);
}

void IofCompleteRequest(PIRP irp, CCHAR priorityBoost) {
    (void)priorityBoost;
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    if (irp->CompletionState != KZ_IRP_IN_FLIGHT) {
        KzBugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS,
                   "IoCompleteRequest on an IRP that is not in flight (completed twice?)");
    }
    if (irp->IoStatus.Status == STATUS_PENDING) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "IoCompleteRequest with STATUS_PENDING in IoStatus.Status");
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The walk ends once CurrentLocation passes StackCount, that is, after the location the owner
    // filled before its first call.
    while (irp->CurrentLocation <= irp->StackCount) {
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        const PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        // Routine, context and control are saved first because the location is zeroed before the
        // routine runs.
        std::memset(static_cast<void*>(stack), 0, sizeof(*stack));
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;

        const NTSTATUS status = irp->IoStatus.Status;
        // Example: success with only SL_INVOKE_ON_ERROR skips the routine, a failure with the same
        // flag runs it, and SL_INVOKE_ON_CANCEL runs it for any status once Cancel is set.
        const bool invoke =
            routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                   (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                   (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The routine belongs to the driver above; it gets that driver's
            // device (null when the IRP's owner had no location of its own).
            const bool top = irp->CurrentLocation > irp->StackCount;
            PDEVICE_OBJECT device = top ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject;
            // At the top the owner gets the IRP back inside the routine (it may
            // free or reuse it from another thread at once), so the IRP is marked
            // completed before the call and not touched after a
            // STATUS_MORE_PROCESSING_REQUIRED answer (a routine may even have
            // sent it down again already).
            if (top) {
                irp->CompletionState = KZ_IRP_COMPLETED;
            }
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                return;  // the routine's owner has the IRP now
            }
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // With no routine run, the pending bit moves up to the location now current, so the
            // driver above sees PendingReturned in turn; at the top there is no location to mark.
            IoMarkIrpPending(irp);
        }
        ++stack;
    }
    irp->CompletionState = KZ_IRP_COMPLETED;
    if (irp->AllocationKind == KZ_IRP_BUILT) {
        // The built IRP is freed inside, so nothing here may touch it afterwards.
        FinishBuiltIrp(irp);
        return;
    }
    KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
               "an IRP from IoAllocateIrp completed all the way up: its owner must set a "
               "completion routine that answers STATUS_MORE_PROCESSING_REQUIRED");
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return IofCallDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP irp) {
    (void)irp;
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject,
                                   PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                                   ULONG outputBufferLength, BOOLEAN internalDeviceIoControl,
                                   PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
    // The IRP has exactly the target's StackSize locations and the request is written into the
    // next one, so the caller can pass it straight to IoCallDriver for that device.
    PIRP irp = AllocateIrp(deviceObject->StackSize, KZ_IRP_BUILT);
    if (irp == nullptr) {
        return nullptr;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;

    // CTL_CODE puts the method in the low two bits; METHOD_NEITHER hands both caller pointers
    // through and leaves no system buffer.
    const ULONG method = ioControlCode & 3;
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        irp->UserBuffer = outputBuffer;
    } else {
        // One system buffer, large enough for either direction. (The direct
        // methods would map the output through an MDL; the buffered copy
        // gives the driver the same bytes.)
        const ULONG size = std::max(inputBufferLength, outputBufferLength);
        // Example: input 16 and output 64 give a zeroed 64-byte buffer holding the 16 input bytes,
        // while SystemBufferLength 64 caps the copy back. With both lengths zero no buffer exists
        // and nothing is copied back.
        if (size != 0) {
            void* buffer = ExAllocatePoolWithTag(NonPagedPool, size, kSystemBufferTag);
            if (buffer == nullptr) {
                ExFreePoolWithTag(irp, kIrpTag);
                return nullptr;
            }
            std::memset(buffer, 0, size);
            if (inputBuffer != nullptr && inputBufferLength != 0) {
                std::memcpy(buffer, inputBuffer, inputBufferLength);
            }
            irp->AssociatedIrp.SystemBuffer = buffer;
        }
        irp->SystemBufferLength = outputBufferLength;
        irp->UserBuffer = outputBuffer;
    }
    irp->UserIosb = ioStatusBlock;
    irp->UserEvent = event;
    return irp;
}

NTSTATUS KzIoCallDriverAndWait(PDEVICE_OBJECT deviceObject, PIRP irp) {
    KzVerifierCheckCanWait("a synchronous request (IoCallDriver and wait)");
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Set in the next location before the call, for success, error and cancel alike, so completing
    // the target's location signals the event and stops the walk.
    IoSetCompletionRoutine(irp, SignalAndStop, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(deviceObject, irp);
    // Any other answer is returned without waiting; after a wait the final status is read from the
    // IRP the caller still owns.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}
