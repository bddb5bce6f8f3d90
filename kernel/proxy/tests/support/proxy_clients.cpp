#include "kernel/proxy/tests/support/proxy_clients.h"

#include <algorithm>
#include <cstring>

#include "platform/io/irp.h"
#include "platform/io/object_namespace.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/wait.h"

namespace {

constexpr const char16_t* kUnit0 = u"\\DosDevices\\PCI860";

}  // namespace

// Every step runs in the given process's scope. If the open fails, file_ stays null, so IsOpen
// reports false and Send answers STATUS_INVALID_HANDLE.
ProxyCaller::ProxyCaller(KzProcess* process) : process_(process) {
    KzProcessScope scope(process);
    if (process == nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, kUnit0);
        PDEVICE_OBJECT device = nullptr;
        if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file_, &device))) {
            file_ = nullptr;
        }
        return;
    }
    KzObjectNamespace* ns = KzNamespaceActive();
    PDEVICE_OBJECT device = ns != nullptr ? ns->ReferenceDevice(u"\\??\\PCI860") : nullptr;
    if (device != nullptr) {
        if (!NT_SUCCESS(KzIoOpenDevice(device, &file_))) {
            file_ = nullptr;
        }
        ObDereferenceObject(device);
    }
}

ProxyCaller::~ProxyCaller() {
    if (file_ != nullptr) {
        KzProcessScope scope(process_);
        ObDereferenceObject(file_);
    }
}

ProxyAnswer ProxyCaller::Send(ULONG code, void* buffer, ULONG inputLength, ULONG outputLength) {
    ProxyAnswer answer;
    if (file_ == nullptr) {
        answer.status = STATUS_INVALID_HANDLE;
        return answer;
    }
    KzProcessScope scope(process_);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // One buffer is both input and output, so a reply overwrites the request in place.
    PIRP irp = IoBuildDeviceIoControlRequest(code, file_->DeviceObject, buffer, inputLength, buffer,
                                             outputLength, FALSE, &done, &iosb);
    if (irp == nullptr) {
        answer.status = STATUS_INSUFFICIENT_RESOURCES;
        return answer;
    }
    // The mode is set after the request is built, so the proxy can tell programs from kernel
    // clients; only kernel clients may register endpoints.
    irp->RequestorMode = process_ != nullptr ? UserMode : KernelMode;
    // The file object identifies the sending handle, and each handle keeps its own class.
    IoGetNextIrpStackLocation(irp)->FileObject = file_;
    IoCallDriver(file_->DeviceObject, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    answer.status = iosb.Status;
    answer.information = iosb.Information;
    return answer;
}

ProxyAnswer ProxyCaller::SelectClass(std::uint32_t endpointClass) {
    return Send(IOCTL_KZPROXY_SELECT_CLASS, &endpointClass, 4, 0);
}

ProxyAnswer ProxyCaller::Register(std::uint32_t id, KzProxyEndpoint** endpoint,
                                  ULONG outputLength) {
    // The id is widened so the same 8 bytes can receive the endpoint address. Only 4 bytes go in
    // as input, and the output length is capped at 8. The endpoint is taken only from a success
    // that returns exactly 8 bytes; with an output length of 4 the result is null.
    std::uint64_t exchange = id;
    const ProxyAnswer answer =
        Send(IOCTL_KZPROXY_REGISTER_ENDPOINT, &exchange, 4, std::min<ULONG>(outputLength, 8));
    *endpoint = NT_SUCCESS(answer.status) && answer.information == 8
                    ? reinterpret_cast<KzProxyEndpoint*>(static_cast<std::uintptr_t>(exchange))
                    : nullptr;
    return answer;
}

ProxyAnswer ProxyCaller::Unregister(std::uint32_t id, const KzProxyEndpoint* endpoint) {
    KzProxyUnregisterRequest request{id, 0, reinterpret_cast<std::uintptr_t>(endpoint)};
    // Without an endpoint only the 4-byte id is sent, so the proxy matches by id alone.
    return Send(IOCTL_KZPROXY_UNREGISTER_ENDPOINT, &request,
                endpoint != nullptr ? sizeof(request) : 4, 0);
}

TestEndpointOwner::TestEndpointOwner(std::uint32_t id, Answer answer)
    : id_(id), answer_(std::move(answer)) {
    KeInitializeEvent(&stop_, NotificationEvent, FALSE);
    KeInitializeEvent(&release_, NotificationEvent, FALSE);
    ProxyCaller kernel(nullptr);
    kernel.Register(id, &endpoint_);
    if (endpoint_ == nullptr) {
        return;
    }
    // The extra reference keeps the endpoint alive while the thread uses it, even after the
    // endpoint is unregistered or replaced.
    std::atomic_ref<std::int32_t>(endpoint_->referenceCount).fetch_add(1);
    thread_ = KzMachineThread("endpoint owner", [this] { Serve(); });
}

TestEndpointOwner::~TestEndpointOwner() {
    Detach();
}

void TestEndpointOwner::Release() {
    held_ = false;
    KeSetEvent(&release_, IO_NO_INCREMENT, FALSE);
}

void TestEndpointOwner::Serve() {
    PVOID objects[2] = {endpoint_->requestEvent, &stop_};
    KWAIT_BLOCK blocks[2];
    for (;;) {
        const NTSTATUS woke = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode,
                                                       FALSE, nullptr, blocks);
        if (woke != STATUS_WAIT_0) {
            return;
        }
        // The count rises before any hold, so a test can see that a request arrived while its
        // answer is still withheld.
        ++taken_;
        if (held_) {
            PVOID released[2] = {&release_, &stop_};
            if (KeWaitForMultipleObjects(2, released, WaitAny, Executive, KernelMode, FALSE,
                                         nullptr, blocks) != STATUS_WAIT_0) {
                return;
            }
            // release_ is a notification event and stays signalled until cleared. Clearing it
            // makes the next held request wait again.
            KeClearEvent(&release_);
        }
        answer_(*endpoint_->transfer);
        KeSetEvent(endpoint_->replyEvent, IO_NO_INCREMENT, FALSE);
    }
}

void TestEndpointOwner::Detach() {
    if (endpoint_ == nullptr) {
        return;
    }
    // The thread is joined before the reference is given back, so it never touches a freed
    // endpoint. Naming the endpoint in the unregister leaves a newer one with the same id in
    // place.
    KeSetEvent(&stop_, IO_NO_INCREMENT, FALSE);
    thread_.Join();
    KzProxyEndpoint* endpoint = endpoint_;
    endpoint_ = nullptr;
    std::atomic_ref<std::int32_t>(endpoint->referenceCount).fetch_sub(1);
    ProxyCaller kernel(nullptr);
    kernel.Unregister(id_, endpoint);
}
