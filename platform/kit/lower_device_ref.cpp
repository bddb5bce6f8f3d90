// The kit's reference to a device opened by name.
#include "platform/kit/lower_device_ref.h"

#include "platform/kernel/event.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

LowerDeviceRef::~LowerDeviceRef() {
    // Closing here drops the file-object reference that Open took.
    Close();
}

NTSTATUS LowerDeviceRef::Open(PUNICODE_STRING name, ACCESS_MASK access) {
    // Closing first means a second Open does not keep the earlier file reference.
    Close();
    return IoGetDeviceObjectPointer(name, access, &file_, &device_);
}

void LowerDeviceRef::Close() {
    // Only the file object is dereferenced; the device pointer is just cleared. Both fields are
    // cleared, so calling Close twice does nothing more.
    if (file_ != nullptr) {
        ObDereferenceObject(file_);
    }
    file_ = nullptr;
    device_ = nullptr;
}

NTSTATUS LowerDeviceRef::CallSynchronous(PIRP irp) {
    KzVerifierCheckCanWait("LowerDeviceRef::CallSynchronous");
    if (device_ == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The lower driver sees the request on the file object this reference opened.
    IoGetNextIrpStackLocation(irp)->FileObject = file_;
    return KzIoCallDriverAndWait(device_, irp);
}

NTSTATUS LowerDeviceRef::DeviceIoControl(ULONG ioControlCode, PVOID input, ULONG inputLength,
                                         PVOID output, ULONG outputLength, ULONG_PTR* information) {
    KzVerifierCheckCanWait("LowerDeviceRef::DeviceIoControl");
    // Set to zero first, so every early return reports 0.
    if (information != nullptr) {
        *information = 0;
    }
    if (device_ == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The event and iosb live on this stack frame; the wait on a pending request keeps them alive
    // until the IRP completes.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, device_, input, inputLength, output,
                                             outputLength, FALSE, &done, &iosb);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->FileObject = file_;
    NTSTATUS status = IoCallDriver(device_, irp);
    // A status other than pending is already final. Only a pending request waits, and then takes
    // its final status from iosb.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    if (information != nullptr) {
        *information = iosb.Information;
    }
    return status;
}
