// The device proxy's protocol: its device names, its device-control requests,
// the endpoint ids and the records it shares with an endpoint's owner (the
// audio driver). The records carry native pointers, so the proxy is built for
// the word size of the audio driver it serves; both layouts are given, the
// native one under the plain names (this package's drivers are 64-bit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/io/device_object.h"
#include "platform/io/irp.h"
#include "platform/kernel/event.h"
#include "shared/kz_device_ids.h"

// The proxy's devices: "BwComDriverDevice" and the link "PCI86", each followed by the unit
// number. The audio driver opens unit 0 from kernel mode; user mode opens "\\.\PCI860".
inline constexpr const char16_t* KZPROXY_DEVICE_BASE_NAME = u"\\DosDevices\\PCI86";
inline constexpr ULONG KZPROXY_DEVICE_UNIT = 0;

// Device-control requests: FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS, functions
// 0x800 upward.
constexpr ULONG KzProxyIoctl(ULONG function) {
    return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
inline constexpr ULONG IOCTL_KZPROXY_POKE_ENGINE = 0x222000;
inline constexpr ULONG IOCTL_KZPROXY_NOP = 0x222004;
inline constexpr ULONG IOCTL_KZPROXY_ENGINE_REQUEST = 0x22200C;
inline constexpr ULONG IOCTL_KZPROXY_DEVICE_COMMAND = 0x222010;
inline constexpr ULONG IOCTL_KZPROXY_GET_VERSION = 0x222020;
inline constexpr ULONG IOCTL_KZPROXY_REGISTER_ENDPOINT = 0x222038;
inline constexpr ULONG IOCTL_KZPROXY_NOP2 = 0x22203C;
inline constexpr ULONG IOCTL_KZPROXY_SET_NOTIFY_EVENTS = 0x222040;
inline constexpr ULONG IOCTL_KZPROXY_CLEAR_NOTIFY_EVENTS = 0x222044;
inline constexpr ULONG IOCTL_KZPROXY_UNREGISTER_ENDPOINT = 0x222048;
inline constexpr ULONG IOCTL_KZPROXY_SELECT_CLASS = 0x22204C;
static_assert(IOCTL_KZPROXY_POKE_ENGINE == KzProxyIoctl(0x800));
static_assert(IOCTL_KZPROXY_DEVICE_COMMAND == KzProxyIoctl(0x804));
static_assert(IOCTL_KZPROXY_REGISTER_ENDPOINT == KzProxyIoctl(0x80E));
static_assert(IOCTL_KZPROXY_SELECT_CLASS == KzProxyIoctl(0x813));

// IOCTL_KZPROXY_UNREGISTER_ENDPOINT takes the u32 id alone (whatever endpoint has that id
// goes) or this record, which names the endpoint too: only that endpoint goes, never a newer
// one that took its id since. The audio driver sends this form.
struct KzProxyUnregisterRequest {
    std::uint32_t id;
    std::uint32_t reserved;
    std::uint64_t endpoint;  // the address the register request answered
};
static_assert(sizeof(KzProxyUnregisterRequest) == 16);

// The proxy waits this long for an owner's reply to a relayed request.
inline constexpr ULONG KZPROXY_REPLY_WAIT_MS = 5000;

// Endpoint ids: class | port.
typedef std::uint32_t KzProxyEndpointId;
inline constexpr KzProxyEndpointId KZPROXY_ENDPOINT_ENGINE = 1;   // engine messages
inline constexpr KzProxyEndpointId KZPROXY_ENDPOINT_COMMAND = 2;  // legacy device commands
inline constexpr KzProxyEndpointId KZPROXY_CLASS_MASK = 0xFFF00000;
inline constexpr KzProxyEndpointId KZPROXY_CLASS_1 = 0x100000;  // the Brenlow
inline constexpr KzProxyEndpointId KZPROXY_CLASS_2 = 0x200000;  // the Velloq Roan
inline constexpr KzProxyEndpointId KZPROXY_CLASS_3 = 0x300000;  // the Velloq Sorrel

// The endpoint class of a product id (0 for every model without its own).
constexpr KzProxyEndpointId KzProxyEndpointClass(std::uint16_t productId) {
    switch (productId) {
        case KZ_PID_BRENLOW:
            return KZPROXY_CLASS_1;
        case KZ_PID_VELLOQ_ROAN:
            return KZPROXY_CLASS_2;
        case KZ_PID_VELLOQ_SORREL:
            return KZPROXY_CLASS_3;
        default:
            return 0;
    }
}

// --- the records, as the native (64-bit) proxy and driver share them ----------------------

// One relayed request, filled by the proxy before it sets the request event.
struct KzProxyTransfer {
    void* input;                // 0
    std::uint32_t inputLength;  // 8
    std::uint32_t reserved0;
    void* output;                // 16
    std::uint32_t outputLength;  // 24 (engine requests: the owner writes the reply length)
    std::uint32_t status;        // 28, written by the owner, not read by the proxy
};
static_assert(offsetof(KzProxyTransfer, inputLength) == 8);
static_assert(offsetof(KzProxyTransfer, output) == 16);
static_assert(offsetof(KzProxyTransfer, outputLength) == 24);
static_assert(offsetof(KzProxyTransfer, status) == 28);
static_assert(sizeof(KzProxyTransfer) == 32);

// The endpoint record. The proxy owns it; the endpoint's owner reads the transfer pointer and
// the two kernel event pointers and moves the reference count. Each event object is the class
// kit's event: its head, the pointer to its kernel event, then the event itself.
struct KzProxyEndpoint {
    KzProxyTransfer* transfer;  // 0x00
    std::uint8_t requestEventHead[8];
    PKEVENT requestEvent;  // 0x10: set by the proxy when it relays a request
    std::uint8_t requestEventBody[0x40 - 0x18];
    std::uint8_t replyEventHead[8];
    PKEVENT replyEvent;  // 0x48: set by the owner when it has answered
    std::uint8_t replyEventBody[0x78 - 0x50];
    std::uint32_t id;             // 0x78
    std::uint8_t closed;          // 0x7C: checked by the proxy after each wait
    std::uint8_t removed;         // 0x7D: set by the proxy when it drops the endpoint
    void* deleteCallback;         // 0x80: removes the endpoint from its owner list by id
    void* ownerList;              // 0x88
    std::int32_t referenceCount;  // 0x90
    std::uint32_t reserved;
};
static_assert(offsetof(KzProxyEndpoint, requestEvent) == 0x10);
static_assert(offsetof(KzProxyEndpoint, replyEvent) == 0x48);
static_assert(offsetof(KzProxyEndpoint, id) == 120);
static_assert(offsetof(KzProxyEndpoint, closed) == 124);
static_assert(offsetof(KzProxyEndpoint, removed) == 125);
static_assert(offsetof(KzProxyEndpoint, deleteCallback) == 128);
static_assert(offsetof(KzProxyEndpoint, ownerList) == 136);
static_assert(offsetof(KzProxyEndpoint, referenceCount) == 0x90);
static_assert(sizeof(KzProxyEndpoint) == 152);

// --- the same records as a 32-bit proxy lays them out ---------------------------------------

struct KzProxyTransfer32 {
    std::uint32_t input;
    std::uint32_t inputLength;
    std::uint32_t output;
    std::uint32_t outputLength;
    std::uint32_t status;
};
static_assert(offsetof(KzProxyTransfer32, inputLength) == 4);
static_assert(offsetof(KzProxyTransfer32, output) == 8);
static_assert(offsetof(KzProxyTransfer32, outputLength) == 12);
static_assert(offsetof(KzProxyTransfer32, status) == 16);
static_assert(sizeof(KzProxyTransfer32) == 20);

struct KzProxyEndpoint32 {
    std::uint32_t transfer;  // 0
    std::uint8_t requestEventHead[4];
    std::uint32_t requestEvent;  // 8
    std::uint8_t requestEventBody[36 - 12];
    std::uint8_t replyEventHead[4];
    std::uint32_t replyEvent;  // 40
    std::uint8_t replyEventBody[68 - 44];
    std::uint32_t id;  // 68
    std::uint8_t closed;
    std::uint8_t removed;
    std::uint8_t reserved[2];
    std::uint32_t deleteCallback;  // 76
    std::uint32_t ownerList;       // 80
    std::int32_t referenceCount;   // 84
};
static_assert(offsetof(KzProxyEndpoint32, requestEvent) == 8);
static_assert(offsetof(KzProxyEndpoint32, replyEvent) == 40);
static_assert(offsetof(KzProxyEndpoint32, id) == 68);
static_assert(offsetof(KzProxyEndpoint32, closed) == 72);
static_assert(offsetof(KzProxyEndpoint32, removed) == 73);
static_assert(offsetof(KzProxyEndpoint32, deleteCallback) == 76);
static_assert(offsetof(KzProxyEndpoint32, ownerList) == 80);
static_assert(offsetof(KzProxyEndpoint32, referenceCount) == 84);
static_assert(sizeof(KzProxyEndpoint32) == 88);
