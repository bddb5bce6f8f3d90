/*
 * Runs one proxy device. DeviceControl asks KzProxyCheckRequest which job a request is. It
 * completes the immediate jobs (version, registration, notify events, class selection) at once and
 * hands relay jobs to queue_. The queue's StartIo callback passes each relay job to a Relay
 * method, which forwards it through endpoints_ to the owner of the handle's class. The handle's
 * class lives in a context that Create hangs on the file object and Close frees. gone_ is set once
 * by Shutdown; from then on new handles, registrations and notify events are refused. The notify
 * events are shared with Notify under notifyLock_.
 */
#include "kernel/proxy/kz_proxy_device.h"

#include <cstring>

#include "platform/io/process.h"
#include "platform/kernel/pool.h"
#include "shared/kz_engine_message.h"
#include "shared/kz_proxy_protocol.h"

namespace {

// Pool tag of the per-handle contexts; FreeContext must free with the same tag that Create
// allocated with.
constexpr ULONG kContextTag = KzPoolTag("KzPc");
// The command endpoint of class 1, whose arrival and removal the notify events report.
constexpr std::uint32_t kNotifiedEndpoint = KZPROXY_CLASS_1 | KZPROXY_ENDPOINT_COMMAND;

// Returns the status so each dispatch path can end with one return; the request must not be
// touched after IoCompleteRequest.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A request with no file object, or a file whose context could not be allocated, yields null,
// which both ClassOf and the class selection handle.
KzProxyFileContext* ContextOf(PFILE_OBJECT file) {
    return file != nullptr ? static_cast<KzProxyFileContext*>(file->FsContext) : nullptr;
}

// FsContext is cleared after the free, so a second Close or a later Create on the same file object
// cannot free the same block twice.
void FreeContext(PFILE_OBJECT file) {
    if (file != nullptr && file->FsContext != nullptr) {
        ExFreePoolWithTag(file->FsContext, kContextTag);
        file->FsContext = nullptr;
    }
}

// Notify events arrive as 32-bit handle values in both word sizes.
HANDLE HandleAt(const std::uint8_t* buffer, std::size_t offset) {
    // Reads through memcpy, so the offset need not be aligned, and zero-extends the 32-bit value
    // to pointer width: the value 0x1A4 in the buffer becomes the handle 0x1A4 for a 32-bit and a
    // 64-bit caller alike.
    std::uint32_t value = 0;
    std::memcpy(&value, buffer + offset, sizeof(value));
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

}  // namespace

// The queue gets StartIoEntry with this device as its context, so each queued request comes back
// to this object's StartIo.
KzProxyDevice::KzProxyDevice(PDEVICE_OBJECT device, ULONG unit)
    : unit_(unit), device_(device), queue_(&KzProxyDevice::StartIoEntry, this) {
    KeInitializeSpinLock(&notifyLock_);
}

KzProxyDevice::~KzProxyDevice() {
    // Shutdown runs its body at most once, so this call does nothing after DestroyDevice has
    // already shut the device down.
    Shutdown();
}

void KzProxyDevice::Shutdown() {
    // exchange returns the previous value, so only the first caller goes on; the same flag is what
    // Create, DeviceControl and the driver's PnP and power dispatch test.
    if (gone_.exchange(true)) {
        return;
    }
    // Endpoints go first, so no relay still runs when the lower device is detached;
    // ClearNotifyEvents drops the event references SetNotifyEvents took.
    DropEndpoints();
    ClearNotifyEvents();
    if (LowerDevice() != nullptr) {
        IoDetachDevice(LowerDevice());
    }
}

NTSTATUS KzProxyDevice::Attach(PDEVICE_OBJECT physicalDevice) {
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(device_, physicalDevice);
    // A failure here makes AddDevice destroy the device it just created.
    if (lower == nullptr) {
        return STATUS_NO_SUCH_DEVICE;
    }
    return SetupDevice(physicalDevice, lower);
}

// Relays run with the class of the handle they arrived on; a handle without context counts as
// class 1, the same class Create gives a new context.
std::uint32_t KzProxyDevice::ClassOf(PIRP irp) {
    const KzProxyFileContext* context = ContextOf(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return context != nullptr ? context->endpointClass : KZPROXY_CLASS_1;
}

NTSTATUS KzProxyDevice::Create(PIRP irp) {
    // After Shutdown no new handle opens on the device.
    if (gone_) {
        return Complete(irp, STATUS_NO_SUCH_DEVICE);
    }
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file != nullptr) {
        // A context already on the file object is freed before a new one replaces it.
        FreeContext(file);
        // Without memory the handle has no context and counts as class 1.
        auto* context = static_cast<KzProxyFileContext*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(KzProxyFileContext), kContextTag));
        if (context != nullptr) {
            context->endpointClass = KZPROXY_CLASS_1;
        }
        file->FsContext = context;
    }
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS KzProxyDevice::Close(PIRP irp) {
    FreeContext(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS KzProxyDevice::Cleanup(PIRP irp) {
    if (gone_) {
        return Complete(irp, STATUS_SUCCESS);  // the queue was drained at the removal
    }
    queue_.Cleanup(IoGetCurrentIrpStackLocation(irp)->FileObject);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS KzProxyDevice::SystemControl(PIRP irp) {
    if (gone_) {
        return Complete(irp, STATUS_NO_SUCH_DEVICE);
    }
    // The request goes down unchanged: skipping the stack location lets the lower driver see the
    // same parameters.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(LowerDevice(), irp);
}

// The removal path later runs Shutdown as well, which calls DropEndpoints a second time.
NTSTATUS KzProxyDevice::OnDeviceGone(PIRP) {
    DropEndpoints();
    return STATUS_SUCCESS;
}

void KzProxyDevice::DropEndpoints() {
    // Every endpoint goes, so every relay, queued or to come, finds none: the queued ones and
    // later ones answer STATUS_OBJECT_NAME_NOT_FOUND, and the relay in progress ends as its
    // endpoint goes.
    queue_.Close(STATUS_OBJECT_NAME_NOT_FOUND);
    endpoints_.Reset();
    queue_.WaitIdle();
}

NTSTATUS KzProxyDevice::DeviceControl(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    KzProxyRequest request;
    request.code = stack->Parameters.DeviceIoControl.IoControlCode;
    request.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    request.hasBuffer = irp->AssociatedIrp.SystemBuffer != nullptr;
    request.fromKernel = irp->RequestorMode == KernelMode;
    // The check decides from the code, the lengths, the buffer's presence and the requestor mode
    // which job to run and, for a refusal, which status to give; the switch trusts that choice.
    const KzProxyRequestCheck check = KzProxyCheckRequest(request);

    ULONG_PTR information = 0;
    switch (check.job) {
        case KzProxyJob::Refuse:
            return Complete(irp, check.status);
        case KzProxyJob::Nop:
            return Complete(irp, STATUS_SUCCESS);
        case KzProxyJob::NopKeepLength:
            // Keeps whatever length the request already carried, unlike Nop, which completes with
            // length 0.
            return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
        case KzProxyJob::QueueEngine:
        case KzProxyJob::QueueCommand:
        case KzProxyJob::QueuePoke:
            // A removed device has no endpoint, whatever the handle's class.
            if (gone_ || !endpoints_.IsClassPresent(ClassOf(irp))) {
                return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
            }
            // A queued relay is answered later from StartIo; the queue's own status is what the
            // dispatch returns.
            return queue_.Queue(irp);
        case KzProxyJob::Version: {
            auto* out = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
            const std::uint32_t version = KZPROXY_VERSION;
            // The reply is the u32 version followed by the build text, reported with the fixed
            // reply length.
            std::memcpy(out, &version, sizeof(version));
            std::memcpy(out + sizeof(version), KZPROXY_BUILD_TEXT, sizeof(KZPROXY_BUILD_TEXT));
            return Complete(irp, STATUS_SUCCESS, KZPROXY_VERSION_REPLY_LENGTH);
        }
        case KzProxyJob::Register: {
            // Nothing new is held on a removed device: its name is gone and nothing would free it.
            if (gone_) {
                return Complete(irp, STATUS_NO_SUCH_DEVICE);
            }
            const NTSTATUS status = RegisterEndpoint(irp, &information);
            return Complete(irp, status, information);
        }
        case KzProxyJob::Unregister:
            // Unregistering still runs after removal, unlike registering.
            return Complete(irp, UnregisterEndpoint(irp));
        case KzProxyJob::SetNotify:
            if (gone_) {
                return Complete(irp, STATUS_NO_SUCH_DEVICE);
            }
            return Complete(irp, SetNotifyEvents(irp));
        case KzProxyJob::ClearNotify:
            ClearNotifyEvents();
            return Complete(irp, STATUS_SUCCESS);
        case KzProxyJob::SelectClass: {
            KzProxyFileContext* context = ContextOf(stack->FileObject);
            // A handle whose context could not be allocated at create cannot hold a class and is
            // answered STATUS_IO_DEVICE_ERROR.
            if (context == nullptr) {
                return Complete(irp, STATUS_IO_DEVICE_ERROR);
            }
            // The first u32 of the buffer becomes the handle's class; relays on this handle,
            // queued ones included, read it in StartIo through ClassOf.
            std::memcpy(&context->endpointClass, irp->AssociatedIrp.SystemBuffer,
                        sizeof(context->endpointClass));
            return Complete(irp, STATUS_SUCCESS);
        }
    }
    // Reached only for a job value the switch does not name.
    return Complete(irp, STATUS_INVALID_PARAMETER);
}

void KzProxyDevice::StartIoEntry(PIRP irp, void* context) {
    // Trampoline for the queue, which calls a plain function with a context pointer.
    static_cast<KzProxyDevice*>(context)->StartIo(irp);
}

void KzProxyDevice::StartIo(PIRP irp) {
    // The class is read when the request starts, not when it was queued.
    const std::uint32_t endpointClass = ClassOf(irp);
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KZPROXY_ENGINE_REQUEST:
            RelayEngineRequest(irp, endpointClass);
            return;
        case IOCTL_KZPROXY_DEVICE_COMMAND:
            RelayDeviceCommand(irp, endpointClass);
            return;
        // Any other queued code, the poke among them, goes to RelayPoke.
        default:
            RelayPoke(irp, endpointClass);
            return;
    }
}

void KzProxyDevice::RelayEngineRequest(PIRP irp, std::uint32_t endpointClass) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    void* buffer = irp->AssociatedIrp.SystemBuffer;
    if (buffer == nullptr) {
        Complete(irp, STATUS_INVALID_PARAMETER);
        return;
    }
    // The answer is a u32 written at the start of the buffer: it must have room for it.
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(std::uint32_t)) {
        Complete(irp, STATUS_BUFFER_TOO_SMALL);
        return;
    }
    std::uint32_t result = 0;
    // The endpoint id is the handle's class with the engine bit, so a class-2 handle reaches only
    // the class-2 engine owner.
    const KzProxySendResult sent =
        endpoints_.SendEngine(buffer, stack->Parameters.DeviceIoControl.InputBufferLength, &result,
                              endpointClass | KZPROXY_ENDPOINT_ENGINE);
    // A relay that found no endpoint, ran out of memory or timed out ends here with that status
    // and a reply length of 0.
    if (!NT_SUCCESS(sent.status)) {
        Complete(irp, sent.status);
        return;
    }
    // A refusal by the engine host is the request's answer, with no result.
    if (!NT_SUCCESS(sent.ownerStatus)) {
        Complete(irp, sent.ownerStatus);
        return;
    }
    // Only an answered and accepted request overwrites the start of the buffer, and the reply
    // length is 4 whatever the input: with 12 input and 16 output bytes the caller gets 4 bytes
    // back.
    std::memcpy(buffer, &result, sizeof(result));
    Complete(irp, STATUS_SUCCESS, sizeof(result));
}

