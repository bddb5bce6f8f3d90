// The stand-in's USB bus moving what it accepted: the endpoint queues served in order, the
// isochronous schedule on the frame counter, and the completions. Apart from the URB dispatch and
// its checks (usb_host_controller.cpp) so that a build can leave this part uninstrumented: a
// stream runs it every (micro)frame the same way (cmake/KzFuzz.cmake).
#include <algorithm>
#include <climits>
#include <span>

#include "platform/usb/usb_host_internal.h"

namespace kz_usb_host {

NTSTATUS IrpStatusFor(USBD_STATUS status) {
    if (USBD_SUCCESS(status)) {
        return STATUS_SUCCESS;
    }
    if (status == USBD_STATUS_CANCELED) {
        return STATUS_CANCELLED;
    }
    if (status == USBD_STATUS_DEVICE_GONE) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (status == USBD_STATUS_INVALID_PARAMETER || status == USBD_STATUS_INVALID_PIPE_HANDLE ||
        status == USBD_STATUS_INVALID_URB_FUNCTION) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_UNSUCCESSFUL;
}

void CompleteIrp(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

void CompleteUrb(PIRP irp, PURB urb, USBD_STATUS status) {
    urb->UrbHeader.Status = status;
    irp->IoStatus.Information = 0;
    CompleteIrp(irp, IrpStatusFor(status));
}

void CompleteCancelledUrb(const Transfer* transfer) {
    if (transfer->kind == TransferKind::Isoch) {
        auto& iso = transfer->urb->UrbIsochronousTransfer;
        for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
            iso.IsoPacket[i].Status = USBD_STATUS_CANCELED;
            if (transfer->in) {
                iso.IsoPacket[i].Length = 0;
            }
        }
        iso.ErrorCount = iso.NumberOfPackets;
    } else if (transfer->kind == TransferKind::BulkOrInterrupt) {
        transfer->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    }
    CompleteUrb(transfer->irp, transfer->urb, USBD_STATUS_CANCELED);
}

}  // namespace kz_usb_host

void KzUsbHostController::State::CompleteCancelled(kz_usb_host::Transfer* transfer) {
    kz_usb_host::CompleteCancelledUrb(transfer);
    Recycle(transfer);
}

kz_usb_host::Transfer* KzUsbHostController::State::NewTransferLocked(
    const kz_usb_host::Transfer& request) {
    if (spareTransfers.empty()) {
        return new kz_usb_host::Transfer(request);
    }
    kz_usb_host::Transfer* transfer = spareTransfers.back().release();
    spareTransfers.pop_back();
    *transfer = request;
    return transfer;
}

void KzUsbHostController::State::Recycle(kz_usb_host::Transfer* transfer) {
    std::lock_guard guard(lock);
    KeepLocked(transfer);
}

void KzUsbHostController::State::KeepLocked(kz_usb_host::Transfer* transfer) {
    std::unique_ptr<kz_usb_host::Transfer> done(transfer);
    if (spareTransfers.size() < kSpareTransfers) {
        spareTransfers.push_back(std::move(done));
    }
}

// Carries out a control or bulk/interrupt transfer on the device.
void KzUsbHostController::State::Execute(kz_usb_host::DeviceSlot* slot,
                                         kz_usb_host::Transfer* transfer, KzUsbOutcome* outcome) {
    if (transfer->kind == kz_usb_host::TransferKind::Control) {
        auto& r = transfer->urb->UrbControlVendorClassRequest;
        UCHAR* data =
            transfer->setup.wLength != 0
                ? static_cast<UCHAR*>(
                      transfer->urb->UrbHeader.Function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE
                          ? transfer->urb->UrbControlDescriptorRequest.TransferBuffer
                          : r.TransferBuffer)
                : nullptr;
        *outcome = slot->device->Control(transfer->setup, data);
    } else {
        auto& b = transfer->urb->UrbBulkOrInterruptTransfer;
        *outcome = slot->device->Transfer(transfer->endpoint, static_cast<UCHAR*>(b.TransferBuffer),
                                          b.TransferBufferLength);
    }
}

