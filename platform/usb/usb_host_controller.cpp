// The USB bus of the stand-in: PDOs, URB dispatch, endpoint queues, the
// isochronous schedule on the frame counter, aborts, resets and unplugging.
#include "platform/usb/usb_host_controller.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/machine_condition.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/wait.h"
#include "platform/usb/usbd_lib.h"

namespace {

enum class TransferKind { Control, BulkOrInterrupt, Isoch };

struct PipeRecord;
struct DeviceSlot;

// One IRP the bus holds.
struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    TransferKind kind = TransferKind::Control;
    UCHAR endpoint = 0;  // 0 = the default pipe
    USB_SETUP_PACKET setup{};
    bool in = false;
    bool cancelRequested = false;
    ULONGLONG startUnit = 0;  // isochronous: first packet's (micro)frame
    ULONGLONG dueUnit = 0;    // isochronous: completes once the clock reaches this unit
    USHORT maxPacket = 0;     // isochronous: bytes the endpoint carries per (micro)frame
};

struct PipeRecord {
    UCHAR address = 0;
    UCHAR interfaceNumber = 0;
    UCHAR attributes = 0;
    USHORT maxPacket = 0;
    UCHAR interval = 0;
    bool active = false;
    ULONGLONG nextIsoUnit = 0;  // end of the last scheduled isochronous transfer
};

struct EndpointQueue {
    std::deque<Transfer*> waiting;
    Transfer* inService = nullptr;
    bool retry = false;
};

struct InterfaceRecord {
    UCHAR number = 0;
};

struct DeviceSlot {
    KzUsbFunction* device = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    bool attached = true;
    bool configured = false;
    std::vector<std::unique_ptr<PipeRecord>> pipes;  // never shrinks: handles stay checkable
    InterfaceRecord interfaces[32];
    std::vector<std::pair<UCHAR, EndpointQueue>> queues;
    std::vector<Transfer*> isoch;  // scheduled isochronous transfers
    // Endpoints of isochronous transfers that the frame thread has taken off
    // the schedule and is completing now (outside the lock).
    std::vector<UCHAR> isochCompleting;
    // Ready reports being served now (outside the lock).
    ULONG readyReports = 0;
    // Nothing of the device is being worked on outside the lock.
    bool Quiet() const {
        for (const auto& [address, queue] : queues) {
            if (queue.inService != nullptr) {
                return false;
            }
        }
        return isochCompleting.empty() && readyReports == 0;
    }
    bool HighSpeed() const { return device->Speed() == KzUsbSpeed::High; }
    ULONG UnitsPerFrame() const { return HighSpeed() ? 8 : 1; }
    EndpointQueue& Queue(UCHAR endpoint) {
        for (auto& [address, queue] : queues) {
            if (address == endpoint) {
                return queue;
            }
        }
        queues.emplace_back(endpoint, EndpointQueue{});
        return queues.back().second;
    }
    PipeRecord* FindPipe(USBD_PIPE_HANDLE handle) {
        for (auto& pipe : pipes) {
            if (pipe.get() == handle) {
                return pipe->active ? pipe.get() : nullptr;
            }
        }
        return nullptr;
    }
    PipeRecord* PipeFor(UCHAR address) {
        for (auto& pipe : pipes) {
            if (pipe->address == address) {
                return pipe.get();
            }
        }
        pipes.push_back(std::make_unique<PipeRecord>());
        pipes.back()->address = address;
        return pipes.back().get();
    }
};

struct PdoExtension {
    KzUsbHostController::State* state;
    DeviceSlot* slot;
};

std::mutex g_hostsLock;
std::vector<KzUsbHostController::State*> g_hosts;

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

// Completes an IRP the way the bus does: at DISPATCH_LEVEL.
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

void CompleteCancelled(Transfer* transfer) {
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
    delete transfer;
}

}  // namespace

struct KzUsbHostController::State {
    KzUsbHostController* owner = nullptr;
    mutable std::mutex lock;
    mutable KzMachineCondition changed;  // schedule changes and completions
    std::vector<std::unique_ptr<DeviceSlot>> slots;
    PDRIVER_OBJECT busDriver = nullptr;
    KzMachineThread frameThread;
    bool stopping = false;
    // Isochronous transfers the frame thread completes in one pass (its own;
    // kept between passes so that a pass allocates nothing once it has grown).
    struct Due {
        DeviceSlot* slot;
        Transfer* transfer;
        UCHAR endpoint;
    };
    std::vector<Due> due;

