// A stand-in for the device proxy driver, for the proxy link's tests. Loaded
// into the simulated machine like any driver (FakeDeviceProxy::Entry), it
// makes the device "\DosDevices\PCI860" and answers the two endpoint
// requests with endpoint records laid out as the driver reads them. Tests
// relay requests to an endpoint as the proxy does for a user-mode caller:
// fill the transfer record, clear the reply event, set the request event,
// wait at most 5 s for the reply.
//
// The records are the proxy's: it frees an endpoint when its reference count
// reaches 0 on an unregister, and every endpoint left at its unload.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/kernel/event.h"
#include "platform/ntstatus.h"
#include "shared/kz_proxy_protocol.h"

// One endpoint as the proxy keeps it: the shared record first, then the
// objects the record points at.
struct FakeProxyEndpoint {
    KzProxyEndpoint record{};
    KEVENT requestEvent{};  // synchronization event
    KEVENT replyEvent{};    // notification event, cleared before each relay
    KzProxyTransfer transfer{};
    std::uint32_t id = 0;
};

struct FakeProxyRequest {
    ULONG code;
    std::uint32_t id;
    NTSTATUS status;
};

class FakeDeviceProxy {
  public:
    static constexpr const char16_t* kService = u"kzdp";

    // The proxy's driver entry (one proxy at a time).
    static NTSTATUS Entry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
    // Back to a proxy with no endpoints and default behaviour.
    static void Reset();

    // Behaviour.
    static inline ULONG answerWidth = 8;          // information length of a register answer
    static inline bool failRegister = false;      // register answers STATUS_UNSUCCESSFUL
    static inline bool failUnregister = false;    // unregister answers STATUS_UNSUCCESSFUL
    static inline bool omitReplyEvent = false;    // new endpoints lack their reply event
    static inline bool omitRequestEvent = false;  // ... their request event
    static inline bool omitTransfer = false;      // ... their transfer record

    // Hides the device name (the proxy cannot be opened) or shows it again.
    static void SetReachable(bool reachable);

    static const std::vector<FakeProxyRequest>& Requests();
    static void ClearRequests();
    // The live endpoint of an id, or null.
    static FakeProxyEndpoint* Find(std::uint32_t id);
    static std::size_t LiveEndpoints();
    // Endpoints the proxy has freed so far.
    static std::size_t FreedEndpoints();

    // Relays a request to the endpoint; STATUS_TIMEOUT when no reply came
    // within 5 s (the proxy then gives up), STATUS_NOT_FOUND without endpoint.
    static NTSTATUS Relay(std::uint32_t id, void* input, std::uint32_t inputLength, void* output,
                          std::uint32_t outputLength);
    // Relays a device command: the input is the address of the proxy's IRP.
    static NTSTATUS RelayDeviceCommand(std::uint32_t id, PIRP irp);
};
