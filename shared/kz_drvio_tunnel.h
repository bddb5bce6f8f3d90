// The legacy-request tunnel, KSPROPSETID_KzDrvIO (kz_property_sets.h): user
// mode sends legacy requests (kz_legacy_request.h) and engine messages
// (kz_engine_message.h) to the driver as property requests on its filter. The
// records are the same for 32- and 64-bit callers; only the engine-message
// property reads its payload by the caller's word size (the packed 8-byte
// forms from 32-bit callers, the 16-byte forms from 64-bit callers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ks/ks.h"

// Property ids; each stands for the device proxy's IOCTL of the same job. Only the command and
// the engine message are served on the tunnel: the driver refuses the others.
inline constexpr ULONG KSPROPERTY_KZDRVIO_COMMAND = 0;
inline constexpr ULONG KSPROPERTY_KZDRVIO_GET_VERSION = 1;
inline constexpr ULONG KSPROPERTY_KZDRVIO_SET_NOTIFY_EVENTS = 2;
inline constexpr ULONG KSPROPERTY_KZDRVIO_CLEAR_NOTIFY_EVENTS = 3;
inline constexpr ULONG KSPROPERTY_KZDRVIO_ENGINE_MESSAGE = 4;

inline constexpr std::uint32_t KZ_DRVIO_PAYLOAD_BYTES = 512;

// The request (the property's input buffer): the KSPROPERTY, a 512-byte payload area, the reply
// length the command writes back, the payload length; a longer payload follows as the large
// payload (payload length above 512).
struct KzDrvIoRequest {
    KSPROPERTY Property;
    std::uint8_t payload[KZ_DRVIO_PAYLOAD_BYTES];
    std::uint32_t replyLength;
    std::uint32_t payloadLength;
    // std::uint8_t largePayload[]: from here when payloadLength > 512.
};
static_assert(offsetof(KzDrvIoRequest, payload) == 24);
static_assert(offsetof(KzDrvIoRequest, replyLength) == 536);
static_assert(offsetof(KzDrvIoRequest, payloadLength) == 540);
static_assert(sizeof(KzDrvIoRequest) == 544);
inline constexpr std::uint32_t KZ_DRVIO_REQUEST_BYTES = sizeof(KzDrvIoRequest);

// The payload of a request: the 512-byte area, or the large payload behind the request when the
// payload length is above 512 (the receiver checks that its buffer holds it).
inline std::uint8_t* KzDrvIoPayload(KzDrvIoRequest* request) {
    return request->payloadLength <= KZ_DRVIO_PAYLOAD_BYTES
               ? request->payload
               : reinterpret_cast<std::uint8_t*>(request) + KZ_DRVIO_REQUEST_BYTES;
}

// The reply (the property's output buffer): 512 data bytes, the capacity word (the client sets
// 512; the driver writes 512 for a 524-byte reply buffer, else the room behind the 524-byte
// head), the length of the reply data, and an unused word that completes the head.
struct KzDrvIoReply {
    std::uint8_t data[KZ_DRVIO_PAYLOAD_BYTES];
    std::uint32_t capacity;
    std::uint32_t length;
    std::uint32_t reserved;
    // std::uint8_t largeReply[]: from here when capacity > 512.
};
static_assert(offsetof(KzDrvIoReply, capacity) == 512);
static_assert(offsetof(KzDrvIoReply, length) == 516);
static_assert(sizeof(KzDrvIoReply) == 524);
inline constexpr std::uint32_t KZ_DRVIO_REPLY_BYTES = sizeof(KzDrvIoReply);
