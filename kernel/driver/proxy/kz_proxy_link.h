// KzProxyLink: the driver's connection to the device proxy, through which
// user-mode control programs reach the driver. Attach registers an endpoint
// id with the proxy and keeps the endpoint record the proxy creates for it;
// Detach unregisters it. The owner's service thread waits on the wait
// objects (the endpoints' request events plus whatever the owner adds) and
// answers through the endpoint's transfer record.
//
// A missing proxy is normal: Attach then answers false and the owner runs
// without the link.
//
// The endpoint record is the proxy's: the link moves its reference count by
// exactly one per successful attach and never frees it.
#pragma once

#include <cstdint>

#include "platform/kernel/event.h"
#include "platform/ntstatus.h"
#include "shared/kz_proxy_protocol.h"

inline constexpr std::uint32_t KZ_PROXY_MAX_WAIT_OBJECTS = 4;

class KzProxyLink {
  public:
    KzProxyLink() = default;
    ~KzProxyLink() = default;
    KzProxyLink(const KzProxyLink&) = delete;
    KzProxyLink& operator=(const KzProxyLink&) = delete;

    // Registers endpointId with the proxy and keeps the endpoint; true when an
    // endpoint is held. A link already attached first gives its reference on
    // the previous endpoint back (the proxy replaces an endpoint of the same id).
    bool Attach();
    // Unregisters the endpoint. True without an endpoint (nothing sent, no
    // count changed) and once it is forgotten (the wait objects are cleared
    // with it: the proxy may free the endpoint's events); false when the proxy
    // cannot be opened (the endpoint is kept, its reference given back).
    bool Detach();

    // Appends an owner's event to the wait objects (false when 4 are held).
    bool AddWaitObject(PKEVENT event);
    void ClearWaitObjects() { waitObjectCount_ = 0; }
    std::uint32_t WaitObjectCount() const { return waitObjectCount_; }
    PKEVENT* WaitObjects() { return waitObjects_; }

    KzProxyEndpoint* Endpoint() const { return endpoint_; }
    bool IsAttached() const { return endpoint_ != nullptr; }
    KzProxyEndpointId endpointId = 0;

  private:
    // Sends one device-control request to the proxy on an IRP of our own.
    // `output` may be null; *information gets the returned length.
    static NTSTATUS CallProxy(class LowerDeviceRef& proxy, ULONG code, void* buffer,
                              ULONG inputLength, ULONG outputLength, ULONG_PTR* information);
    // Opens the proxy's device by its unit name.
    static NTSTATUS OpenProxy(class LowerDeviceRef& proxy);
    // Drops the endpoint's reference that this link holds (once).
    void GiveBackReference();

    KzProxyEndpoint* endpoint_ = nullptr;
    bool holdsReference_ = false;  // this link's +1 on endpoint_->referenceCount
    PKEVENT waitObjects_[KZ_PROXY_MAX_WAIT_OBJECTS] = {};
    std::uint32_t waitObjectCount_ = 0;
};
