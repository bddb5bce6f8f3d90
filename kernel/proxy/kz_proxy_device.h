// KzProxyDevice: one device of the proxy driver, living in its device
// object's extension. It answers the device's requests: the per-handle
// context at create and close, the device-control requests (endpoint
// registration by the audio driver, relays from programs, version, notify
// events, class selection), Plug and Play and power.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/proxy/kz_proxy_endpoint_list.h"
#include "kernel/proxy/kz_proxy_irp_queue.h"
#include "kernel/proxy/kz_proxy_request.h"
#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kit/pnp_device_base.h"
#include "platform/ntstatus.h"

// The per-handle context hung on the file object: the endpoint class of the handle.
struct KzProxyFileContext {
    std::uint32_t endpointClass;
};

class KzProxyDevice : public PnpDeviceBase {
  public:
    KzProxyDevice(PDEVICE_OBJECT device, ULONG unit);
    ~KzProxyDevice() override;  // Shutdown

    // The device's end at its removal: drops every endpoint, forgets the
    // notify events and detaches from the lower device. Its name and link go
    // with it (the driver deletes them), but a handle still open on it is
    // answered as a device without endpoints: every relay with
    // STATUS_OBJECT_NAME_NOT_FOUND, the requests that need no endpoint as
    // always. A registration or notify events, which would be held on a
    // device that nothing frees any more, answer STATUS_NO_SUCH_DEVICE.
    void Shutdown();

    // Attaches to the physical device object's stack.
    NTSTATUS Attach(PDEVICE_OBJECT physicalDevice);

    NTSTATUS Create(PIRP irp);
    NTSTATUS Close(PIRP irp);
    NTSTATUS Cleanup(PIRP irp);
    NTSTATUS DeviceControl(PIRP irp);
    NTSTATUS SystemControl(PIRP irp);
    // Plug and Play removal drops every endpoint (DropEndpoints).
    NTSTATUS OnDeviceGone(PIRP irp) override;

    ULONG Unit() const { return unit_; }
    bool IsGone() const { return gone_.load(); }
    PDEVICE_OBJECT Device() const { return device_; }
    KzProxyEndpointList& Endpoints() { return endpoints_; }

  private:
    // Closes the queue (what it holds and what comes answers STATUS_OBJECT_NAME_NOT_FOUND),
    // drops every endpoint and waits for the relay in progress to end.
    void DropEndpoints();
    static void StartIoEntry(PIRP irp, void* context);
    void StartIo(PIRP irp);
    void RelayEngineRequest(PIRP irp, std::uint32_t endpointClass);
    void RelayDeviceCommand(PIRP irp, std::uint32_t endpointClass);
    void RelayPoke(PIRP irp, std::uint32_t endpointClass);
    NTSTATUS RegisterEndpoint(PIRP irp, ULONG_PTR* information);
    NTSTATUS UnregisterEndpoint(PIRP irp);
    NTSTATUS SetNotifyEvents(PIRP irp);
    void ClearNotifyEvents();
    // Sets the held event (arrival or removal) when the id is the class-1 command endpoint.
    void Notify(std::uint32_t id, bool arrival);
    static std::uint32_t ClassOf(PIRP irp);

    ULONG unit_;
    PDEVICE_OBJECT device_;
    std::atomic<bool> gone_{false};
    KzProxyIrpQueue queue_;
    KzProxyEndpointList endpoints_;
    KSPIN_LOCK notifyLock_{};
    PKEVENT removalEvent_ = nullptr;
    PKEVENT arrivalEvent_ = nullptr;
};
