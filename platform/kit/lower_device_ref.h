// LowerDeviceRef: the class kit's reference to a device opened by name
// (IoGetDeviceObjectPointer), and synchronous requests to it.
#pragma once

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class LowerDeviceRef {
  public:
    LowerDeviceRef() = default;
    ~LowerDeviceRef();  // Close
    LowerDeviceRef(const LowerDeviceRef&) = delete;
    LowerDeviceRef& operator=(const LowerDeviceRef&) = delete;

    // Opens the device by name with the given access; the status of
    // IoGetDeviceObjectPointer (STATUS_OBJECT_NAME_NOT_FOUND when nothing
    // has that name). An open reference is closed first.
    NTSTATUS Open(PUNICODE_STRING name, ACCESS_MASK access = FILE_ALL_ACCESS);
    // Releases the file object (and with it the device reference).
    void Close();
    bool IsOpen() const { return device_ != nullptr; }

    PDEVICE_OBJECT Device() const { return device_; }
    // The stack size an IRP for this device needs.
    CCHAR StackSize() const { return device_ ? device_->StackSize : 0; }

    // Sends an IRP whose next stack location the caller has filled and waits
    // for it: a completion routine stops completion with
    // STATUS_MORE_PROCESSING_REQUIRED and signals the wait, so the caller
    // still owns the IRP afterwards. Answers the IRP's final status.
    // Waiting at DISPATCH_LEVEL or above is a bug check. Without an open
    // device: STATUS_INVALID_DEVICE_STATE.
    NTSTATUS CallSynchronous(PIRP irp);

    // Builds a METHOD_BUFFERED device-control request (kernel mode), sends it
    // and waits. *information gets IoStatus.Information.
    NTSTATUS DeviceIoControl(ULONG ioControlCode, PVOID input, ULONG inputLength, PVOID output,
                             ULONG outputLength, ULONG_PTR* information = nullptr);

  private:
    PFILE_OBJECT file_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr;
};
