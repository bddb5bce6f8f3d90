// Clients of the device proxy for its tests and fuzz target: callers that send it requests as
// a program (user mode, 32- or 64-bit) or as a kernel client, and a stand-in endpoint owner that
// registers an endpoint and answers what the proxy relays to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/io/device_object.h"
#include "platform/io/process.h"
#include "platform/kernel/event.h"
#include "platform/kernel/machine_thread.h"
#include "platform/ntstatus.h"
#include "shared/kz_proxy_protocol.h"

// What a request came back with.
struct ProxyAnswer {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG_PTR information = 0;
};

// One open handle on the proxy's unit 0: a program's (in its process) or a kernel client's.
class ProxyCaller {
  public:
    // process null: a kernel client.
    explicit ProxyCaller(KzProcess* process);
    ~ProxyCaller();
    ProxyCaller(const ProxyCaller&) = delete;
    ProxyCaller& operator=(const ProxyCaller&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Sends a buffered device-control request: `buffer` carries the input
    // (its first inputLength bytes) and receives the output.
    ProxyAnswer Send(ULONG code, void* buffer, ULONG inputLength, ULONG outputLength);
    ProxyAnswer Send(ULONG code, std::vector<std::uint8_t>& buffer, ULONG inputLength) {
        return Send(code, buffer.data(), inputLength, static_cast<ULONG>(buffer.size()));
    }
    ProxyAnswer SelectClass(std::uint32_t endpointClass);
    // Kernel client: registers the id; *endpoint gets the answer.
    ProxyAnswer Register(std::uint32_t id, KzProxyEndpoint** endpoint, ULONG outputLength = 8);
    // Unregisters by id alone, or naming the endpoint too.
    ProxyAnswer Unregister(std::uint32_t id, const KzProxyEndpoint* endpoint = nullptr);

  private:
    KzProcess* process_;
    PFILE_OBJECT file_ = nullptr;
};

// A kernel client's endpoint and its service thread, as the audio driver
// keeps one: it registers, holds a reference while attached, answers each
// relayed request with `answer` and sets the reply event; Detach gives the
// reference back and unregisters naming the endpoint.
class TestEndpointOwner {
  public:
    using Answer = std::function<void(KzProxyTransfer& transfer)>;
    TestEndpointOwner(std::uint32_t id, Answer answer);
    ~TestEndpointOwner();  // Detach

    bool IsAttached() const { return endpoint_ != nullptr; }
    KzProxyEndpoint* Endpoint() const { return endpoint_; }
    void Detach();
    // While held the owner takes a request but answers only when released.
    void Hold() { held_ = true; }
    void Release();
    // Requests the owner has taken so far.
    int Taken() const { return taken_.load(); }

  private:
    void Serve();

    std::uint32_t id_;
    Answer answer_;
    KzProxyEndpoint* endpoint_ = nullptr;
    KEVENT stop_{};
    KEVENT release_{};
    std::atomic<bool> held_{false};
    std::atomic<int> taken_{0};
    KzMachineThread thread_;
};
