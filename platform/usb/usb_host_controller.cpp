// The USB bus of the stand-in: PDOs, the configuration's and the interfaces' selection and the
// isochronous schedule's admission with their checks of what the device's descriptors say, aborts,
// resets and unplugging (the URBs' dispatch: usb_host_dispatch.cpp; the queues' service and the
// frame loop that move the transfers: usb_host_schedule.cpp).
#include "platform/usb/usb_host_controller.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "platform/usb/usb_host_internal.h"

namespace {

// Lives in each PDO's DeviceExtension and ties the PDO to its host and device slot. Release sets
// both fields to null, after which FromPhysicalDevice no longer counts the PDO as this host's.
struct PdoExtension {
    KzUsbHostController::State* state;
    kz_usb_host::DeviceSlot* slot;
};

// Every live host's state, guarded by g_hostsLock. The constructor adds an entry and the
// destructor removes it; FromPhysicalDevice and CancelIrp search it.
std::mutex g_hostsLock;
std::vector<KzUsbHostController::State*> g_hosts;

}  // namespace

namespace {

// Every internal device-control IRP sent to a PDO goes to its host's Dispatch with that PDO's
// slot.
NTSTATUS BusDispatchInternal(PDEVICE_OBJECT deviceObject, PIRP irp) {
    auto* ext = static_cast<PdoExtension*>(deviceObject->DeviceExtension);
    return ext->state->Dispatch(ext->slot, irp);
}

// Plug and Play and power requests that reach the PDO succeed: the bus has
// nothing to do for them.
NTSTATUS BusDispatchSucceed(PDEVICE_OBJECT, PIRP irp) {
    // An IRP that still carries STATUS_NOT_SUPPORTED, the status a PnP request starts with,
    // succeeds; a status already set above the bus is kept.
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
    // A set shorter than the 9-byte configuration header holds no interfaces.
    if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return nullptr;
    }
    auto* const begin = const_cast<UCHAR*>(config.data());
    // The walk is bounded by the smaller of wTotalLength and the bytes held: for example, a claim
    // of 200 with 64 bytes held walks 64.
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
        // A shorter interface descriptor is skipped, since its number and alternate setting would
        // lie outside its own bytes.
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

// Returns false when the interface is unknown, its record is too short for its pipes, the device
// refuses it, or its endpoint descriptors run out. Transfers cancelled on the closed pipes are
// appended to `cancelled` so that the caller can complete them after the lock is released.
bool KzUsbHostController::State::SelectOneInterface(
    kz_usb_host::DeviceSlot* slot, USBD_INTERFACE_INFORMATION* info,
    std::vector<kz_usb_host::Transfer*>* cancelled) {
    PUSB_INTERFACE_DESCRIPTOR descriptor =
        FindInterface(slot->device, info->InterfaceNumber, info->AlternateSetting);
    // The number is limited to 32 because it indexes slot->interfaces below. Length must hold one
    // pipe record per endpoint: with 3 endpoints, the base record plus 2 more.
    if (descriptor == nullptr || info->InterfaceNumber >= 32 ||
        info->Length < GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints)) {
        return false;
    }
    // The interface's old pipes close; what was pending on them is cancelled.
    const UCHAR number = info->InterfaceNumber;
    {
        // Under the lock, this interface's active pipes are closed and their queued transfers
        // taken; the default endpoint 0 is never taken.
        std::lock_guard guard(lock);
        std::vector<UCHAR> closing;
        for (auto& pipe : slot->pipes) {
            if (pipe->active && pipe->interfaceNumber == number) {
                pipe->active = false;
                closing.push_back(pipe->address);
            }
        }
        auto taken = TakeLocked(slot, [&](const kz_usb_host::Transfer& t) {
            return t.endpoint != 0 &&
                   std::find(closing.begin(), closing.end(), t.endpoint) != closing.end();
        });
        cancelled->insert(cancelled->end(), taken.begin(), taken.end());
    }
    // The device is asked only after the old pipes are closed, so a refusal leaves this interface
    // with no open pipes.
    if (!slot->device->SetInterface(number, info->AlternateSetting)) {
        return false;
    }
    info->Class = descriptor->bInterfaceClass;
    info->SubClass = descriptor->bInterfaceSubClass;
    info->Protocol = descriptor->bInterfaceProtocol;
    info->InterfaceHandle = &slot->interfaces[number];
    info->NumberOfPipes = descriptor->bNumEndpoints;
    // The endpoint walk starts just past the interface descriptor and takes the next bNumEndpoints
    // endpoint descriptors. Descriptors of other types between them are stepped over.
    auto config = slot->device->ConfigurationDescriptor();
    auto* const end = config.data() + config.size();
    auto* at = reinterpret_cast<UCHAR*>(descriptor) + descriptor->bLength;
    // The lock is held from here to every return below, while pipes are opened and handles
    // written.
    std::lock_guard guard(lock);
    for (ULONG i = 0; i < descriptor->bNumEndpoints; ++i) {
        auto* common = USBD_ParseDescriptors(const_cast<UCHAR*>(config.data()),
                                             static_cast<ULONG>(config.size()), at, -1);
        while (common != nullptr && common->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE) {
            at = reinterpret_cast<UCHAR*>(common) + common->bLength;
            common = USBD_ParseDescriptors(const_cast<UCHAR*>(config.data()),
                                           static_cast<ULONG>(config.size()), at, -1);
        }
        // Fails when the set has fewer endpoint descriptors than bNumEndpoints, or when the 7
        // bytes of the last one would run past the bytes the device holds.
        if (common == nullptr || reinterpret_cast<UCHAR*>(common) + 7 > end) {
            return false;
        }
        auto* ep = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(common);
        // The record found for this address is the handle that is handed out in PipeHandle.
        kz_usb_host::PipeRecord* pipe = slot->PipeFor(ep->bEndpointAddress);
        pipe->interfaceNumber = number;
        pipe->attributes = ep->bmAttributes;
        // maxPacket keeps bits 11-12 for the isochronous sizing in SubmitIsoch; the caller is
        // shown only bits 0-10.
        pipe->maxPacket = ep->wMaxPacketSize;
        pipe->interval = ep->bInterval;
        pipe->active = true;
        // A reopened pipe forgets its old schedule, so its next ASAP transfer is timed from the
        // current frame.
        pipe->nextIsoUnit = 0;
        USBD_PIPE_INFORMATION& out = info->Pipes[i];
        out.MaximumPacketSize = ep->wMaxPacketSize & 0x7FF;
        out.EndpointAddress = ep->bEndpointAddress;
        out.Interval = ep->bInterval;
        // The low two attribute bits match the USBD_PIPE_TYPE values 0-3 one to one.
        out.PipeType = static_cast<USBD_PIPE_TYPE>(ep->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        out.PipeHandle = pipe;
        at = reinterpret_cast<UCHAR*>(common) + common->bLength;
    }
    return true;
}

NTSTATUS KzUsbHostController::State::SelectConfiguration(
    kz_usb_host::DeviceSlot* slot, PURB urb, std::vector<kz_usb_host::Transfer*>* cancelled) {
    auto& select = urb->UrbSelectConfiguration;
    // A null descriptor unconfigures: every pipe closes and every transfer except those on
    // endpoint 0 is taken. The device's answer to SetConfiguration(0) is ignored, and this path
    // does not write Hdr.Status.
    if (select.ConfigurationDescriptor == nullptr) {
        {
            std::lock_guard guard(lock);
            for (auto& pipe : slot->pipes) {
                pipe->active = false;
            }
            auto taken =
                TakeLocked(slot, [](const kz_usb_host::Transfer& t) { return t.endpoint != 0; });
            cancelled->insert(cancelled->end(), taken.begin(), taken.end());
            slot->configured = false;
        }
        slot->device->SetConfiguration(0);
        select.ConfigurationHandle = nullptr;
        return STATUS_SUCCESS;
    }
    auto config = slot->device->ConfigurationDescriptor();
    auto* own = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(config.data());
    // Only the device's own configuration value is accepted. A mismatch, or a device that refuses,
    // is reported as a stall.
    if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        select.ConfigurationDescriptor->bConfigurationValue != own->bConfigurationValue ||
        !slot->device->SetConfiguration(own->bConfigurationValue)) {
        urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
        return STATUS_UNSUCCESSFUL;
    }
    // The interface records start where the first embedded record would, back to back, each one
    // advancing by its own Length.
    const ULONG headerSize =
        sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    ULONG offset = headerSize;
    auto* base = reinterpret_cast<UCHAR*>(urb);
    // Trailing bytes too short for a whole record are ignored.
    while (offset + sizeof(USBD_INTERFACE_INFORMATION) <= select.Hdr.Length) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + offset);
        // A bad record fails the whole URB. Interfaces selected before it stay selected, and
        // `configured` is left as it was.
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
        // Set only after every interface record has passed.
        slot->configured = true;
    }
    // The slot itself is the configuration handle.
    select.ConfigurationHandle = slot;
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

