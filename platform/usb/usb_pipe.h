// UsbPipe: the class kit's pipe object: one endpoint of the device, found by
// its address when the configuration or an alternate setting is selected,
// with the largest transfer the driver will put on it.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/usb/urb.h"

class UsbLowerDevice;

class UsbPipe {
  public:
    UsbPipe();
    ~UsbPipe();  // leaves the device's pipe list
    UsbPipe(const UsbPipe&) = delete;
    UsbPipe& operator=(const UsbPipe&) = delete;

    // Records the endpoint and registers with the device so that Configure
    // and SelectAlternate bind its handle. The status of AddPipe.
    NTSTATUS Initialize(UsbLowerDevice* device, UCHAR endpointAddress, ULONG maximumTransferSize);
    bool IsInitialized() const { return device_ != nullptr; }

    UsbLowerDevice* Device() const { return device_; }
    UCHAR EndpointAddress() const { return endpointAddress_; }
    ULONG MaximumTransferSize() const { return maximumTransferSize_; }
    bool IsIn() const { return (endpointAddress_ & 0x80) != 0; }

    // The bus's handle once a configuration that has the endpoint is selected.
    USBD_PIPE_HANDLE Handle() const { return handle_; }
    bool IsOpen() const { return handle_ != nullptr; }
    USBD_PIPE_TYPE PipeType() const { return type_; }
    USHORT MaximumPacketSize() const { return maximumPacketSize_; }
    void Bind(const USBD_PIPE_INFORMATION& information);
    void ClearHandle();

    // Builds (zero-filled, non-paged pool, tag KZ_USB_KIT_TAG; free with
    // ExFreePool) a bulk or interrupt transfer URB on this pipe; the direction
    // follows the endpoint address. Null without memory, for a closed pipe,
    // or for a length above MaximumTransferSize.
    PURB BuildTransfer(PVOID buffer, ULONG length, bool shortTransferOk = true);

    // Submits a URB through the device (UsbLowerDevice::SubmitUrb).
    NTSTATUS SubmitUrb(PURB urb, ULONG timeoutMs = 0);

    // URB_FUNCTION_ABORT_PIPE, synchronous: every URB pending on the pipe
    // completes cancelled before this returns. STATUS_INVALID_DEVICE_STATE
    // for a closed pipe.
    NTSTATUS Abort();
    // URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, synchronous.
    NTSTATUS Reset();

  private:
    friend class UsbLowerDevice;  // forgets itself in pipes that outlive it
    UsbLowerDevice* device_;
    UCHAR endpointAddress_;
    ULONG maximumTransferSize_;
    USBD_PIPE_HANDLE handle_;
    USBD_PIPE_TYPE type_;
    USHORT maximumPacketSize_;
};