    static ULONGLONG NowUnit(bool highSpeed) {
        return highSpeed ? static_cast<ULONGLONG>(KzClockNow() / 1250) + 8ULL * KZ_USB_FRAME_BASE
                         : KzClockNowMs() + KZ_USB_FRAME_BASE;
    }
    static LONGLONG SimTimeOfUnit(ULONGLONG unit, bool highSpeed) {
        return highSpeed ? static_cast<LONGLONG>(unit - 8ULL * KZ_USB_FRAME_BASE) * 1250
                         : static_cast<LONGLONG>(unit - KZ_USB_FRAME_BASE) * 10000;
    }

    // A control transfer from a thread that may wait starts with the next
    // (micro)frame, as the controller schedules it: a driver that polls the
    // device over the default pipe sees the clock move between its requests
    // (under virtual time it would otherwise poll at a standing clock). At
    // DISPATCH_LEVEL the transfer goes at once.
    static void AwaitNextUnit(bool highSpeed) {
        if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
            return;
        }
        const LONGLONG start = SimTimeOfUnit(NowUnit(highSpeed) + 1, highSpeed);
        LARGE_INTEGER interval;
        interval.QuadPart = -(start - KzClockNow());
        if (interval.QuadPart < 0) {
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }

    // Takes every transfer of the slot that `match` accepts out of the queues
    // and the schedule (in-service ones are flagged); the caller completes them.
    template <typename Match>
    std::vector<Transfer*> TakeLocked(DeviceSlot* slot, Match match) {
        std::vector<Transfer*> taken;
        for (auto& [address, queue] : slot->queues) {
            for (auto it = queue.waiting.begin(); it != queue.waiting.end();) {
                if (match(**it)) {
                    taken.push_back(*it);
                    it = queue.waiting.erase(it);
                } else {
                    ++it;
                }
            }
            if (queue.inService != nullptr && match(*queue.inService)) {
                queue.inService->cancelRequested = true;
            }
        }
        for (auto it = slot->isoch.begin(); it != slot->isoch.end();) {
            if (match(**it)) {
                taken.push_back(*it);
                it = slot->isoch.erase(it);
            } else {
                ++it;
            }
        }
        changed.NotifyAll();
        return taken;
    }

    void Service(DeviceSlot* slot, UCHAR endpoint);
    void Execute(DeviceSlot* slot, Transfer* transfer, KzUsbOutcome* outcome);
    NTSTATUS Dispatch(DeviceSlot* slot, PIRP irp);
    NTSTATUS SelectConfiguration(DeviceSlot* slot, PURB urb, std::vector<Transfer*>* cancelled);
    bool SelectOneInterface(DeviceSlot* slot, USBD_INTERFACE_INFORMATION* info,
                            std::vector<Transfer*>* cancelled);
    NTSTATUS SubmitIsoch(DeviceSlot* slot, PIRP irp, PURB urb);
    void RunIsoch(DeviceSlot* slot, Transfer* transfer);
    void FrameLoop();
};