namespace kz_usb_host {
namespace {

void FinishTransfer(const Transfer* transfer, const KzUsbOutcome& outcome) {
    PURB urb = transfer->urb;
    if (outcome.kind == KzUsbOutcome::FailIrp) {
        urb->UrbHeader.Status = outcome.status;
        transfer->irp->IoStatus.Information = 0;
        CompleteIrp(transfer->irp, outcome.irpStatus);
        return;
    }
    USBD_STATUS status = outcome.status;
    ULONG requested = 0;
    ULONG flags = 0;
    ULONG* lengthField = nullptr;
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            lengthField = &urb->UrbControlDescriptorRequest.TransferBufferLength;
            flags = USBD_SHORT_TRANSFER_OK;
            break;
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            lengthField = &urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
            flags = urb->UrbBulkOrInterruptTransfer.TransferFlags;
            break;
        case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
            break;
        default:
            lengthField = &urb->UrbControlVendorClassRequest.TransferBufferLength;
            flags = urb->UrbControlVendorClassRequest.TransferFlags;
            break;
    }
    if (lengthField != nullptr) {
        requested = *lengthField;
        const ULONG moved = std::min(outcome.length, requested);
        *lengthField = USBD_SUCCESS(status) ? moved : 0;
        if (USBD_SUCCESS(status) && transfer->in && moved < requested &&
            (flags & USBD_SHORT_TRANSFER_OK) == 0) {
            status = USBD_STATUS_ERROR_SHORT_TRANSFER;
        }
    }
    urb->UrbHeader.Status = status;
    transfer->irp->IoStatus.Information = 0;
    CompleteIrp(transfer->irp, IrpStatusFor(status));
}

}  // namespace
}  // namespace kz_usb_host

void KzUsbHostController::State::Service(kz_usb_host::DeviceSlot* slot, UCHAR endpoint) {
    std::unique_lock guard(lock);
    ServeLocked(slot, slot->Queue(endpoint), guard);
}

// Serves the endpoint's queue in order until it is empty or the device
// answers Pending. One thread at a time serves an endpoint; a ready report
// during service makes that thread look again. The queue is found once: a
// slot's queues keep their place (a deque that only grows), and the slot
// stays until nothing of it is in service.
void KzUsbHostController::State::ServeLocked(kz_usb_host::DeviceSlot* slot,
                                             kz_usb_host::EndpointQueue& queue,
                                             std::unique_lock<std::mutex>& guard) {
    // A transfer completed in the last turn, kept under the lock the next turn takes anyway.
    kz_usb_host::Transfer* completed = nullptr;
    for (;;) {
        if (completed != nullptr) {
            KeepLocked(completed);
            completed = nullptr;
        }
        if (queue.inService != nullptr) {
            queue.retry = true;
            return;
        }
        if (queue.waiting.empty()) {
            return;
        }
        kz_usb_host::Transfer* transfer = queue.waiting.front();
        queue.waiting.pop_front();
        queue.inService = transfer;
        queue.retry = false;
        guard.unlock();
        KzUsbOutcome outcome;
        Execute(slot, transfer, &outcome);
        bool finished = outcome.kind != KzUsbOutcome::Pending;
        bool cancelled = false;
        bool again = false;
        guard.lock();
        queue.inService = nullptr;
        if (!finished) {
            if (transfer->cancelRequested || !slot->attached) {
                cancelled = true;
            } else {
                queue.waiting.push_front(transfer);
                again = queue.retry;
                queue.retry = false;
            }
        }
        changed.NotifyAll();
        guard.unlock();
        if (finished) {
            kz_usb_host::FinishTransfer(transfer, outcome);
            completed = transfer;
        } else if (cancelled) {
            CompleteCancelled(transfer);
        } else if (!again) {
            return;
        }
        guard.lock();
    }
}

namespace {

// Packets of a transfer the device is asked for in one call (IsochPackets): a transfer of up to
// this many costs the device one look-up of the endpoint's state, not one a packet.
constexpr ULONG kIsochPacketsACall = 32;

// The room the device gets for packet i: IN, up to the next packet's offset, at most what the
// endpoint carries; OUT, the packet's length. False for an OUT packet longer than the endpoint
// carries, which never reaches the device.
bool IsochPacketRoom(const _URB_ISOCH_TRANSFER& iso, ULONG i, bool in, USHORT maxPacket,
                     ULONG* room) {
    const auto& packet = iso.IsoPacket[i];
    const ULONG next =
        i + 1 < iso.NumberOfPackets ? iso.IsoPacket[i + 1].Offset : iso.TransferBufferLength;
    *room = in ? next - packet.Offset : packet.Length;
    if (*room > maxPacket) {
        if (!in) {
            return false;
        }
        *room = maxPacket;
    }
    return true;
}

}  // namespace

