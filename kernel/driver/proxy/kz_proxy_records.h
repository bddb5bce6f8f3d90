// The device proxy's side of the proxy link: its device name, its two
// endpoint requests and the records it shares with an endpoint's owner, laid
// out as a proxy of this driver's word size (64-bit) writes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/io/irp.h"
#include "platform/kernel/event.h"
#include "platform/kernel/nt_types.h"

// The proxy's first device, from kernel mode: the base name and unit 0.
inline constexpr const char16_t* KZPROXY_DEVICE_BASE_NAME = u"\\DosDevices\\PCI86";
inline constexpr ULONG KZPROXY_DEVICE_UNIT = 0;

// Device-control requests (FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, any access).
inline constexpr ULONG IOCTL_KZPROXY_REGISTER_ENDPOINT = 0x222038;
inline constexpr ULONG IOCTL_KZPROXY_UNREGISTER_ENDPOINT = 0x222048;

// Endpoint ids: class | port.
typedef std::uint32_t KzProxyEndpointId;
inline constexpr KzProxyEndpointId KZPROXY_ENDPOINT_ENGINE = 1;   // engine messages
inline constexpr KzProxyEndpointId KZPROXY_ENDPOINT_COMMAND = 2;  // legacy device commands
inline constexpr KzProxyEndpointId KZPROXY_CLASS_BRENLOW = 0x100000;
inline constexpr KzProxyEndpointId KZPROXY_CLASS_VELLOQ_ROAN = 0x200000;
inline constexpr KzProxyEndpointId KZPROXY_CLASS_VELLOQ_SORREL = 0x300000;

// The endpoint class of a product id (0 for every model without its own).
KzProxyEndpointId KzProxyEndpointClass(std::uint16_t productId);

// The proxy waits this long for an owner's reply to a relayed request.
inline constexpr ULONG KZPROXY_REPLY_WAIT_MS = 5000;

// One relayed request, filled by the proxy before it sets the request event.
struct KzProxyTransfer {
    void* input;                // 0
    std::uint32_t inputLength;  // 8
    std::uint32_t reserved0;
    void* output;                // 16
    std::uint32_t outputLength;  // 24 (engine requests: the owner writes the reply length)
    std::uint32_t status;        // 28, written by the owner
};
static_assert(offsetof(KzProxyTransfer, inputLength) == 8);
static_assert(offsetof(KzProxyTransfer, output) == 16);
static_assert(offsetof(KzProxyTransfer, outputLength) == 24);
static_assert(offsetof(KzProxyTransfer, status) == 28);

// The endpoint record. The proxy owns it; the owner of the endpoint reads the
// transfer pointer and the two event pointers and moves the reference count.
struct KzProxyEndpoint {
    KzProxyTransfer* transfer;  // 0x00
    std::uint8_t proxyArea0[8];
    PKEVENT requestEvent;  // 0x10: set by the proxy when it relays a request
    std::uint8_t proxyArea1[0x48 - 0x18];
    PKEVENT replyEvent;  // 0x48: set by the owner when it has answered
    std::uint8_t proxyArea2[0x90 - 0x50];
    std::uint32_t referenceCount;  // 0x90
    std::uint32_t proxyArea3;
};
static_assert(offsetof(KzProxyEndpoint, requestEvent) == 0x10);
static_assert(offsetof(KzProxyEndpoint, replyEvent) == 0x48);
static_assert(offsetof(KzProxyEndpoint, referenceCount) == 0x90);