NTSTATUS KzUsbHostController::State::SubmitIsoch(kz_usb_host::DeviceSlot* slot, PIRP irp,
                                                 PURB urb) {
    auto& iso = urb->UrbIsochronousTransfer;
    kz_usb_host::PipeRecord* pipe = nullptr;
    USBD_STATUS failure = USBD_STATUS_SUCCESS;
    {
        std::lock_guard guard(lock);
        pipe = slot->FindPipe(iso.PipeHandle);
        // The handle must name a pipe of this slot whose type is isochronous.
        if (pipe == nullptr ||
            (pipe->attributes & USB_ENDPOINT_TYPE_MASK) != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
            failure = USBD_STATUS_INVALID_PIPE_HANDLE;
        } else if (iso.NumberOfPackets == 0 || iso.NumberOfPackets > 1024 ||
                   (iso.TransferBuffer == nullptr && iso.TransferBufferLength != 0) ||
                   urb->UrbHeader.Length < GET_ISO_URB_SIZE(iso.NumberOfPackets)) {
            failure = USBD_STATUS_INVALID_PARAMETER;
        } else {
            const bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
            // Each packet spans from its Offset to the next packet's Offset, or to the buffer's
            // end for the last one. Offsets must not decrease, and an OUT packet's Length must fit
            // its span. For example, a 300-byte buffer with offsets 0, 100 and 200 gives spans of
            // 100, so an OUT packet of Length 150 at offset 0 fails. IN lengths are written by the
            // bus and are not checked. The ULONGLONG cast keeps Offset + Length from wrapping.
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
            // ASAP continues right after the pipe's last scheduled transfer if that is still
            // ahead. Otherwise it starts KZ_USB_ASAP_LATENCY_FRAMES frames past the start of the
            // current frame.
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
                kz_usb_host::Transfer* transfer = NewTransferLocked({});
                transfer->irp = irp;
                transfer->urb = urb;
                transfer->kind = kz_usb_host::TransferKind::Isoch;
                transfer->endpoint = pipe->address;
                transfer->in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
                transfer->startUnit = start;
                // Each packet takes one scheduling unit.
                transfer->dueUnit = start + iso.NumberOfPackets;
                const USHORT size = pipe->maxPacket & 0x7FF;
                // Bytes per unit are the base size times 1 plus the extra transactions: for
                // example, 0x1400 gives 1024 * 3 = 3072.
                transfer->maxPacket =
                    static_cast<USHORT>(size * (1 + ((pipe->maxPacket >> 11) & 3)));
                // The next ASAP transfer on this pipe follows straight on from this one.
                pipe->nextIsoUnit = transfer->dueUnit;
                iso.StartFrame = static_cast<ULONG>(start / perFrame);
                urb->UrbHeader.Status = USBD_STATUS_PENDING;
                // The IRP is marked pending and queued while the lock is still held, so the frame
                // thread cannot pick up the transfer before both are done.
                IoMarkIrpPending(irp);
                slot->isoch.push_back(transfer);
                changed.NotifyAll();
                scheduleChanged.NotifyAll();
                return STATUS_PENDING;
            }
        }
    }
    // On any failure every packet counts as failed, and the URB is completed at once with the USBD
    // failure and its matching IRP status.
    iso.ErrorCount = iso.NumberOfPackets;
    kz_usb_host::CompleteUrb(irp, urb, failure);
    return kz_usb_host::IrpStatusFor(failure);
}