void KzProxyDevice::RelayDeviceCommand(PIRP irp, std::uint32_t endpointClass) {
    // Starts at 0; only an answered relay sets it, through SendDeviceCommand's copy, to at most
    // the output length.
    irp->IoStatus.Information = 0;
    const KzProxySendResult sent =
        endpoints_.SendDeviceCommand(irp, endpointClass | KZPROXY_ENDPOINT_COMMAND);
    if (!NT_SUCCESS(sent.status)) {
        Complete(irp, sent.status);
        return;
    }
    // The owner's reply and its length are in the request already.
    Complete(irp, sent.ownerStatus, irp->IoStatus.Information);
}

void KzProxyDevice::RelayPoke(PIRP irp, std::uint32_t endpointClass) {
    // An empty message: it only wakes the engine host; its answer is dropped.
    const KzEngineMessage message{};
    std::uint32_t result = 0;
    const KzProxySendResult sent = endpoints_.SendEngine(&message, sizeof(message), &result,
                                                         endpointClass | KZPROXY_ENDPOINT_ENGINE);
    // Only whether the relay reached an owner and got an answer decides the status; the owner's
    // own status and result are not used.
    Complete(irp, sent.status);
}

NTSTATUS KzProxyDevice::RegisterEndpoint(PIRP irp, ULONG_PTR* information) {
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    std::uint32_t id = 0;
    // The first u32 of the buffer is the endpoint id; Create replaces any endpoint already
    // registered under it.
    std::memcpy(&id, buffer, sizeof(id));
    KzProxyEndpoint* endpoint = endpoints_.Create(id);
    if (endpoint == nullptr) {
        // Create yields null only when its block cannot be allocated.
        return STATUS_UNSUCCESSFUL;
    }
    // The endpoint's address goes back in the same buffer, 4 or 8 bytes by pointer width; a later
    // unregister can pass it to remove only this endpoint.
    std::memcpy(buffer, &endpoint, sizeof(endpoint));
    *information = sizeof(endpoint);
    Notify(id, true);
    return STATUS_SUCCESS;
}

