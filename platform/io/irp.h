// I/O request packets: allocation with stack locations, completion routines
// (STATUS_MORE_PROCESSING_REQUIRED stops completion), IoCallDriver,
// IoCompleteRequest, and device-control requests built for kernel-mode
// callers with the system buffer of METHOD_BUFFERED.
//
// Checks like Driver Verifier's: completing an IRP twice, running out of
// stack locations, and an IRP from IoAllocateIrp that completes all the way
// up (its owner's completion routine must answer
// STATUS_MORE_PROCESSING_REQUIRED) each bug-check with a message.
#pragma once

#include "platform/io/device_object.h"
#include "platform/kernel/event.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class KzProcess;

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

// Stack location control bits.
inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

typedef enum _DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
} DEVICE_POWER_STATE,
    *PDEVICE_POWER_STATE;
typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum
} SYSTEM_POWER_STATE;
typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE;
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

typedef struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Write;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            ULONG ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

struct _IRP {
    CSHORT Type;
    USHORT Size;
    PVOID MdlAddress;
    ULONG Flags;
    union {
        PVOID SystemBuffer;  // METHOD_BUFFERED: input on the way down, output on the way up
        LONG IrpCount;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver
    BOOLEAN Cancel;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PVOID UserBuffer;
    struct {
        struct {
            PVOID Thread;
            PIO_STACK_LOCATION CurrentStackLocation;
        } Overlay;
    } Tail;

    // Stand-in: the simulated process that issued the request (null for
    // system threads); IoIs32bitProcess answers from it.
    KzProcess* RequestorProcess;
    // Stand-in: how the IRP was made (IoAllocateIrp, or built by the I/O
    // manager for a device-control request, which frees it at completion).
    UCHAR AllocationKind;
    UCHAR CompletionState;  // KZ_IRP_IDLE, KZ_IRP_IN_FLIGHT or KZ_IRP_COMPLETED
    ULONG SystemBufferLength;
    IO_STACK_LOCATION Stack[1];  // StackCount entries follow
};

inline constexpr UCHAR KZ_IRP_ALLOCATED = 1;  // IoAllocateIrp: owner frees it
inline constexpr UCHAR KZ_IRP_BUILT = 2;      // IoBuildDeviceIoControlRequest: freed at completion
inline constexpr UCHAR KZ_IRP_IDLE = 0;
inline constexpr UCHAR KZ_IRP_IN_FLIGHT = 1;
inline constexpr UCHAR KZ_IRP_COMPLETED = 2;
// Bug-check codes of the I/O checks.
inline constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x00000035;
inline constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x00000044;

// CTL_CODE and the buffering methods.
inline constexpr ULONG METHOD_BUFFERED = 0;
inline constexpr ULONG METHOD_IN_DIRECT = 1;
inline constexpr ULONG METHOD_OUT_DIRECT = 2;
inline constexpr ULONG METHOD_NEITHER = 3;
inline constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Allocates an IRP with stackSize locations from non-paged pool (tag 'Irp ');
// null without memory.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
// Resets a completed IRP for another round with the given status.
void IoReuseIrp(PIRP irp, NTSTATUS status);
void IoFreeIrp(PIRP irp);
inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
void IoSetNextIrpStackLocation(PIRP irp);
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
inline void IoMarkIrpPending(PIRP irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invokeOnSuccess, BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);

// Moves to the next stack location and calls the target's dispatch routine.
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IoCallDriver IofCallDriver
// Runs the completion routines from the current location upward; a routine
// that answers STATUS_MORE_PROCESSING_REQUIRED stops the walk. A built
// device-control IRP then copies its output, fills the caller's status
// block, sets the caller's event and is freed.
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IoCompleteRequest IofCompleteRequest

// Power IRPs travel like others; PoStartNextPowerIrp has nothing to release here.
NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);

// Builds an IRP_MJ_DEVICE_CONTROL (or INTERNAL_DEVICE_CONTROL) request for a
// kernel-mode caller. METHOD_BUFFERED: a system buffer of the larger of the
// two lengths carries the input down and the output (IoStatus.Information
// bytes) back into outputBuffer. At completion the status block is filled,
// the event set and the IRP freed. Null without memory.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject,
                                   PVOID inputBuffer, ULONG inputBufferLength, PVOID outputBuffer,
                                   ULONG outputBufferLength, BOOLEAN internalDeviceIoControl,
                                   PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);

// Stand-in helper for callers that own an IRP whose next stack location they
// have filled: sets a completion routine that stops completion with
// STATUS_MORE_PROCESSING_REQUIRED and signals, calls the device and waits
// (without time-out) when it answers STATUS_PENDING. Answers the IRP's final
// status; the caller still owns the IRP. Waiting at DISPATCH_LEVEL or above
// is a bug check.
NTSTATUS KzIoCallDriverAndWait(PDEVICE_OBJECT deviceObject, PIRP irp);
