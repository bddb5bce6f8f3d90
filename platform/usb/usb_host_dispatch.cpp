// The stand-in's USB bus taking a URB: its function's checks, and a control or bulk transfer built
// and queued on its endpoint. Apart from the descriptors' checks (usb_host_controller.cpp) so that
// the fuzz build can leave this part without compare hooks (cmake/KzFuzz.cmake): it compares the
// URB's function, lengths and flags as the driver set them, and a driver's poll of its device runs
// it every (micro)frame.
#include <climits>
#include <vector>

#include "platform/usb/usb_host_internal.h"

// Takes an IRP sent to a device's PDO and either answers the URB it carries or queues it. A wrong
// IOCTL code or a missing URB completes at once with an error, and a device that is no longer
// attached gets USBD_STATUS_DEVICE_GONE. Configuration, interface, frame-number and pipe-abort
// requests complete inline, and isochronous URBs go to SubmitIsoch. Control and bulk/interrupt
// URBs become a Transfer that is marked pending, appended under the lock to its endpoint's waiting
// queue and offered to the device through ServeLocked. Transfers cancelled along the way are
// completed after the lock is released, so their completion routines can resubmit.
NTSTATUS KzUsbHostController::State::Dispatch(kz_usb_host::DeviceSlot* slot, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PURB urb = URB_FROM_IRP(irp);
    if (urb == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    const USHORT function = urb->UrbHeader.Function;
    bool attached;
    // A bulk or interrupt transfer's pipe, looked up under the same lock.
    kz_usb_host::PipeRecord* bulkPipe = nullptr;
    UCHAR bulkEndpoint = 0;
    {
        // The attached flag and the bulk pipe are read in one locked section, so both describe the
        // bus at the same moment.
        std::lock_guard guard(lock);
        attached = slot->attached;
        if (attached && function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
            bulkPipe = slot->FindPipe(urb->UrbBulkOrInterruptTransfer.PipeHandle);
            if (bulkPipe != nullptr) {
                bulkEndpoint = bulkPipe->address;
            }
        }
    }
    if (!attached) {
        kz_usb_host::CompleteUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    auto finish = [&](USBD_STATUS status) {
        kz_usb_host::CompleteUrb(irp, urb, status);
        return kz_usb_host::IrpStatusFor(status);
    };
    switch (function) {
        case URB_FUNCTION_SELECT_CONFIGURATION: {
            std::vector<kz_usb_host::Transfer*> cancelled;
            // SelectConfiguration collects the transfers that the new configuration drops into
            // `cancelled`, and this function completes them only after SelectConfiguration has
            // returned.
            const NTSTATUS status = SelectConfiguration(slot, urb, &cancelled);
            for (kz_usb_host::Transfer* t : cancelled) {
                CompleteCancelled(t);
            }
            irp->IoStatus.Information = 0;
            kz_usb_host::CompleteIrp(irp, status);
            return status;
        }
        case URB_FUNCTION_SELECT_INTERFACE: {
            std::vector<kz_usb_host::Transfer*> cancelled;
            auto& select = urb->UrbSelectInterface;
            // The checks short-circuit in order, so SelectOneInterface runs only when the handle
            // equals this slot and UrbHeader.Length covers the fixed part of the URB plus the
            // interface block's own declared Length.
            bool ok = select.ConfigurationHandle == slot &&
                      urb->UrbHeader.Length >= sizeof(struct _URB_SELECT_INTERFACE) -
                                                   sizeof(USBD_INTERFACE_INFORMATION) +
                                                   select.Interface.Length &&
                      SelectOneInterface(slot, &select.Interface, &cancelled);
            for (kz_usb_host::Transfer* t : cancelled) {
                CompleteCancelled(t);
            }
            return finish(ok ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PARAMETER);
        }
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            urb->UrbGetCurrentFrameNumber.FrameNumber = CurrentFrame();
            return finish(USBD_STATUS_SUCCESS);
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
            std::vector<kz_usb_host::Transfer*> cancelled;
            UCHAR address = 0;
            {
                std::lock_guard guard(lock);
                kz_usb_host::PipeRecord* pipe = slot->FindPipe(urb->UrbPipeRequest.PipeHandle);
                if (pipe == nullptr) {
                    // 0xFF marks an unknown pipe handle, so the error can be completed after the
                    // lock is dropped.
                    address = 0xFF;
                } else {
                    address = pipe->address;
                    cancelled = TakeLocked(slot, [address](const kz_usb_host::Transfer& t) {
                        return t.endpoint == address;
                    });
                    // The pipe's isochronous scheduling position is cleared along with its queued
                    // and scheduled transfers.
                    pipe->nextIsoUnit = 0;
                }
            }
            if (address == 0xFF) {
                return finish(USBD_STATUS_INVALID_PIPE_HANDLE);
            }
            for (kz_usb_host::Transfer* t : cancelled) {
                CompleteCancelled(t);
            }
            if (function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) {
                // The endpoint is reset only after every cancelled transfer has completed, which
                // gives the abort-then-reset order.
                slot->device->ResetEndpoint(address);
            }
            return finish(USBD_STATUS_SUCCESS);
        }
        case URB_FUNCTION_ISOCH_TRANSFER:
            return SubmitIsoch(slot, irp, urb);
        default:
            break;
    }

    // Control and bulk/interrupt transfers: queued on their endpoint.
    kz_usb_host::Transfer request;
    request.irp = irp;
    request.urb = urb;
    switch (function) {
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT: {
            auto& r = urb->UrbControlVendorClassRequest;
            // wLength has only 16 bits, so longer buffers are refused. A zero-length request may
            // carry a null buffer.
            if (r.TransferBufferLength > 0xFFFF ||
                (r.TransferBufferLength != 0 && r.TransferBuffer == nullptr)) {
                return finish(USBD_STATUS_INVALID_PARAMETER);
            }
            request.in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            const UCHAR recipient = function == URB_FUNCTION_VENDOR_DEVICE      ? 0
                                    : function == URB_FUNCTION_VENDOR_INTERFACE ? 1
                                                                                : 2;
            // Direction and vendor type are combined with the low five bits of
            // RequestTypeReservedBits and the recipient (0 device, 1 interface, 2 endpoint).
            request.setup.bmRequestType = static_cast<UCHAR>(
                (request.in ? USB_REQUEST_DEVICE_TO_HOST : 0) | USB_REQUEST_TYPE_VENDOR |
                (r.RequestTypeReservedBits & 0x1F) | recipient);
            request.setup.bRequest = r.Request;
            request.setup.wValue = r.Value;
            request.setup.wIndex = r.Index;
            request.setup.wLength = static_cast<USHORT>(r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& r = urb->UrbControlDescriptorRequest;
            // Unlike vendor requests, a null buffer is refused here even when the length is zero.
            if (r.TransferBufferLength > 0xFFFF || r.TransferBuffer == nullptr) {
                return finish(USBD_STATUS_INVALID_PARAMETER);
            }
            request.in = true;
            // wValue takes the descriptor type in its high byte and the index in its low byte, so
            // type 2 with index 0 gives 0x0200.
            request.setup = {USB_REQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_DESCRIPTOR,
                             static_cast<USHORT>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                             static_cast<USHORT>(r.TransferBufferLength)};
            break;
        }
        case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE: {
            auto& r = urb->UrbControlFeatureRequest;
            // A feature request is host-to-device and standard to the device, with no data stage
            // (wLength 0).
            request.setup = {0,
                             function == URB_FUNCTION_SET_FEATURE_TO_DEVICE
                                 ? USB_REQUEST_SET_FEATURE
                                 : USB_REQUEST_CLEAR_FEATURE,
                             r.FeatureSelector, r.Index, 0};
            break;
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            auto& r = urb->UrbBulkOrInterruptTransfer;
            // This reuses the pipe found under the lock at the top rather than looking the handle
            // up again.
            kz_usb_host::PipeRecord* const pipe = bulkPipe;
            request.endpoint = bulkEndpoint;
            const UCHAR type = pipe != nullptr ? pipe->attributes & USB_ENDPOINT_TYPE_MASK : 0;
            // A pipe handle that exists but names an isochronous or control endpoint is rejected
            // here just like an unknown handle.
            if (pipe == nullptr ||
                (type != USB_ENDPOINT_TYPE_BULK && type != USB_ENDPOINT_TYPE_INTERRUPT)) {
                return finish(USBD_STATUS_INVALID_PIPE_HANDLE);
            }
            if (r.TransferBufferLength != 0 && r.TransferBuffer == nullptr) {
                return finish(USBD_STATUS_INVALID_PARAMETER);
            }
            request.kind = kz_usb_host::TransferKind::BulkOrInterrupt;
            // For bulk and interrupt transfers, the direction comes from the endpoint address's IN
            // bit, not from TransferFlags.
            request.in = USB_ENDPOINT_DIRECTION_IN(request.endpoint);
            break;
        }
        default:
            return finish(USBD_STATUS_INVALID_URB_FUNCTION);
    }
    if (request.kind == kz_usb_host::TransferKind::Control) {
        // Control transfers wait for the next frame or microframe (chosen by the device's speed)
        // before the lock is taken, so the wait holds no lock.
        AwaitNextUnit(slot->HighSpeed());
    }
    std::unique_lock guard(lock);
    // The IRP is marked pending before it becomes visible in the queue, because ServeLocked
    // receives the guard and may complete it right away. STATUS_PENDING is returned even in that
    // case.
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    IoMarkIrpPending(irp);
    kz_usb_host::EndpointQueue& queue = slot->Queue(request.endpoint);
    queue.waiting.push_back(NewTransferLocked(request));
    ServeLocked(slot, queue, guard);
    return STATUS_PENDING;
}
