// KzUsbDevice: the proxy service. The device attaches its proxy link under the
// command endpoint id of its model class and runs a KzProxyServiceThread on it.
#include "kernel/driver/usb/kz_usb_device.h"

NTSTATUS KzUsbDevice::StartProxyService() {
    if (proxyThread_.IsStarted()) {
        return STATUS_SUCCESS;
    }
    proxyLink_.endpointId = KzProxyEndpointClass(caps_.productId) | KZPROXY_ENDPOINT_COMMAND;
    proxyLink_.ClearWaitObjects();
    if (!proxyLink_.Attach()) {
        // No proxy: nothing will ever be relayed, so no thread is needed.
        return STATUS_UNSUCCESSFUL;
    }
    return proxyThread_.Start(&proxyLink_, command_);
}

void KzUsbDevice::StopProxyService() {
    proxyThread_.Stop();
}
