// The command block of the driver's kernel-message channels: the property sets through which a
// user-mode client opens one channel of a service (KSPROPSETID_KzMeters, KSPROPSETID_KzPlain,
// the MIDI sets, KSPROPSETID_KzDebug, KSPROPSETID_KzOrselMidi and the engine sessions'
// KSPROPSETID_KzSpFactory; kz_property_sets.h), hands the driver three events and shares one
// buffer with it.
//
// Every request is a GET. The request is the KSPROPERTY followed by the payload from offset 24;
// the reply holds a value at 0, the status word at 32 and a data area. Handles and user
// addresses are 64-bit from 64-bit callers and 32-bit from 32-bit callers; nothing else differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ks/ks.h"

// Property ids of the command block.
inline constexpr ULONG KSPROPERTY_KZMSG_OPEN = 0;
inline constexpr ULONG KSPROPERTY_KZMSG_CLOSE = 1;
inline constexpr ULONG KSPROPERTY_KZMSG_QUERY = 2;
inline constexpr ULONG KSPROPERTY_KZMSG_START = 3;
inline constexpr ULONG KSPROPERTY_KZMSG_STOP = 4;
inline constexpr ULONG KSPROPERTY_KZMSG_ADD_EVENT = 5;
inline constexpr ULONG KSPROPERTY_KZMSG_READ = 6;
inline constexpr ULONG KSPROPERTY_KZMSG_SEND = 7;
inline constexpr ULONG KSPROPERTY_KZMSG_SERVICE = 8;
inline constexpr ULONG KSPROPERTY_KZMSG_ADD_EVENT2 = 9;
inline constexpr ULONG KSPROPERTY_KZMSG_SEND_LARGE = 10;
inline constexpr ULONG KSPROPERTY_KZMSG_TRANSFER = 11;

// Ids of the client hub's set KSPROPSETID_KzDriverMessage, which answers with the same reply
// layout: several programs at once hold a connection, named by its serial.
inline constexpr ULONG KSPROPERTY_KZMSG_OPEN_EX = 12;
inline constexpr ULONG KSPROPERTY_KZMSG_CLOSE_EX = 13;
inline constexpr ULONG KSPROPERTY_KZMSG_PING = 14;
inline constexpr ULONG KSPROPERTY_KZMSG_START_EX = 15;
inline constexpr ULONG KSPROPERTY_KZMSG_STOP_EX = 16;
inline constexpr ULONG KSPROPERTY_KZMSG_DRIVER_MESSAGE = 17;
inline constexpr ULONG KSPROPERTY_KZMSG_DRIVER_REQUEST = 18;

// The status word of a reply.
inline constexpr std::int32_t KZ_KMSG_STATUS_SUCCESS = 0;
inline constexpr std::int32_t KZ_KMSG_STATUS_FAILED = 1;
inline constexpr std::int32_t KZ_KMSG_STATUS_CLOSING = 2;
inline constexpr std::int32_t KZ_KMSG_STATUS_NO_BUFFER = 3;  // buffer allocation failed

// The fixed value that a channel's query (and the client hub's ping) answers at reply offset 0,
// by which a client recognises the driver. The ASIO set's open marker has the same value.
inline constexpr std::uint32_t KZ_PROBE_PATTERN = 0x4B5A5042;

// --- requests --------------------------------------------------------------------------------

// KSPROPERTY_KZMSG_OPEN: the handles of event 0 (data for the client), event 1 (nothing there)
// and event 2 (buffer ready for the driver), and the size of the buffer to share.
struct KzKMsgOpenRequest64 {
    KSPROPERTY Property;
    std::uint64_t dataEvent;
    std::uint64_t replyEvent;
    std::uint64_t readyEvent;
    std::uint32_t bufferSize;
};
static_assert(offsetof(KzKMsgOpenRequest64, dataEvent) == 24);
static_assert(offsetof(KzKMsgOpenRequest64, replyEvent) == 32);
static_assert(offsetof(KzKMsgOpenRequest64, readyEvent) == 40);
static_assert(offsetof(KzKMsgOpenRequest64, bufferSize) == 48);

