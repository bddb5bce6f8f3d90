// KzProxyEndpointList: the endpoints that kernel clients (the audio driver)
// registered on one proxy device, and the send-and-wait relay to them.
//
// Each endpoint is one non-paged block: the record shared with its owner
// (KzProxyEndpoint) first, then the events and the transfer record it points
// at, then what only the proxy uses. The record's reference count is shared
// with the owner: the list holds one, the owner one while attached, and a
// relay one while it waits on the endpoint. Only the proxy frees a block:
// a block whose count has reached 0 after it left the list is freed at the
// next sweep (every unregister, relay and removal sweeps), and whatever is
// left at the driver's unload goes then.
//
// A relay never hands the owner memory that dies with the caller's request:
// the input, the result slot and, for device commands, a private copy of the
// request (an IRP of the proxy's own with its own system buffer) live in a
// relay record. An answer in time is copied back into the caller's request;
// after a time-out the relay record stays with the endpoint until the owner
// has answered a later request or the endpoint is freed, so a late owner only
// ever writes into the proxy's own copy.
#pragma once

#include <cstdint>

#include "platform/io/irp.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ntstatus.h"
#include "shared/kz_proxy_protocol.h"

struct KzProxyRelay;

struct KzProxyEndpointBlock {
    KzProxyEndpoint record;  // first: its address is the endpoint's address
    KEVENT requestEvent;     // synchronization events, not signalled at first
    KEVENT replyEvent;
    KEVENT goneEvent;  // notification: set when the endpoint leaves the list
    KzProxyTransfer transfer;
    KzProxyEndpointBlock* next;  // in the list, then on the retired list once out of it
    KzProxyRelay* staleRelays;   // relays given up on, still the owner's to touch
};

// One relay's memory (see the top of this file).
struct KzProxyRelay {
    KzProxyRelay* next;
    PIRP privateIrp;           // device commands: the owner's view of the request
    std::uint64_t irpSlot;     // device commands: the input, the private IRP's address
    std::uint32_t result;      // engine requests: the owner's u32 answer
    std::uint32_t dataLength;  // bytes of data below
    std::uint8_t data[1];      // engine input, or the private IRP's system buffer
};

// How a relay ended.
struct KzProxySendResult {
    NTSTATUS status = STATUS_UNSUCCESSFUL;       // the relay's own status
    NTSTATUS ownerStatus = STATUS_UNSUCCESSFUL;  // the transfer status the owner wrote
};

class KzProxyEndpointList {
  public:
    KzProxyEndpointList();
    ~KzProxyEndpointList();  // Reset
    KzProxyEndpointList(const KzProxyEndpointList&) = delete;
    KzProxyEndpointList& operator=(const KzProxyEndpointList&) = delete;

    // Replaces any endpoint of the same id by a new one; null without memory.
    KzProxyEndpoint* Create(KzProxyEndpointId id);
    // Removes the endpoint of that id (only when it is `expected`, if given).
    bool Remove(KzProxyEndpointId id, const KzProxyEndpoint* expected = nullptr);
    void RemoveAll();
    void Reset() { RemoveAll(); }
    // The presence byte of the id's class; classes other than the three count as present.
    bool IsClassPresent(KzProxyEndpointId id);
    bool Contains(KzProxyEndpointId id);

    // Relays an engine request: `input` (inputLength bytes) is copied; on an
    // answer in time *result holds the owner's u32 answer.
    KzProxySendResult SendEngine(const void* input, std::uint32_t inputLength,
                                 std::uint32_t* result, KzProxyEndpointId id);
    // Relays a device command held in `irp` (a buffered device-control
    // request): on an answer in time the reply is copied into the request's
    // system buffer (never more than it holds) and its returned length set.
    KzProxySendResult SendDeviceCommand(PIRP irp, KzProxyEndpointId id);

    // Frees every retired endpoint whose count has reached 0.
    static void SweepRetired();
    // At the driver's unload: frees every retired endpoint.
    static void FreeAllRetired();
    // Endpoint blocks allocated and not yet freed (all devices).
    static std::uint32_t LiveBlocks();

  private:
    using AnswerCopy = void (*)(KzProxyRelay* relay, void* context);
    // Hands the relay to the endpoint and waits for the owner's answer, the
    // endpoint's removal or the time-out. On an answer in time `copy` runs
    // (while the endpoint is still referenced) and the relay is freed; else the
    // relay stays with the endpoint. The relay is the callee's in every case.
    KzProxySendResult SendAndWait(KzProxyRelay* relay, void* input, std::uint32_t inputLength,
                                  void* output, std::uint32_t outputLength, KzProxyEndpointId id,
                                  AnswerCopy copy, void* context);
    // Takes the block out, marks it removed and gives up the list's reference. Lock held.
    void UnlinkLocked(KzProxyEndpointBlock** link);
    void UpdatePresenceLocked(KzProxyEndpointId id);

    KSPIN_LOCK lock_{};
    KzProxyEndpointBlock* head_ = nullptr;
    bool classPresent_[3] = {};
};