namespace {

NTSTATUS BusDispatchInternal(PDEVICE_OBJECT deviceObject, PIRP irp) {
    auto* ext = static_cast<PdoExtension*>(deviceObject->DeviceExtension);
    return ext->state->Dispatch(ext->slot, irp);
}

// Plug and Play and power requests that reach the PDO succeed: the bus has
// nothing to do for them.
NTSTATUS BusDispatchSucceed(PDEVICE_OBJECT, PIRP irp) {
    const NTSTATUS status =
        irp->IoStatus.Status == STATUS_NOT_SUPPORTED ? STATUS_SUCCESS : irp->IoStatus.Status;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The interface descriptor (number, alternate) of the device, or null.
// The walk stays inside the bytes the device holds: a device whose wTotalLength claims more
// than it sends must not make the bus read past its descriptor set.
PUSB_INTERFACE_DESCRIPTOR FindInterface(KzUsbFunction* device, UCHAR number, UCHAR alternate) {
    const std::span<const UCHAR> config = device->ConfigurationDescriptor();
    if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return nullptr;
    }
    auto* const begin = const_cast<UCHAR*>(config.data());
    const ULONG total =
        std::min<ULONG>(reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(begin)->wTotalLength,
                        static_cast<ULONG>(config.size()));
    PVOID at = begin;
    for (;;) {
        PUSB_COMMON_DESCRIPTOR common =
            USBD_ParseDescriptors(begin, total, at, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (common == nullptr) {
            return nullptr;
        }
        if (common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* found = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(common);
            if (found->bInterfaceNumber == number && found->bAlternateSetting == alternate) {
                return found;
            }
        }
        at = reinterpret_cast<UCHAR*>(common) + common->bLength;
    }
}

}  // namespace

bool KzUsbHostController::State::SelectOneInterface(DeviceSlot* slot,
                                                    USBD_INTERFACE_INFORMATION* info,
                                                    std::vector<Transfer*>* cancelled) {
    PUSB_INTERFACE_DESCRIPTOR descriptor =
        FindInterface(slot->device, info->InterfaceNumber, info->AlternateSetting);
    if (descriptor == nullptr || info->InterfaceNumber >= 32 ||
        info->Length < GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints)) {
        return false;
    }
    // The interface's old pipes close; what was pending on them is cancelled.
    const UCHAR number = info->InterfaceNumber;
    {
        std::lock_guard guard(lock);
        std::vector<UCHAR> closing;
        for (auto& pipe : slot->pipes) {
            if (pipe->active && pipe->interfaceNumber == number) {
                pipe->active = false;
                closing.push_back(pipe->address);
            }
        }
        auto taken = TakeLocked(slot, [&](const Transfer& t) {
            return t.endpoint != 0 &&
                   std::find(closing.begin(), closing.end(), t.endpoint) != closing.end();
        });
        cancelled->insert(cancelled->end(), taken.begin(), taken.end());
    }
    if (!slot->device->SetInterface(number, info->AlternateSetting)) {
        return false;
    }
    info->Class = descriptor->bInterfaceClass;
    info->SubClass = descriptor->bInterfaceSubClass;
    info->Protocol = descriptor->bInterfaceProtocol;
    info->InterfaceHandle = &slot->interfaces[number];
    info->NumberOfPipes = descriptor->bNumEndpoints;
    auto config = slot->device->ConfigurationDescriptor();
    auto* const end = config.data() + config.size();
    auto* at = reinterpret_cast<UCHAR*>(descriptor) + descriptor->bLength;
    std::lock_guard guard(lock);
    for (ULONG i = 0; i < descriptor->bNumEndpoints; ++i) {
        auto* common = USBD_ParseDescriptors(const_cast<UCHAR*>(config.data()),
                                             static_cast<ULONG>(config.size()), at, -1);
        while (common != nullptr && common->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE) {
            at = reinterpret_cast<UCHAR*>(common) + common->bLength;
            common = USBD_ParseDescriptors(const_cast<UCHAR*>(config.data()),
                                           static_cast<ULONG>(config.size()), at, -1);
        }
        if (common == nullptr || reinterpret_cast<UCHAR*>(common) + 7 > end) {
            return false;
        }
        auto* ep = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(common);
        PipeRecord* pipe = slot->PipeFor(ep->bEndpointAddress);
        pipe->interfaceNumber = number;
        pipe->attributes = ep->bmAttributes;
        pipe->maxPacket = ep->wMaxPacketSize;
        pipe->interval = ep->bInterval;
        pipe->active = true;
        pipe->nextIsoUnit = 0;
        USBD_PIPE_INFORMATION& out = info->Pipes[i];
        out.MaximumPacketSize = ep->wMaxPacketSize & 0x7FF;
        out.EndpointAddress = ep->bEndpointAddress;
        out.Interval = ep->bInterval;
        out.PipeType = static_cast<USBD_PIPE_TYPE>(ep->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        out.PipeHandle = pipe;
        at = reinterpret_cast<UCHAR*>(common) + common->bLength;
    }
    return true;
}

NTSTATUS KzUsbHostController::State::SelectConfiguration(DeviceSlot* slot, PURB urb,
                                                         std::vector<Transfer*>* cancelled) {
    auto& select = urb->UrbSelectConfiguration;
    if (select.ConfigurationDescriptor == nullptr) {
        {
            std::lock_guard guard(lock);
            for (auto& pipe : slot->pipes) {
                pipe->active = false;
            }
            auto taken = TakeLocked(slot, [](const Transfer& t) { return t.endpoint != 0; });
            cancelled->insert(cancelled->end(), taken.begin(), taken.end());
            slot->configured = false;
        }
        slot->device->SetConfiguration(0);
        select.ConfigurationHandle = nullptr;
        return STATUS_SUCCESS;
    }
    auto config = slot->device->ConfigurationDescriptor();
    auto* own = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(config.data());
    if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        select.ConfigurationDescriptor->bConfigurationValue != own->bConfigurationValue ||
        !slot->device->SetConfiguration(own->bConfigurationValue)) {
        urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG headerSize =
        sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    ULONG offset = headerSize;
    auto* base = reinterpret_cast<UCHAR*>(urb);
    while (offset + sizeof(USBD_INTERFACE_INFORMATION) <= select.Hdr.Length) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + offset);
        if (info->Length < sizeof(USBD_INTERFACE_INFORMATION) ||
            offset + info->Length > select.Hdr.Length ||
            !SelectOneInterface(slot, info, cancelled)) {
            urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
            return STATUS_INVALID_PARAMETER;
        }
        offset += info->Length;
    }
    {
        std::lock_guard guard(lock);
        slot->configured = true;
    }
    select.ConfigurationHandle = slot;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

