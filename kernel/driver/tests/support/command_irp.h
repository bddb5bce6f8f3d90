// The proxy road of the legacy requests as the proxy service thread drives it: an IRP whose
// system buffer holds the request (`bufferSize` bytes at `buffer`; null: none) and whose output
// buffer length is `outputLength`, handed to KzCommandInterface::Execute. Answers the status and,
// in *information, the reply length the interface put in IoStatus.Information.
#pragma once

#include "kernel/driver/usb/ports/command_port.h"
#include "platform/io/irp.h"

inline NTSTATUS KzExecuteCommandIrp(KzCommandPort& port, void* buffer, ULONG bufferSize,
                                    ULONG outputLength, ULONG* information) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; },
        nullptr, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = bufferSize;
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->SystemBufferLength = bufferSize;
    const NTSTATUS status = port.Execute(irp);
    *information = static_cast<ULONG>(irp->IoStatus.Information);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    IoFreeIrp(irp);
    return status;
}
