/*
 * Runs a device proxy driver inside the simulated machine: Entry creates the named device,
 * installs the dispatch routines and links the name, and DispatchControl answers register and
 * unregister requests against a global endpoint list under g_lock, logging every request. Register
 * hands back the 64-bit address of the new endpoint's shared record and replaces any endpoint with
 * the same id. Removing an endpoint drops the proxy's own reference; an endpoint still referenced
 * moves to g_removed, and Unload frees all live and removed ones, counting them in g_freed. Relay
 * drives a live endpoint as the proxy does for a caller: fill the transfer, clear the reply event,
 * set the request event, then wait.
 */
#include "kernel/driver/tests/support/fake_device_proxy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/io/irp.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/wait.h"

namespace {

constexpr const char16_t* kDeviceName = u"\\Device\\KzFakeProxy0";
constexpr const char16_t* kLinkName = u"\\DosDevices\\PCI860";

// g_lock guards the endpoint lists, the request log and g_freed; Requests() returns g_requests
// without taking it, and g_device and g_linked are touched outside it.
std::mutex g_lock;
std::vector<std::unique_ptr<FakeProxyEndpoint>> g_endpoints;
// Removed endpoints that an owner still references; the proxy frees them at unload.
std::vector<std::unique_ptr<FakeProxyEndpoint>> g_removed;
std::vector<FakeProxyRequest> g_requests;
std::size_t g_freed = 0;
PDEVICE_OBJECT g_device = nullptr;
bool g_linked = false;

// Creates the link only when it is not linked and deletes it only when it is. A failed
// IoCreateSymbolicLink leaves g_linked false, so a later Link(true) tries again.
void Link(bool on) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kLinkName);
    if (on && !g_linked) {
        UNICODE_STRING target;
        RtlInitUnicodeString(&target, kDeviceName);
        g_linked = NT_SUCCESS(IoCreateSymbolicLink(&link, &target));
    } else if (!on && g_linked) {
        IoDeleteSymbolicLink(&link);
        g_linked = false;
    }
}

// Marks the endpoint removed, unlinks it and drops the proxy's reference;
// frees it when no reference is left. Called with g_lock held.
void RemoveEndpointLocked(std::vector<std::unique_ptr<FakeProxyEndpoint>>::iterator it) {
    // The endpoint is moved out before erase, because erase invalidates `it` and would otherwise
    // destroy the endpoint.
    std::unique_ptr<FakeProxyEndpoint> endpoint = std::move(*it);
    g_endpoints.erase(it);
    // Register sets the count to 1 for the proxy. If an owner raised it to 2, it drops to 1 here
    // and the endpoint lives on in g_removed; at 0 the unique_ptr frees it on return.
    if (--endpoint->record.referenceCount == 0) {
        ++g_freed;
        return;  // freed here
    }
    g_removed.push_back(std::move(endpoint));  // still referenced by an owner: it lives on
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchOpenClose(PDEVICE_OBJECT, PIRP irp) {
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    std::uint32_t id = 0;
    // The id is the first 4 bytes of the input; shorter or absent input leaves it 0.
    if (buffer != nullptr && inputLength >= 4) {
        std::memcpy(&id, buffer, 4);
    }
    std::lock_guard guard(g_lock);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG_PTR information = 0;
    // The reply is the 8-byte record address, written over the start of the same system buffer the
    // id was read from, so 8 output bytes are required.
    if (code == IOCTL_KZPROXY_REGISTER_ENDPOINT && buffer != nullptr && inputLength >= 4 &&
        outputLength >= 8 && !FakeDeviceProxy::failRegister) {
        auto same = std::find_if(g_endpoints.begin(), g_endpoints.end(),
                                 [id](const auto& e) { return e->id == id; });
        // Registering an id again releases the earlier endpoint just as an unregister would.
        if (same != g_endpoints.end()) {
            RemoveEndpointLocked(same);
        }
        auto endpoint = std::make_unique<FakeProxyEndpoint>();
        endpoint->id = id;
        KeInitializeEvent(&endpoint->requestEvent, SynchronizationEvent, FALSE);
        KeInitializeEvent(&endpoint->replyEvent, NotificationEvent, FALSE);
        // The omit flags leave record pointers null so that tests can give the driver incomplete
        // records; the objects themselves still exist.
        endpoint->record.transfer = FakeDeviceProxy::omitTransfer ? nullptr : &endpoint->transfer;
        endpoint->record.requestEvent =
            FakeDeviceProxy::omitRequestEvent ? nullptr : &endpoint->requestEvent;
        endpoint->record.replyEvent =
            FakeDeviceProxy::omitReplyEvent ? nullptr : &endpoint->replyEvent;
        endpoint->record.referenceCount = 1;  // the proxy's own
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(&endpoint->record);
        std::memcpy(buffer, &address, sizeof(address));
        g_endpoints.push_back(std::move(endpoint));
        status = STATUS_SUCCESS;
        // The length reported is answerWidth, not the 8 bytes written, so a test can report a
        // short or long answer.
        information = FakeDeviceProxy::answerWidth;
    } else if (code == IOCTL_KZPROXY_UNREGISTER_ENDPOINT &&
               (inputLength == 4 || inputLength == sizeof(KzProxyUnregisterRequest))) {
        // The long form names the endpoint: only that one goes.
        KzProxyUnregisterRequest request{};
        // The 4-byte form copies only 4 bytes into the zeroed request; a zero request.endpoint
        // matches any endpoint of the id.
        std::memcpy(&request, buffer, inputLength);
        auto found = std::find_if(g_endpoints.begin(), g_endpoints.end(), [&](const auto& e) {
            return e->id == id &&
                   (request.endpoint == 0 ||
                    request.endpoint == reinterpret_cast<std::uintptr_t>(&e->record));
        });
        // With failUnregister set, or with no match, the endpoint stays and the status stays
        // STATUS_UNSUCCESSFUL.
        if (found != g_endpoints.end() && !FakeDeviceProxy::failUnregister) {
            RemoveEndpointLocked(found);
            status = STATUS_SUCCESS;
        }
    }
    // Every control request is logged with its code, its id and the answered status, whatever the
    // outcome.
    g_requests.push_back({code, id, status});
    return Complete(irp, status, information);
}

void Unload(PDRIVER_OBJECT) {
    Link(false);
    if (g_device != nullptr) {
        IoDeleteDevice(g_device);
        g_device = nullptr;
    }
    std::lock_guard guard(g_lock);
    // At unload every remaining endpoint counts as freed, whether or not an owner still references
    // it.
    g_freed += g_endpoints.size() + g_removed.size();
    g_endpoints.clear();
    g_removed.clear();
}

}  // namespace

