// The class kit's pipe objects.
#include "platform/usb/usb_pipe.h"

#include "platform/kernel/pool.h"
#include "platform/usb/usb_lower_device.h"

// Sets every field, so a new pipe reports IsInitialized and IsOpen as false until Initialize
// registers it and Bind gives it a handle.
UsbPipe::UsbPipe()
    : device_(nullptr),
      endpointAddress_(0),
      maximumTransferSize_(0),
      handle_(nullptr),
      type_(UsbdPipeTypeControl),
      maximumPacketSize_(0) {}

// Only a pipe that is registered holds a non-null device_, so an unregistered pipe never touches a
// device list.
UsbPipe::~UsbPipe() {
    if (device_ != nullptr) {
        device_->RemovePipe(this);
    }
}

NTSTATUS UsbPipe::Initialize(UsbLowerDevice* device, UCHAR endpointAddress,
                             ULONG maximumTransferSize) {
    if (device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Moving to another device first takes the pipe out of the old device's list, so that device
    // no longer holds a pointer to it.
    if (device_ != nullptr && device_ != device) {
        device_->RemovePipe(this);
    }
    device_ = device;
    endpointAddress_ = endpointAddress;
    maximumTransferSize_ = maximumTransferSize;
    // Any earlier handle is dropped because the endpoint may have changed; a new one arrives only
    // through Bind when Configure or SelectAlternate matches this address.
    handle_ = nullptr;
    const NTSTATUS status = device->AddPipe(this);
    // When AddPipe fails, device_ goes back to null, so IsInitialized is false and the destructor
    // does not call RemovePipe for a pipe that is not in the list.
    if (!NT_SUCCESS(status)) {
        device_ = nullptr;
    }
    return status;
}

void UsbPipe::Bind(const USBD_PIPE_INFORMATION& information) {
    handle_ = information.PipeHandle;
    type_ = information.PipeType;
    maximumPacketSize_ = information.MaximumPacketSize;
}

void UsbPipe::ClearHandle() {
    handle_ = nullptr;
}

PURB UsbPipe::BuildTransfer(PVOID buffer, ULONG length, bool shortTransferOk) {
    // A null buffer is accepted only for a zero-length transfer.
    if (handle_ == nullptr || length > maximumTransferSize_ || (buffer == nullptr && length != 0)) {
        return nullptr;
    }
    const ULONG size = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
    PURB urb = KzUsbAllocateKitUrb(size);
    if (urb == nullptr) {
        return nullptr;
    }
    // Bit 7 of the endpoint address gives the direction: 0x81 makes an IN transfer, 0x02 an OUT
    // transfer.
    ULONG flags = IsIn() ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT;
    if (shortTransferOk) {
        flags |= USBD_SHORT_TRANSFER_OK;
    }
    UsbBuildInterruptOrBulkTransferRequest(urb, static_cast<USHORT>(size), handle_, buffer, nullptr,
                                           length, flags, nullptr);
    return urb;
}

NTSTATUS UsbPipe::SubmitUrb(PURB urb, ULONG timeoutMs) {
    if (device_ == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    return device_->SubmitUrb(urb, timeoutMs);
}

namespace {

// Shared by Abort and Reset: checks the device and handle, then builds the pipe URB, submits it
// synchronously with no timeout and frees it. Freeing is done only after SubmitUrb returns.
NTSTATUS PipeRequest(UsbLowerDevice* device, USBD_PIPE_HANDLE handle, USHORT function) {
    if (device == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (handle == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PURB urb = KzUsbAllocateKitUrb(sizeof(struct _URB_PIPE_REQUEST));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UsbBuildPipeRequest(urb, function, handle);
    const NTSTATUS status = device->SubmitUrb(urb);
    // Freed with KZ_USB_KIT_TAG, the tag KzUsbAllocateKitUrb allocates with.
    ExFreePoolWithTag(urb, KZ_USB_KIT_TAG);
    return status;
}

}  // namespace

NTSTATUS UsbPipe::Abort() {
    return PipeRequest(device_, handle_, URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS UsbPipe::Reset() {
    return PipeRequest(device_, handle_, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
}
