#include "kernel/driver/proxy/kz_proxy_link.h"

#include <atomic>
#include <cstring>

#include "platform/kit/lower_device_ref.h"
#include "platform/kit/unit_name.h"

namespace {

// The reference count is shared with the proxy; each change is one atomic step.
std::atomic_ref<std::int32_t> ReferenceCount(KzProxyEndpoint* endpoint) {
    return std::atomic_ref<std::int32_t>(endpoint->referenceCount);
}

}  // namespace

NTSTATUS KzProxyLink::OpenProxy(LowerDeviceRef& proxy) {
    UNICODE_STRING name{};
    NTSTATUS status = MakeUnitName(KZPROXY_DEVICE_BASE_NAME, KZPROXY_DEVICE_UNIT, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = proxy.Open(&name, FILE_ALL_ACCESS);
    FreeUnitName(&name);
    return status;
}

NTSTATUS KzProxyLink::CallProxy(LowerDeviceRef& proxy, ULONG code, void* buffer, ULONG inputLength,
                                ULONG outputLength, ULONG_PTR* information) {
    *information = 0;
    PIRP irp = IoAllocateIrp(proxy.StackSize(), FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->MinorFunction = 0;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp->AssociatedIrp.SystemBuffer = buffer;
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    const NTSTATUS status = proxy.CallSynchronous(irp);
    *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return status;
}

bool KzProxyLink::AddWaitObject(PKEVENT event) {
    if (event == nullptr || waitObjectCount_ >= KZ_PROXY_MAX_WAIT_OBJECTS) {
        return false;
    }
    waitObjects_[waitObjectCount_++] = event;
    return true;
}

void KzProxyLink::GiveBackReference() {
    if (endpoint_ != nullptr && holdsReference_) {
        ReferenceCount(endpoint_).fetch_sub(1);
    }
    holdsReference_ = false;
}

bool KzProxyLink::Attach() {
    LowerDeviceRef proxy;
    if (!NT_SUCCESS(OpenProxy(proxy))) {
        return endpoint_ != nullptr;
    }
    // The request's system buffer: the id in the low 4 bytes on the way in,
    // the endpoint's address on the way out.
    std::uint64_t exchange = endpointId;
    ULONG_PTR information = 0;
    const NTSTATUS status = CallProxy(proxy, IOCTL_KZPROXY_REGISTER_ENDPOINT, &exchange,
                                      sizeof(std::uint32_t), sizeof(std::uint64_t), &information);
    proxy.Close();

    // Only a proxy of this driver's pointer width is understood.
    KzProxyEndpoint* endpoint = nullptr;
    if (NT_SUCCESS(status) && information == sizeof(std::uint64_t)) {
        endpoint = reinterpret_cast<KzProxyEndpoint*>(static_cast<std::uintptr_t>(exchange));
    }
    if (endpoint == nullptr) {
        return endpoint_ != nullptr;
    }
    if (endpoint->transfer == nullptr || endpoint->requestEvent == nullptr ||
        endpoint->replyEvent == nullptr) {
        return endpoint_ != nullptr;
    }
    // Registering the same id again replaced the previous endpoint: give its
    // reference back before holding the new one.
    GiveBackReference();
    endpoint_ = endpoint;
    ReferenceCount(endpoint_).fetch_add(1);
    holdsReference_ = true;
    AddWaitObject(endpoint_->requestEvent);
    return true;
}

bool KzProxyLink::Detach() {
    if (endpoint_ == nullptr) {
        return true;
    }
    LowerDeviceRef proxy;
    const NTSTATUS opened = OpenProxy(proxy);
    // The reference goes back whether or not the proxy can be reached, and
    // only once however often Detach is retried.
    GiveBackReference();
    if (!NT_SUCCESS(opened)) {
        return false;
    }
    // Naming the endpoint as well as its id: when the proxy dropped ours and
    // another took the id since, that one stays registered.
    KzProxyUnregisterRequest request{};
    request.id = endpointId;
    request.endpoint = reinterpret_cast<std::uintptr_t>(endpoint_);
    ULONG_PTR information = 0;
    // The record is the proxy's in every outcome: it frees it once no
    // reference is left, whether or not this request found it.
    CallProxy(proxy, IOCTL_KZPROXY_UNREGISTER_ENDPOINT, &request, sizeof(request), 0, &information);
    proxy.Close();
    // The proxy may free the endpoint and its events from now on: nothing
    // may wait on them any more.
    endpoint_ = nullptr;
    waitObjectCount_ = 0;
    return true;
}