// The bus driver object and its three dispatch entries are in place, and the state is registered
// in g_hosts, before the frame thread starts running FrameLoop.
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

// Each PDO is released first, from a list copied under the lock, since Release itself takes the
// lock and removes slots. Only then is the frame thread told to stop and joined, and finally the
// host is unregistered and the driver object dropped.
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
        state_->scheduleChanged.NotifyAll();
    }
    state_->frameThread.Join();
    {
        std::lock_guard guard(g_hostsLock);
        g_hosts.erase(std::find(g_hosts.begin(), g_hosts.end(), state_.get()));
    }
    ObDereferenceObject(state_->busDriver);
}

// Returns null for a null device or a failed IoCreateDevice. Otherwise the new PDO's extension
// points at a fresh slot, initialization is marked finished, and the slot is added under the lock.
PDEVICE_OBJECT KzUsbHostController::Attach(KzUsbFunction* device) {
    PDEVICE_OBJECT pdo = nullptr;
    if (device == nullptr ||
        !NT_SUCCESS(IoCreateDevice(state_->busDriver, sizeof(PdoExtension), nullptr,
                                   FILE_DEVICE_USB, 0, FALSE, &pdo))) {
        return nullptr;
    }
    auto slot = std::make_unique<kz_usb_host::DeviceSlot>();
    slot->device = device;
    slot->highSpeed = device->Speed() == KzUsbSpeed::High;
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
kz_usb_host::DeviceSlot* SlotOf(PDEVICE_OBJECT pdo) {
    return static_cast<PdoExtension*>(pdo->DeviceExtension)->slot;
}
}  // namespace

