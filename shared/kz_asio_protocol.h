// KSPROPSETID_KzAsio: the property set by which the ASIO driver shares double buffers with the
// audio driver. Every request is a GET: a 24-byte KSPROPERTY with the parameters from offset 24;
// every reply holds six u32 words at 0..20, the status word at 32 and an area of channel
// addresses (or the client name) from 40 (64-bit callers, 8-byte entries) or 36 (32-bit callers,
// 4-byte entries).
//
// Channel buffers (kernel and user view alike): half 0, half 1, a 4-byte trailer. Channel 0's
// trailer holds the current half as a byte (0 or 1, written by the driver); the trailers of
// channels 1 and 2 hold two u32 counters that the client increments and the driver zeroes (the
// first at every half flip). The trailer starts at the first 4-byte boundary after half 1
// (KzAsioTrailerOffset): with packed 24-bit samples and an odd buffer size the halves end
// off the boundary, and the counters are words both sides update atomically.
#pragma once

#include <cstdint>

#include "platform/ks/ks.h"
#include "shared/kz_kmsg_channel.h"

enum KzAsioPropertyId : std::uint32_t {
    KSPROPERTY_KZASIO_CREATE_BUFFERS = 0,
    KSPROPERTY_KZASIO_DISPOSE_BUFFERS = 1,
    KSPROPERTY_KZASIO_SET_SAMPLE_RATE = 2,
    KSPROPERTY_KZASIO_OPEN = 3,
    KSPROPERTY_KZASIO_GET_BUFFER_SIZES = 4,
    KSPROPERTY_KZASIO_GET_LATENCIES = 5,
    KSPROPERTY_KZASIO_START = 6,
    KSPROPERTY_KZASIO_STOP = 7,
    KSPROPERTY_KZASIO_SET_REMOVAL_EVENT = 8,
    KSPROPERTY_KZASIO_SET_NOTIFY_EVENT = 9,
    KSPROPERTY_KZASIO_GET_NOTIFY_STATUS = 10,
    KSPROPERTY_KZASIO_SET_WORD_SIZE = 11,
    KSPROPERTY_KZASIO_GET_FORMAT = 12,
    KSPROPERTY_KZASIO_PARAMETER = 14,
    KSPROPERTY_KZASIO_REAMP_ON = 15,
    KSPROPERTY_KZASIO_REAMP_OFF = 16,
    KSPROPERTY_KZASIO_SET_CLIENT_NAME = 17,
    KSPROPERTY_KZASIO_GET_CLIENT_NAME = 18,
    KSPROPERTY_KZASIO_SET_PREFERRED_BUFFER_SIZE = 19,
    KSPROPERTY_KZASIO_GET_BUFFER_SETTINGS = 20,
    KSPROPERTY_KZASIO_SET_THREAD_PRIORITY = 21,
};

// The open marker (word 0 of the open reply): the same value as the channels' probe pattern.
inline constexpr std::uint32_t KZASIO_OPEN_MARKER = KZ_PROBE_PATTERN;

// Where a channel buffer's trailer starts, for halves of halfBytes each.
constexpr std::uint32_t KzAsioTrailerOffset(std::uint32_t halfBytes) {
    return (2 * halfBytes + 3u) & ~3u;
}

// Request sizes and parameter offsets.
inline constexpr std::uint32_t KZASIO_REQUEST_BYTES = 24;  // a request without parameters
inline constexpr std::uint32_t KZASIO_PARAM_OFFSET = 24;
inline constexpr std::uint32_t KZASIO_CREATE_REQUEST_BYTES64 = 48;
inline constexpr std::uint32_t KZASIO_CREATE_REQUEST_BYTES32 = 40;
inline constexpr std::uint32_t KZASIO_PARAMETER_REQUEST_BYTES = 36;
inline constexpr std::uint32_t KZASIO_CLIENT_NAME_BYTES = 64;
inline constexpr std::uint32_t KZASIO_NAME_REQUEST_BYTES = 88;

// Reply sizes and offsets.
inline constexpr std::uint32_t KZASIO_REPLY_BYTES64 = 552;
inline constexpr std::uint32_t KZASIO_REPLY_BYTES32 = 292;
inline constexpr std::uint32_t KZASIO_REPLY_WORDS = 6;
inline constexpr std::uint32_t KZASIO_STATUS_OFFSET = 32;
inline constexpr std::uint32_t KZASIO_AREA_OFFSET64 = 40;
inline constexpr std::uint32_t KZASIO_AREA_OFFSET32 = 36;
inline constexpr std::uint32_t KZASIO_MAX_CHANNELS = 64;  // addresses the reply area holds

// Status words.
inline constexpr std::int32_t KZASIO_STATUS_OK = 0;
inline constexpr std::int32_t KZASIO_STATUS_FAILED = -1;
inline constexpr std::int32_t KZASIO_STATUS_NO_MEMORY = -994;  // ASE_NoMemory
inline constexpr std::int32_t KZASIO_STATUS_NO_CLOCK = -995;   // ASE_NoClock

// Notify status (word 0 of KSPROPERTY_KZASIO_GET_NOTIFY_STATUS).
inline constexpr std::uint32_t KZASIO_NOTIFY_RESET = 1;
inline constexpr std::uint32_t KZASIO_NOTIFY_LATENCY = 3;

// Client parameter slots (KSPROPERTY_KZASIO_PARAMETER) and their operations.
inline constexpr std::uint32_t KZASIO_PARAMETER_SLOTS = 32;
inline constexpr std::uint32_t KZASIO_PARAMETER_GET = 0;
inline constexpr std::uint32_t KZASIO_PARAMETER_SET = 1;

// The request of KSPROPERTY_KZASIO_CREATE_BUFFERS by the caller's word size.
struct KzAsioCreateRequest64 {
    KSPROPERTY Property;
    std::uint64_t bufferEvent;
    std::uint32_t totalChannels;
    std::uint32_t inputChannels;  // not read by the driver
    std::uint32_t frames;
    std::uint32_t reserved;
};
struct KzAsioCreateRequest32 {
    KSPROPERTY Property;
    std::uint32_t bufferEvent;
    std::uint32_t totalChannels;
    std::uint32_t inputChannels;
    std::uint32_t frames;
};
static_assert(sizeof(KzAsioCreateRequest64) == KZASIO_CREATE_REQUEST_BYTES64);
static_assert(sizeof(KzAsioCreateRequest32) == KZASIO_CREATE_REQUEST_BYTES32);