NTSTATUS FakeDeviceProxy::Entry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kDeviceName);
    const NTSTATUS status =
        IoCreateDevice(driverObject, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Clearing DO_DEVICE_INITIALIZING lets the device be opened.
    g_device->Flags &= ~DO_DEVICE_INITIALIZING;
    driverObject->MajorFunction[IRP_MJ_CREATE] = &DispatchOpenClose;
    driverObject->MajorFunction[IRP_MJ_CLOSE] = &DispatchOpenClose;
    driverObject->MajorFunction[IRP_MJ_CLEANUP] = &DispatchOpenClose;
    driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchControl;
    driverObject->DriverUnload = &Unload;
    Link(true);
    return STATUS_SUCCESS;
}

void FakeDeviceProxy::Reset() {
    std::lock_guard guard(g_lock);
    answerWidth = 8;
    failRegister = false;
    failUnregister = false;
    omitReplyEvent = false;
    omitRequestEvent = false;
    omitTransfer = false;
    // Only the behaviour flags, the log and the freed count reset; registered endpoints remain.
    g_requests.clear();
    g_freed = 0;
}

void FakeDeviceProxy::SetReachable(bool reachable) {
    Link(reachable);
}

const std::vector<FakeProxyRequest>& FakeDeviceProxy::Requests() {
    return g_requests;
}

void FakeDeviceProxy::ClearRequests() {
    std::lock_guard guard(g_lock);
    g_requests.clear();
}

FakeProxyEndpoint* FakeDeviceProxy::Find(std::uint32_t id) {
    std::lock_guard guard(g_lock);
    for (const auto& endpoint : g_endpoints) {
        if (endpoint->id == id) {
            return endpoint.get();
        }
    }
    return nullptr;
}

std::size_t FakeDeviceProxy::LiveEndpoints() {
    std::lock_guard guard(g_lock);
    return g_endpoints.size();
}

std::size_t FakeDeviceProxy::FreedEndpoints() {
    std::lock_guard guard(g_lock);
    return g_freed;
}

NTSTATUS FakeDeviceProxy::Relay(std::uint32_t id, void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength) {
    // Find releases g_lock before returning, so the transfer fields below are written without it.
    FakeProxyEndpoint* endpoint = Find(id);
    if (endpoint == nullptr) {
        return STATUS_NOT_FOUND;
    }
    KzProxyTransfer& transfer = endpoint->transfer;
    transfer.input = input;
    transfer.inputLength = inputLength;
    transfer.output = output;
    transfer.outputLength = outputLength;
    transfer.status = 0;
    // The reply event is a notification event and stays set after a reply. Clearing it before
    // setting the request event means the wait can only see this relay's reply.
    KeClearEvent(&endpoint->replyEvent);
    KeSetEvent(&endpoint->requestEvent, IO_NO_INCREMENT, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = KzRelativeMs(KZPROXY_REPLY_WAIT_MS);
    // Answers the wait's status, STATUS_SUCCESS on a reply or STATUS_TIMEOUT after
    // KZPROXY_REPLY_WAIT_MS; transfer.status is left for the caller to read.
    return KeWaitForSingleObject(&endpoint->replyEvent, Executive, KernelMode, FALSE, &timeout);
}

NTSTATUS FakeDeviceProxy::RelayDeviceCommand(std::uint32_t id, PIRP irp) {
    // The input is the IRP's address held in this stack variable; Relay's wait keeps the variable
    // in scope until the reply or the timeout.
    std::uint64_t address = reinterpret_cast<std::uintptr_t>(irp);
    return Relay(id, &address, sizeof(address), nullptr, 0);
}