NTSTATUS KzProxyDevice::UnregisterEndpoint(PIRP irp) {
    const auto* buffer = static_cast<const std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG length =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
    KzProxyUnregisterRequest request{};
    // A request of exactly the full size also supplies the expected endpoint; any other length
    // copies only the id and leaves endpoint 0, so Remove takes whichever endpoint holds that id.
    std::memcpy(&request, buffer, length == sizeof(request) ? sizeof(request) : sizeof(request.id));
    const auto* expected =
        reinterpret_cast<const KzProxyEndpoint*>(static_cast<std::uintptr_t>(request.endpoint));
    const bool found = endpoints_.Remove(request.id, expected);
    Notify(request.id, false);
    return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void KzProxyDevice::Notify(std::uint32_t id, bool arrival) {
    // Only the class-1 command endpoint's arrival and removal are reported.
    if (id != kNotifiedEndpoint) {
        return;
    }
    KIRQL irql;
    // The lock keeps ClearNotifyEvents from dropping the event's reference while it is being set.
    KeAcquireSpinLock(&notifyLock_, &irql);
    PKEVENT event = arrival ? arrivalEvent_ : removalEvent_;
    if (event != nullptr) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
    KeReleaseSpinLock(&notifyLock_, irql);
}

NTSTATUS KzProxyDevice::SetNotifyEvents(PIRP irp) {
    // Events held before are released first, so a call that fails early leaves none held.
    ClearNotifyEvents();
    const auto* buffer = static_cast<const std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    const HANDLE arrivalHandle = HandleAt(buffer, 12);
    const HANDLE removalHandle = HandleAt(buffer, 4);
    // A null arrival handle ends the call with nothing held.
    if (arrivalHandle == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID arrival = nullptr;
    PVOID removal = nullptr;
    // Each handle is checked in the requestor's mode, so a program's handle must name an event in
    // its own handle table with SYNCHRONIZE access.
    const NTSTATUS arrivalStatus = ObReferenceObjectByHandle(
        arrivalHandle, SYNCHRONIZE, *ExEventObjectType, irp->RequestorMode, &arrival, nullptr);
    const NTSTATUS removalStatus = ObReferenceObjectByHandle(
        removalHandle, SYNCHRONIZE, *ExEventObjectType, irp->RequestorMode, &removal, nullptr);
    KIRQL irql;
    KeAcquireSpinLock(&notifyLock_, &irql);
    // Each event is kept only if its reference was taken; the call's status is the removal
    // event's.
    arrivalEvent_ = NT_SUCCESS(arrivalStatus) ? static_cast<PKEVENT>(arrival) : nullptr;
    removalEvent_ = NT_SUCCESS(removalStatus) ? static_cast<PKEVENT>(removal) : nullptr;
    KeReleaseSpinLock(&notifyLock_, irql);
    return removalStatus;
}

void KzProxyDevice::ClearNotifyEvents() {
    KIRQL irql;
    KeAcquireSpinLock(&notifyLock_, &irql);
    // The events are taken out under the lock and dereferenced after its release, so Notify never
    // sets an event whose reference is gone.
    PKEVENT arrival = arrivalEvent_;
    PKEVENT removal = removalEvent_;
    arrivalEvent_ = nullptr;
    removalEvent_ = nullptr;
    KeReleaseSpinLock(&notifyLock_, irql);
    if (arrival != nullptr) {
        ObDereferenceObject(arrival);
    }
    if (removal != nullptr) {
        ObDereferenceObject(removal);
    }
}
