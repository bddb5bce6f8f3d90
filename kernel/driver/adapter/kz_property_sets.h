// The driver's private property sets (the ids its user-mode programs use)
// and the request and reply layout of the tunnel set KSPROPSETID_KzDrvIO.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ks/ks.h"

inline constexpr GUID KSPROPSETID_KzAsio = {
    0x6B7A0A01, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x01}};
inline constexpr GUID KSPROPSETID_KzMeters = {
    0x6B7A0A02, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x02}};
inline constexpr GUID KSPROPSETID_KzSpFactory = {
    0x6B7A0A03, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x03}};
inline constexpr GUID KSPROPSETID_KzDebug = {
    0x6B7A0A04, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x04}};
inline constexpr GUID KSPROPSETID_KzDriverMessage = {
    0x6B7A0A05, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x05}};
inline constexpr GUID KSPROPSETID_KzPlain = {
    0x6B7A0A06, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x06}};
inline constexpr GUID KSPROPSETID_KzMidi2 = {
    0x6B7A0A07, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x07}};
inline constexpr GUID KSPROPSETID_KzMidi = {
    0x6B7A0A08, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x08}};
inline constexpr GUID KSPROPSETID_KzOrselMidi = {
    0x6B7A0A09, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x09}};
inline constexpr GUID KSPROPSETID_KzDrvIO = {
    0x6B7A0A0A, 0x4B5A, 0x4D01, {0x8A, 0x11, 0x4B, 0x5A, 0x44, 0x52, 0x56, 0x0A}};

// --- the tunnel (KSPROPSETID_KzDrvIO) ------------------------------------------

inline constexpr ULONG KSPROPERTY_KZDRVIO_COMMAND = 0;
inline constexpr ULONG KSPROPERTY_KZDRVIO_ENGINE_MESSAGE = 4;

inline constexpr ULONG KZ_TUNNEL_PAYLOAD_BYTES = 512;

// The request: the KSPROPERTY, a 512-byte payload area, the reply length the
// command writes back, the payload length; a longer payload follows as the
// large payload (payload length above 512).
struct KzTunnelRequest {
    KSPROPERTY Property;
    std::uint8_t payload[KZ_TUNNEL_PAYLOAD_BYTES];
    std::uint32_t replyLength;
    std::uint32_t payloadLength;
    // std::uint8_t largePayload[]: from here when payloadLength > 512.
};
static_assert(offsetof(KzTunnelRequest, payload) == 24);
static_assert(offsetof(KzTunnelRequest, replyLength) == 536);
static_assert(offsetof(KzTunnelRequest, payloadLength) == 540);
static_assert(sizeof(KzTunnelRequest) == 544);
inline constexpr ULONG KZ_TUNNEL_REQUEST_BYTES = sizeof(KzTunnelRequest);

// The reply: 512 data bytes, the capacity word (512, or the room of the
// large reply area behind the 524-byte head), the length of the reply data,
// and a reserved word that completes the 524-byte head.
struct KzTunnelReply {
    std::uint8_t data[KZ_TUNNEL_PAYLOAD_BYTES];
    std::uint32_t capacity;
    std::uint32_t length;
    std::uint32_t reserved;
    // std::uint8_t largeReply[]: from here when capacity > 512.
};
static_assert(offsetof(KzTunnelReply, capacity) == 512);
static_assert(offsetof(KzTunnelReply, length) == 516);
static_assert(sizeof(KzTunnelReply) == 524);
inline constexpr ULONG KZ_TUNNEL_REPLY_BYTES = sizeof(KzTunnelReply);
