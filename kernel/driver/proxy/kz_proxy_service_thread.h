// KzProxyServiceThread: the system thread that serves the device proxy's
// command endpoint. It waits on the link's wait objects, and for each
// relayed request runs the legacy request it carries through the command
// interface, one request at a time, then signals the endpoint's reply event.
// Told to stop, it detaches the link and ends.
//
// A relayed request carries the address of the proxy's own IRP. The proxy
// waits a bounded time for the answer and then completes that IRP, so the
// command runs on a private copy of the request; the reply is copied into the
// proxy's IRP only while the proxy still waits for it, else it is dropped.
#pragma once

#include <atomic>

#include "kernel/driver/proxy/kz_proxy_link.h"
#include "kernel/driver/usb/ports/command_port.h"
#include "platform/kernel/event.h"
#include "platform/kit/system_thread.h"

// The thread has this long to report that it runs.
inline constexpr ULONG KZ_PROXY_START_WAIT_MS = 700;
inline constexpr ULONG KZ_PROXY_STOP_WAIT_MS = 100;
// A relayed request answered later than this is dropped: the proxy gives up
// after KZPROXY_REPLY_WAIT_MS and completes its request, so the reply must
// not be written into it. The margin covers the thread's wake-up.
inline constexpr ULONG KZ_PROXY_REPLY_DEADLINE_MS = 4500;

class KzProxyServiceThread {
  public:
    KzProxyServiceThread();
    KzProxyServiceThread(const KzProxyServiceThread&) = delete;
    KzProxyServiceThread& operator=(const KzProxyServiceThread&) = delete;

    // Serves `link` (attached by the caller) with `command`: adds the stop
    // request to the link's wait objects, starts the thread and waits up to
    // KZ_PROXY_START_WAIT_MS for it to run. On failure the link is detached.
    NTSTATUS Start(KzProxyLink* link, KzCommandPort* command);
    // Asks the thread to stop and waits for it to end (it detaches the link).
    void Stop();
    bool IsStarted() const { return thread_.IsStarted(); }

  private:
    static void Entry(PVOID context);
    void Run();
    void ServeRequest(KzProxyEndpoint* endpoint, LONGLONG wokeAt);
    NTSTATUS ExecuteRelayedCommand(PIRP proxyIrp, LONGLONG wokeAt, bool* late);

    KzProxyLink* link_ = nullptr;
    KzCommandPort* command_ = nullptr;
    SystemThread thread_;
    KEVENT stopRequest_;
    KEVENT started_;
    KEVENT ended_;
    std::atomic<bool> running_{false};
};