// Moves the packets of a due isochronous transfer and completes it. The device answers them a
// call at a time for up to kIsochPacketsACall packets; their statuses are written in packet order
// as before, so a first packet that fails the request leaves the others as they were.
void KzUsbHostController::State::RunIsoch(kz_usb_host::DeviceSlot* slot,
                                          kz_usb_host::Transfer* transfer) {
    auto& iso = transfer->urb->UrbIsochronousTransfer;
    auto* buffer = static_cast<UCHAR*>(iso.TransferBuffer);
    const ULONG perFrame = slot->UnitsPerFrame();
    const USHORT maxPacket = transfer->maxPacket;
    ULONG errors = 0;
    KzUsbIsochPacket offered[kIsochPacketsACall];
    // The transfer's packet each offered one is, and its room (the device may not widen it).
    ULONG packetOf[kIsochPacketsACall];
    ULONG roomOf[kIsochPacketsACall];
    for (ULONG first = 0; first < iso.NumberOfPackets;) {
        // The next packets the device moves, up to a call's worth; those between them are OUT
        // packets longer than the endpoint carries.
        std::size_t count = 0;
        ULONG end = first;
        for (; end < iso.NumberOfPackets && count < kIsochPacketsACall; ++end) {
            ULONG room;
            if (IsochPacketRoom(iso, end, transfer->in, maxPacket, &room)) {
                offered[count] = {static_cast<ULONG>((transfer->startUnit + end) / perFrame),
                                  buffer != nullptr ? buffer + iso.IsoPacket[end].Offset : nullptr,
                                  room,
                                  {}};
                packetOf[count] = end;
                roomOf[count++] = room;
            }
        }
        std::size_t answered = 0;  // offered packets the device has answered
        ULONG i = first;           // the next packet whose status is written
        for (std::size_t k = 0; k <= count; ++k) {
            // The packets before this one were more than the endpoint carries.
            for (const ULONG upTo = k < count ? packetOf[k] : end; i < upTo; ++i) {
                iso.IsoPacket[i].Status = USBD_STATUS_DATA_OVERRUN;
                ++errors;
            }
            if (k == count) {
                break;
            }
            if (k == answered) {
                // Up to the first packet that fails the request, at least one.
                const std::size_t moved = slot->device->IsochPackets(
                    transfer->endpoint, std::span(offered + k, count - k));
                answered += std::clamp<std::size_t>(moved, 1, count - k);
            }
            auto& packet = iso.IsoPacket[i++];
            const KzUsbOutcome& outcome = offered[k].outcome;
            if (packetOf[k] == 0 && outcome.kind == KzUsbOutcome::FailIrp) {
                iso.ErrorCount = iso.NumberOfPackets;
                transfer->urb->UrbHeader.Status = outcome.status;
                kz_usb_host::CompleteIrp(transfer->irp, outcome.irpStatus);
                Recycle(transfer);
                return;
            }
            if (outcome.kind != KzUsbOutcome::Done) {
                packet.Status = USBD_STATUS_NOT_ACCESSED;
                if (transfer->in) {
                    packet.Length = 0;
                }
                ++errors;
                continue;
            }
            packet.Status = outcome.status;
            if (transfer->in) {
                packet.Length =
                    USBD_SUCCESS(outcome.status) ? std::min(outcome.length, roomOf[k]) : 0;
            }
            if (!USBD_SUCCESS(outcome.status)) {
                ++errors;
            }
        }
        first = end;
    }
    iso.ErrorCount = errors;
    const USBD_STATUS status =
        errors == iso.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
    transfer->urb->UrbHeader.Status = status;
    transfer->irp->IoStatus.Information = 0;
    kz_usb_host::CompleteIrp(transfer->irp, STATUS_SUCCESS);
    Recycle(transfer);
}

void KzUsbHostController::State::FrameLoop() {
    std::unique_lock guard(lock);
    while (!stopping) {
        // One pass over the schedule, in simulated time: takes off what is due
        // and finds the earliest deadline of the rest.
        const LONGLONG now = KzClockNow();
        LONGLONG earliest = -1;
        due.clear();
        for (auto& slot : slots) {
            const bool high = slot->HighSpeed();
            auto kept = slot->isoch.begin();
            for (kz_usb_host::Transfer* t : slot->isoch) {
                const LONGLONG dueTime = SimTimeOfUnit(t->dueUnit, high);
                if (dueTime > now) {
                    if (earliest < 0 || dueTime < earliest) {
                        earliest = dueTime;
                    }
                    *kept++ = t;
                    continue;
                }
                // Completed in start order (per device); equal starts keep the
                // order they were taken in.
                const auto at = std::upper_bound(
                    due.begin(), due.end(), t->dueUnit,
                    [](ULONGLONG unit, const Due& d) { return unit < d.transfer->dueUnit; });
                due.insert(at, {slot.get(), t, t->endpoint});
                // Still the device's until completed: Release and WaitIdle wait for it.
                slot->isochCompleting.push_back(t->endpoint);
            }
            slot->isoch.erase(kept, slot->isoch.end());
        }
        if (due.empty()) {
            scheduleChanged.Wait(guard, earliest < 0 ? LLONG_MAX : earliest,
                                 "the USB host's frame schedule");
            continue;
        }
        // Completed without the lock.
        guard.unlock();
        for (const Due& d : due) {
            RunIsoch(d.slot, d.transfer);  // completes and recycles the transfer
        }
        guard.lock();
        for (const Due& d : due) {
            auto& completing = d.slot->isochCompleting;
            completing.erase(std::find(completing.begin(), completing.end(), d.endpoint));
        }
        changed.NotifyAll();
    }
}