// The bytes a 64-bit open carries (the record's size rounds it up to 56).
inline constexpr std::uint32_t KZ_KMSG_OPEN_REQUEST_BYTES64 = 52;
// The largest buffer a channel shares; a larger open fails with status 3.
inline constexpr std::uint32_t KZ_KMSG_MAX_BUFFER_BYTES = 1024u * 1024u;

struct KzKMsgOpenRequest32 {
    KSPROPERTY Property;
    std::uint32_t dataEvent;
    std::uint32_t replyEvent;
    std::uint32_t readyEvent;
    std::uint32_t bufferSize;
};
static_assert(offsetof(KzKMsgOpenRequest32, dataEvent) == 24);
static_assert(offsetof(KzKMsgOpenRequest32, replyEvent) == 28);
static_assert(offsetof(KzKMsgOpenRequest32, readyEvent) == 32);
static_assert(offsetof(KzKMsgOpenRequest32, bufferSize) == 36);

// KSPROPERTY_KZMSG_ADD_EVENT and KSPROPERTY_KZMSG_ADD_EVENT2: one event handle at 24.
struct KzKMsgEventRequest64 {
    KSPROPERTY Property;
    std::uint64_t event;
};
static_assert(offsetof(KzKMsgEventRequest64, event) == 24);

struct KzKMsgEventRequest32 {
    KSPROPERTY Property;
    std::uint32_t event;
};
static_assert(offsetof(KzKMsgEventRequest32, event) == 24);

// KSPROPERTY_KZMSG_SEND, _SERVICE, _SEND_LARGE and _TRANSFER (both word sizes): the length at
// 24 and the data from 28.
struct KzKMsgDataRequest {
    KSPROPERTY Property;
    std::uint32_t length;
    // std::uint8_t data[]: from KZ_KMSG_REQUEST_DATA_OFFSET.
};
static_assert(offsetof(KzKMsgDataRequest, length) == 24);
inline constexpr std::uint32_t KZ_KMSG_REQUEST_DATA_OFFSET = 28;

// --- replies ---------------------------------------------------------------------------------

inline constexpr std::uint32_t KZ_KMSG_DATA_BYTES32 = 2048;
inline constexpr std::uint32_t KZ_KMSG_DATA_BYTES64 = 4096;

// The reply to a 32-bit caller: the value at 0 (buffer size, probe pattern), the status at 32,
// the data area from 36 (the open answers the buffer's user address as a u32 there).
struct KzKMsgReply32 {
    std::uint32_t value;
    std::uint8_t reserved[28];
    std::int32_t status;
    std::uint8_t data[KZ_KMSG_DATA_BYTES32];
};
static_assert(offsetof(KzKMsgReply32, status) == 32);
static_assert(offsetof(KzKMsgReply32, data) == 36);
static_assert(sizeof(KzKMsgReply32) == 2084);

// The reply to a 64-bit caller: as the 32-bit one with the data area from 40 (the open answers
// the user address as a u64 there).
struct KzKMsgReply64 {
    std::uint32_t value;
    std::uint8_t reserved[28];
    std::int32_t status;
    std::uint32_t reserved2;
    std::uint8_t data[KZ_KMSG_DATA_BYTES64];
};
static_assert(offsetof(KzKMsgReply64, status) == 32);
static_assert(offsetof(KzKMsgReply64, data) == 40);
static_assert(sizeof(KzKMsgReply64) == 4136);

inline constexpr std::uint32_t KZ_KMSG_REPLY_BYTES32 = sizeof(KzKMsgReply32);
inline constexpr std::uint32_t KZ_KMSG_REPLY_BYTES64 = sizeof(KzKMsgReply64);

// KSPROPERTY_KZMSG_TRANSFER answers a data area of 512 KiB (32-bit callers) or 1 MiB (64-bit
// callers) behind the same head.
inline constexpr std::uint32_t KZ_KMSG_TRANSFER_REPLY_BYTES32 =
    offsetof(KzKMsgReply32, data) + 512u * 1024u;
inline constexpr std::uint32_t KZ_KMSG_TRANSFER_REPLY_BYTES64 =
    offsetof(KzKMsgReply64, data) + 1024u * 1024u;
static_assert(KZ_KMSG_TRANSFER_REPLY_BYTES32 == 524324);
static_assert(KZ_KMSG_TRANSFER_REPLY_BYTES64 == 1048616);