// A PDO that is not this host's, or has been released, is ignored, and a second unplug returns
// early. Every transfer of the slot is taken under the lock and completed as cancelled after it is
// released.
void KzUsbHostController::Unplug(PDEVICE_OBJECT physicalDevice) {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return;
    }
    kz_usb_host::DeviceSlot* slot = SlotOf(physicalDevice);
    std::vector<kz_usb_host::Transfer*> cancelled;
    {
        std::lock_guard guard(state_->lock);
        if (!slot->attached) {
            return;
        }
        slot->attached = false;
        cancelled = state_->TakeLocked(slot, [](const kz_usb_host::Transfer&) { return true; });
    }
    for (kz_usb_host::Transfer* t : cancelled) {
        state_->CompleteCancelled(t);
    }
}

// Unplugs, then waits without a time-out until the slot is quiet, removes the slot and clears the
// extension, and only then deletes the device. After this FromPhysicalDevice returns null for the
// PDO, so the other calls made with it return early.
void KzUsbHostController::Release(PDEVICE_OBJECT physicalDevice) {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return;
    }
    Unplug(physicalDevice);
    kz_usb_host::DeviceSlot* slot = SlotOf(physicalDevice);
    // Wait for every thread that still talks to the device: a transfer in
    // service, an isochronous transfer being completed, a ready report.
    {
        std::unique_lock guard(state_->lock);
        state_->changed.WaitUntil(guard, LLONG_MAX, "releasing a USB device",
                                  [&] { return slot->Quiet(); });
        auto& slots = state_->slots;
        auto it = std::find_if(slots.begin(), slots.end(),
                               [&](const auto& s) { return s.get() == slot; });
        // `owned` is declared after the guard, so the slot is destroyed while the lock is still
        // held.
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

// Finds the slot by its device; a device that is not attached here is ignored. Service runs
// without the lock. The report count is then lowered and waiters are woken, so that a Release
// waiting for quiet checks again.
void KzUsbHostController::EndpointReady(KzUsbFunction* device, UCHAR endpointAddress) {
    kz_usb_host::DeviceSlot* slot = nullptr;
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

// Counts the endpoint's queued transfers, the one in service, its scheduled isochronous transfers
// and those being completed. Returns 0 for a PDO that is not this host's.
ULONG KzUsbHostController::PendingTransfers(PDEVICE_OBJECT physicalDevice,
                                            UCHAR endpointAddress) const {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return 0;
    }
    std::lock_guard guard(state_->lock);
    kz_usb_host::DeviceSlot* slot = SlotOf(physicalDevice);
    ULONG count = 0;
    for (auto& [address, queue] : slot->queues) {
        if (address == endpointAddress) {
            count += static_cast<ULONG>(queue.waiting.size()) + (queue.inService ? 1 : 0);
        }
    }
    for (kz_usb_host::Transfer* t : slot->isoch) {
        count += t->endpoint == endpointAddress ? 1 : 0;
    }
    count += static_cast<ULONG>(
        std::count(slot->isochCompleting.begin(), slot->isochCompleting.end(), endpointAddress));
    return count;
}

// A PDO that is not this host's counts as idle. Otherwise this waits until every queue is empty
// with nothing in service and no isochronous transfer is scheduled or completing, and returns what
// WaitUntil reports.
bool KzUsbHostController::WaitIdle(PDEVICE_OBJECT physicalDevice, ULONG timeoutMs) const {
    if (FromPhysicalDevice(physicalDevice) != this) {
        return true;
    }
    std::unique_lock guard(state_->lock);
    kz_usb_host::DeviceSlot* slot = SlotOf(physicalDevice);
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

// Truncated to 32 bits, the width of frame numbers on the wire.
ULONG KzUsbHostController::CurrentFrame() {
    return static_cast<ULONG>(State::NowUnit(false));
}

ULONGLONG KzUsbHostController::CurrentMicroframe() {
    return State::NowUnit(true);
}

// A PDO belongs to the host whose bus driver created it. Once Release has cleared the extension's
// state, the answer is null.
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

// g_hosts is copied so that no host lock is taken while g_hostsLock is held. A transfer in service
// is only flagged, while queued or scheduled ones are taken and completed as cancelled outside the
// lock. The first host that held the IRP answers TRUE.
BOOLEAN KzUsbHostController::CancelIrp(PIRP irp) {
    std::vector<State*> hosts;
    {
        std::lock_guard guard(g_hostsLock);
        hosts = g_hosts;
    }
    for (State* state : hosts) {
        std::vector<kz_usb_host::Transfer*> taken;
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
                auto found = state->TakeLocked(
                    slot.get(), [irp](const kz_usb_host::Transfer& t) { return t.irp == irp; });
                taken.insert(taken.end(), found.begin(), found.end());
            }
        }
        for (kz_usb_host::Transfer* t : taken) {
            state->CompleteCancelled(t);
        }
        if (flagged || !taken.empty()) {
            return TRUE;
        }
    }
    return FALSE;
}