// Carries out a control or bulk/interrupt transfer on the device.
void KzUsbHostController::State::Execute(DeviceSlot* slot, Transfer* transfer,
                                         KzUsbOutcome* outcome) {
    if (transfer->kind == TransferKind::Control) {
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

namespace {

void FinishTransfer(Transfer* transfer, const KzUsbOutcome& outcome) {
    PURB urb = transfer->urb;
    if (outcome.kind == KzUsbOutcome::FailIrp) {
        urb->UrbHeader.Status = outcome.status;
        transfer->irp->IoStatus.Information = 0;
        CompleteIrp(transfer->irp, outcome.irpStatus);
        delete transfer;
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
    delete transfer;
}

}  // namespace

// Serves the endpoint's queue in order until it is empty or the device
// answers Pending. One thread at a time serves an endpoint; a ready report
// during service makes that thread look again.
void KzUsbHostController::State::Service(DeviceSlot* slot, UCHAR endpoint) {
    for (;;) {
        Transfer* transfer = nullptr;
        {
            std::lock_guard guard(lock);
            EndpointQueue& queue = slot->Queue(endpoint);
            if (queue.inService != nullptr) {
                queue.retry = true;
                return;
            }
            if (queue.waiting.empty()) {
                return;
            }
            transfer = queue.waiting.front();
            queue.waiting.pop_front();
            queue.inService = transfer;
            queue.retry = false;
        }
        KzUsbOutcome outcome;
        Execute(slot, transfer, &outcome);
        bool finished = outcome.kind != KzUsbOutcome::Pending;
        bool cancelled = false;
        bool again = false;
        {
            std::lock_guard guard(lock);
            EndpointQueue& queue = slot->Queue(endpoint);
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
        }
        if (finished) {
            FinishTransfer(transfer, outcome);
        } else if (cancelled) {
            CompleteCancelled(transfer);
        } else if (!again) {
            return;
        }
    }
}

NTSTATUS KzUsbHostController::State::SubmitIsoch(DeviceSlot* slot, PIRP irp, PURB urb) {
    auto& iso = urb->UrbIsochronousTransfer;
    PipeRecord* pipe = nullptr;
    USBD_STATUS failure = USBD_STATUS_SUCCESS;
    {
        std::lock_guard guard(lock);
        pipe = slot->FindPipe(iso.PipeHandle);
        if (pipe == nullptr ||
            (pipe->attributes & USB_ENDPOINT_TYPE_MASK) != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
            failure = USBD_STATUS_INVALID_PIPE_HANDLE;
        } else if (iso.NumberOfPackets == 0 || iso.NumberOfPackets > 1024 ||
                   (iso.TransferBuffer == nullptr && iso.TransferBufferLength != 0) ||
                   urb->UrbHeader.Length < GET_ISO_URB_SIZE(iso.NumberOfPackets)) {
            failure = USBD_STATUS_INVALID_PARAMETER;
        } else {
            const bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
            for (ULONG i = 0; i < iso.NumberOfPackets && failure == USBD_STATUS_SUCCESS; ++i) {
                const auto& packet = iso.IsoPacket[i];
                const ULONG next = i + 1 < iso.NumberOfPackets ? iso.IsoPacket[i + 1].Offset
                                                               : iso.TransferBufferLength;
                if (packet.Offset > iso.TransferBufferLength || next < packet.Offset ||
                    next > iso.TransferBufferLength ||
                    (!in && packet.Offset + static_cast<ULONGLONG>(packet.Length) > next)) {
                    failure = USBD_STATUS_INVALID_PARAMETER;
                }
            }
        }
        if (failure == USBD_STATUS_SUCCESS) {
            const bool high = slot->HighSpeed();
            const ULONGLONG now = NowUnit(high);
            const ULONG perFrame = slot->UnitsPerFrame();
            ULONGLONG start;
            if ((iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0) {
                start = pipe->nextIsoUnit > now
                            ? pipe->nextIsoUnit
                            : (now / perFrame + KZ_USB_ASAP_LATENCY_FRAMES) * perFrame;
            } else {
                const ULONGLONG frameNow = now / perFrame;
                // Frame numbers are 32-bit on the wire: compare in that space.
                const ULONG ahead = iso.StartFrame - static_cast<ULONG>(frameNow);
                if (ahead == 0 || ahead > KZ_USB_MAX_FRAME_LOOKAHEAD) {
                    failure = USBD_STATUS_BAD_START_FRAME;
                }
                start = (frameNow + ahead) * perFrame;
            }
            if (failure == USBD_STATUS_SUCCESS) {
                auto* transfer = new Transfer;
                transfer->irp = irp;
                transfer->urb = urb;
                transfer->kind = TransferKind::Isoch;
                transfer->endpoint = pipe->address;
                transfer->in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
                transfer->startUnit = start;
                transfer->dueUnit = start + iso.NumberOfPackets;
                const USHORT size = pipe->maxPacket & 0x7FF;
                transfer->maxPacket =
                    static_cast<USHORT>(size * (1 + ((pipe->maxPacket >> 11) & 3)));
                pipe->nextIsoUnit = transfer->dueUnit;
                iso.StartFrame = static_cast<ULONG>(start / perFrame);
                urb->UrbHeader.Status = USBD_STATUS_PENDING;
                IoMarkIrpPending(irp);
                slot->isoch.push_back(transfer);
                changed.NotifyAll();
                return STATUS_PENDING;
            }
        }
    }
    iso.ErrorCount = iso.NumberOfPackets;
    CompleteUrb(irp, urb, failure);
    return IrpStatusFor(failure);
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
void KzUsbHostController::State::RunIsoch(DeviceSlot* slot, Transfer* transfer) {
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
                CompleteIrp(transfer->irp, outcome.irpStatus);
                delete transfer;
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
    CompleteIrp(transfer->irp, STATUS_SUCCESS);
    delete transfer;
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
            for (Transfer* t : slot->isoch) {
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
            changed.Wait(guard, earliest < 0 ? LLONG_MAX : earliest,
                         "the USB host's frame schedule");
            continue;
        }
        // Completed without the lock.
        guard.unlock();
        for (const Due& d : due) {
            RunIsoch(d.slot, d.transfer);  // completes and frees the transfer
        }
        guard.lock();
        for (const Due& d : due) {
            auto& completing = d.slot->isochCompleting;
            completing.erase(std::find(completing.begin(), completing.end(), d.endpoint));
        }
        changed.NotifyAll();
    }
}

NTSTATUS KzUsbHostController::State::Dispatch(DeviceSlot* slot, PIRP irp) {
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
    bool attached;
    {
        std::lock_guard guard(lock);
        attached = slot->attached;
    }
    if (!attached) {
        CompleteUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const USHORT function = urb->UrbHeader.Function;
    auto finish = [&](USBD_STATUS status) {
        CompleteUrb(irp, urb, status);
        return IrpStatusFor(status);
    };
    switch (function) {
        case URB_FUNCTION_SELECT_CONFIGURATION: {
            std::vector<Transfer*> cancelled;
            const NTSTATUS status = SelectConfiguration(slot, urb, &cancelled);
            for (Transfer* t : cancelled) {
                CompleteCancelled(t);
            }
            irp->IoStatus.Information = 0;
            CompleteIrp(irp, status);
            return status;
        }
        case URB_FUNCTION_SELECT_INTERFACE: {
            std::vector<Transfer*> cancelled;
            auto& select = urb->UrbSelectInterface;
            bool ok = select.ConfigurationHandle == slot &&
                      urb->UrbHeader.Length >= sizeof(struct _URB_SELECT_INTERFACE) -
                                                   sizeof(USBD_INTERFACE_INFORMATION) +
                                                   select.Interface.Length &&
                      SelectOneInterface(slot, &select.Interface, &cancelled);
            for (Transfer* t : cancelled) {
                CompleteCancelled(t);
            }
            return finish(ok ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PARAMETER);
        }
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            urb->UrbGetCurrentFrameNumber.FrameNumber = CurrentFrame();
            return finish(USBD_STATUS_SUCCESS);
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
            std::vector<Transfer*> cancelled;
            UCHAR address = 0;
            {
                std::lock_guard guard(lock);
                PipeRecord* pipe = slot->FindPipe(urb->UrbPipeRequest.PipeHandle);
                if (pipe == nullptr) {
                    address = 0xFF;
                } else {
                    address = pipe->address;
                    cancelled = TakeLocked(
                        slot, [address](const Transfer& t) { return t.endpoint == address; });
                    pipe->nextIsoUnit = 0;
                }
            }
            if (address == 0xFF) {
                return finish(USBD_STATUS_INVALID_PIPE_HANDLE);
            }
            for (Transfer* t : cancelled) {
                CompleteCancelled(t);
            }
            if (function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) {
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
    auto* transfer = new Transfer;
    transfer->irp = irp;
    transfer->urb = urb;
    switch (function) {
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT: {
            auto& r = urb->UrbControlVendorClassRequest;
            if (r.TransferBufferLength > 0xFFFF ||
                (r.TransferBufferLength != 0 && r.TransferBuffer == nullptr)) {
                delete transfer;
                return finish(USBD_STATUS_INVALID_PARAMETER);
            }
            transfer->in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            const UCHAR recipient = function == URB_FUNCTION_VENDOR_DEVICE      ? 0
                                    : function == URB_FUNCTION_VENDOR_INTERFACE ? 1
                                                                                : 2;
            transfer->setup.bmRequestType = static_cast<UCHAR>(
                (transfer->in ? USB_REQUEST_DEVICE_TO_HOST : 0) | USB_REQUEST_TYPE_VENDOR |
                (r.RequestTypeReservedBits & 0x1F) | recipient);
            transfer->setup.bRequest = r.Request;
            transfer->setup.wValue = r.Value;
            transfer->setup.wIndex = r.Index;
            transfer->setup.wLength = static_cast<USHORT>(r.TransferBufferLength);
            break;
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& r = urb->UrbControlDescriptorRequest;
            if (r.TransferBufferLength > 0xFFFF || r.TransferBuffer == nullptr) {
                delete transfer;
                return finish(USBD_STATUS_INVALID_PARAMETER);
            }
            transfer->in = true;
            transfer->setup = {USB_REQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_DESCRIPTOR,
                               static_cast<USHORT>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                               static_cast<USHORT>(r.TransferBufferLength)};
            break;
        }
        case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
        case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE: {
            auto& r = urb->UrbControlFeatureRequest;
            transfer->setup = {0,
                               function == URB_FUNCTION_SET_FEATURE_TO_DEVICE
                                   ? USB_REQUEST_SET_FEATURE
                                   : USB_REQUEST_CLEAR_FEATURE,
                               r.FeatureSelector, r.Index, 0};
            break;
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            auto& r = urb->UrbBulkOrInterruptTransfer;
            PipeRecord* pipe;
            {
                std::lock_guard guard(lock);
                pipe = slot->FindPipe(r.PipeHandle);
                if (pipe != nullptr) {
                    transfer->endpoint = pipe->address;
                }
            }
            const UCHAR type = pipe != nullptr ? pipe->attributes & USB_ENDPOINT_TYPE_MASK : 0;
            if (pipe == nullptr ||
                (type != USB_ENDPOINT_TYPE_BULK && type != USB_ENDPOINT_TYPE_INTERRUPT)) {
                delete transfer;
                return finish(USBD_STATUS_INVALID_PIPE_HANDLE);
            }
            if (r.TransferBufferLength != 0 && r.TransferBuffer == nullptr) {
                delete transfer;
                return finish(USBD_STATUS_INVALID_PARAMETER);
            }
            transfer->kind = TransferKind::BulkOrInterrupt;
            transfer->in = USB_ENDPOINT_DIRECTION_IN(transfer->endpoint);
            break;
        }
        default:
            delete transfer;
            return finish(USBD_STATUS_INVALID_URB_FUNCTION);
    }
    if (transfer->kind == TransferKind::Control) {
        AwaitNextUnit(slot->HighSpeed());
    }
    const UCHAR endpoint = transfer->endpoint;
    {
        std::lock_guard guard(lock);
        urb->UrbHeader.Status = USBD_STATUS_PENDING;
        IoMarkIrpPending(irp);
        slot->Queue(endpoint).waiting.push_back(transfer);
    }
    Service(slot, endpoint);
    return STATUS_PENDING;
}

KzUsbHostController::KzUsbHostController() : state_(std::make_unique<State>()) {
    state_->owner = this;
    state_->busDriver = new _DRIVER_OBJECT();
    state_->busDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusDispatchInternal;
    state_->busDriver->MajorFunction[IRP_MJ_PNP] = BusDispatchSucceed;
    state_->busDriver->MajorFunction[IRP_MJ_POWER] = BusDispatchSucceed;
    {
        std::lock_guard guard(g_hostsLock);
        g_hosts.push_back(state_.get());
    }
    state_->frameThread =
        KzMachineThread("USB host frame thread", [state = state_.get()] { state->FrameLoop(); });
}

KzUsbHostController::~KzUsbHostController() {
    std::vector<PDEVICE_OBJECT> pdos;
    {
        std::lock_guard guard(state_->lock);
        for (auto& slot : state_->slots) {
            pdos.push_back(slot->pdo);
        }
    }
    for (PDEVICE_OBJECT pdo : pdos) {
        Release(pdo);
    }
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
        state_->changed.NotifyAll();
    }
    state_->frameThread.Join();
    {
        std::lock_guard guard(g_hostsLock);
        g_hosts.erase(std::find(g_hosts.begin(), g_hosts.end(), state_.get()));
    }
    ObDereferenceObject(state_->busDriver);
}

PDEVICE_OBJECT KzUsbHostController::Attach(KzUsbFunction* device) {
    PDEVICE_OBJECT pdo = nullptr;
    if (device == nullptr ||
        !NT_SUCCESS(IoCreateDevice(state_->busDriver, sizeof(PdoExtension), nullptr,
                                   FILE_DEVICE_USB, 0, FALSE, &pdo))) {
        return nullptr;
    }
    auto slot = std::make_unique<DeviceSlot>();
    slot->device = device;
    slot->pdo = pdo;
    auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
    ext->state = state_.get();
    ext->slot = slot.get();
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    std::lock_guard guard(state_->lock);
    state_->slots.push_back(std::move(slot));
    return pdo;
}

namespace {
DeviceSlot* SlotOf(PDEVICE_OBJECT pdo) {
    return static_cast<PdoExtension*>(pdo->DeviceExtension)->slot;
}
}  // namespace

void KzUsbHostController::Unplug(PDEVICE_OBJECT physicalDevice) {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return;
    }
    DeviceSlot* slot = SlotOf(physicalDevice);
    std::vector<Transfer*> cancelled;
    {
        std::lock_guard guard(state_->lock);
        if (!slot->attached) {
            return;
        }
        slot->attached = false;
        cancelled = state_->TakeLocked(slot, [](const Transfer&) { return true; });
    }
    for (Transfer* t : cancelled) {
        CompleteCancelled(t);
    }
}

void KzUsbHostController::Release(PDEVICE_OBJECT physicalDevice) {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return;
    }
    Unplug(physicalDevice);
    DeviceSlot* slot = SlotOf(physicalDevice);
    // Wait for every thread that still talks to the device: a transfer in
    // service, an isochronous transfer being completed, a ready report.
    {
        std::unique_lock guard(state_->lock);
        state_->changed.WaitUntil(guard, LLONG_MAX, "releasing a USB device",
                                  [&] { return slot->Quiet(); });
        auto& slots = state_->slots;
        auto it = std::find_if(slots.begin(), slots.end(),
                               [&](const auto& s) { return s.get() == slot; });
        auto owned = std::move(*it);
        slots.erase(it);
        static_cast<PdoExtension*>(physicalDevice->DeviceExtension)->slot = nullptr;
        static_cast<PdoExtension*>(physicalDevice->DeviceExtension)->state = nullptr;
    }
    IoDeleteDevice(physicalDevice);
}

bool KzUsbHostController::IsAttached(PDEVICE_OBJECT physicalDevice) const {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return false;
    }
    std::lock_guard guard(state_->lock);
    return SlotOf(physicalDevice)->attached;
}

void KzUsbHostController::EndpointReady(KzUsbFunction* device, UCHAR endpointAddress) {
    DeviceSlot* slot = nullptr;
    {
        std::lock_guard guard(state_->lock);
        for (auto& s : state_->slots) {
            if (s->device == device) {
                slot = s.get();
            }
        }
        if (slot == nullptr) {
            return;
        }
        ++slot->readyReports;  // keeps the slot until the report is served
    }
    state_->Service(slot, endpointAddress);
    std::lock_guard guard(state_->lock);
    --slot->readyReports;
    state_->changed.NotifyAll();
}

ULONG KzUsbHostController::PendingTransfers(PDEVICE_OBJECT physicalDevice,
                                            UCHAR endpointAddress) const {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return 0;
    }
    std::lock_guard guard(state_->lock);
    DeviceSlot* slot = SlotOf(physicalDevice);
    ULONG count = 0;
    for (auto& [address, queue] : slot->queues) {
        if (address == endpointAddress) {
            count += static_cast<ULONG>(queue.waiting.size()) + (queue.inService ? 1 : 0);
        }
    }
    for (Transfer* t : slot->isoch) {
        count += t->endpoint == endpointAddress ? 1 : 0;
    }
    count += static_cast<ULONG>(
        std::count(slot->isochCompleting.begin(), slot->isochCompleting.end(), endpointAddress));
    return count;
}

bool KzUsbHostController::WaitIdle(PDEVICE_OBJECT physicalDevice, ULONG timeoutMs) const {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return true;
    }
    std::unique_lock guard(state_->lock);
    DeviceSlot* slot = SlotOf(physicalDevice);
    return state_->changed.WaitUntil(
        guard, KzClockDeadlineAfterMs(timeoutMs), "KzUsbHostController::WaitIdle", [&] {
            for (auto& [address, queue] : slot->queues) {
                if (!queue.waiting.empty() || queue.inService != nullptr) {
                    return false;
                }
            }
            return slot->isoch.empty() && slot->isochCompleting.empty();
        });
}

ULONG KzUsbHostController::CurrentFrame() {
    return static_cast<ULONG>(State::NowUnit(false));
}

ULONGLONG KzUsbHostController::CurrentMicroframe() {
    return State::NowUnit(true);
}

KzUsbHostController* KzUsbHostController::FromPhysicalDevice(PDEVICE_OBJECT physicalDevice) {
    if (physicalDevice == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(g_hostsLock);
    for (State* state : g_hosts) {
        if (physicalDevice->DriverObject == state->busDriver) {
            auto* ext = static_cast<PdoExtension*>(physicalDevice->DeviceExtension);
            return ext->state != nullptr ? state->owner : nullptr;
        }
    }
    return nullptr;
}

BOOLEAN KzUsbHostController::CancelIrp(PIRP irp) {
    std::vector<State*> hosts;
    {
        std::lock_guard guard(g_hostsLock);
        hosts = g_hosts;
    }
    for (State* state : hosts) {
        std::vector<Transfer*> taken;
        bool flagged = false;
        {
            std::lock_guard guard(state->lock);
            for (auto& slot : state->slots) {
                for (auto& [address, queue] : slot->queues) {
                    if (queue.inService != nullptr && queue.inService->irp == irp) {
                        queue.inService->cancelRequested = true;
                        flagged = true;
                    }
                }
                auto found = state->TakeLocked(slot.get(),
                                               [irp](const Transfer& t) { return t.irp == irp; });
                taken.insert(taken.end(), found.begin(), found.end());
            }
        }
        for (Transfer* t : taken) {
            CompleteCancelled(t);
        }
        if (flagged || !taken.empty()) {
            return TRUE;
        }
    }
    return FALSE;
}
