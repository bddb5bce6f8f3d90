// Driver messages of the client hub's set KSPROPSETID_KzDriverMessage: a
// packed request (u32 message id, u32 parameter count n, then n parameters,
// each a u32 size followed by that many bytes) that the driver turns into an
// operation of the device's model control. Ids 17 (no reply) and 18 (a reply
// in the data area) carry them after a u32 length at 24 and the sender's
// connection serial at 28.
#pragma once

#include <cstdint>

// --- KSPROPERTY_KZMSG_DRIVER_MESSAGE ------------------------------------------------------------
inline constexpr std::uint32_t KZ_DRVMSG_REGISTER = 0;  // target, context (caller's width), u8 kind
inline constexpr std::uint32_t KZ_DRVMSG_UNREGISTER = 4;
inline constexpr std::uint32_t KZ_DRVMSG_SET_SECOND_MONITOR_MUTE = 0x20014;
inline constexpr std::uint32_t KZ_DRVMSG_SET_SECOND_MONITOR_GAIN = 0x20016;
inline constexpr std::uint32_t KZ_DRVMSG_SET_ROUTING = 0x30003;
inline constexpr std::uint32_t KZ_DRVMSG_SET_INPUT = 0x40000;
inline constexpr std::uint32_t KZ_DRVMSG_SET_MONITOR_MUTE = 0x40002;
inline constexpr std::uint32_t KZ_DRVMSG_SET_MONITOR_GAIN = 0x40004;
inline constexpr std::uint32_t KZ_DRVMSG_SET_MONITOR_OUTPUT_GAIN = 0x40006;
inline constexpr std::uint32_t KZ_DRVMSG_SET_CLOCK_SOURCE = 0x40009;
inline constexpr std::uint32_t KZ_DRVMSG_SET_STEREO_INPUT_PAIR = 0x4000B;
inline constexpr std::uint32_t KZ_DRVMSG_SET_ONBOARD_MONITOR_LEVEL = 0x4000E;
inline constexpr std::uint32_t KZ_DRVMSG_SET_VU_SOURCE = 0x60004;
inline constexpr std::uint32_t KZ_DRVMSG_MIDI_SEND = 0x70002;
inline constexpr std::uint32_t KZ_DRVMSG_SEND_FRAMES = 0x90000;
inline constexpr std::uint32_t KZ_DRVMSG_RESERVED = 0xA0000;
inline constexpr std::uint32_t KZ_DRVMSG_SET_CHANNEL_PAIR = 0xB0000;

// --- KSPROPERTY_KZMSG_DRIVER_REQUEST (reply in the data area) --------------------------------
inline constexpr std::uint32_t KZ_DRVMSG_GET_FIRMWARE_VERSION = 0x10007;
inline constexpr std::uint32_t KZ_DRVMSG_GET_SECOND_MONITOR_MUTE = 0x20015;
inline constexpr std::uint32_t KZ_DRVMSG_GET_SECOND_MONITOR_GAIN = 0x20017;
inline constexpr std::uint32_t KZ_DRVMSG_GET_ROUTING = 0x30004;
inline constexpr std::uint32_t KZ_DRVMSG_GET_INPUT = 0x40001;
inline constexpr std::uint32_t KZ_DRVMSG_GET_MONITOR_MUTE = 0x40003;
inline constexpr std::uint32_t KZ_DRVMSG_GET_MONITOR_GAIN = 0x40005;
inline constexpr std::uint32_t KZ_DRVMSG_GET_MONITOR_OUTPUT_GAIN = 0x40007;
inline constexpr std::uint32_t KZ_DRVMSG_GET_CLOCK_SOURCE = 0x4000A;
inline constexpr std::uint32_t KZ_DRVMSG_GET_STEREO_INPUT_PAIR = 0x4000C;
inline constexpr std::uint32_t KZ_DRVMSG_RESERVED_REQUEST = 0x4000D;
inline constexpr std::uint32_t KZ_DRVMSG_GET_ONBOARD_MONITOR_LEVEL = 0x4000F;
inline constexpr std::uint32_t KZ_DRVMSG_GET_METER = 0x60000;  // u8 channel: above 7 the high bank
inline constexpr std::uint32_t KZ_DRVMSG_GET_LEVEL = 0x60002;
inline constexpr std::uint32_t KZ_DRVMSG_GET_VU_SOURCE = 0x60005;
inline constexpr std::uint32_t KZ_DRVMSG_GET_SERIAL = 0xA0001;
inline constexpr std::uint32_t KZ_DRVMSG_GET_CHANNEL_PAIR = 0xB0001;

// The request head of ids 17 and 18: the message length at 24, the serial at 28, the message
// from 32.
inline constexpr std::uint32_t KZ_DRVMSG_LENGTH_OFFSET = 24;
inline constexpr std::uint32_t KZ_DRVMSG_SERIAL_OFFSET = 28;
inline constexpr std::uint32_t KZ_DRVMSG_MESSAGE_OFFSET = 32;

// Open (id 12): the client id at 56 (64-bit callers) or 44 (32-bit callers).
inline constexpr std::uint32_t KZ_HUB_OPEN_REQUEST_BYTES64 = 60;
inline constexpr std::uint32_t KZ_HUB_OPEN_REQUEST_BYTES32 = 48;
// The largest buffer a hub connection shares.
inline constexpr std::uint32_t KZ_HUB_MAX_BUFFER_BYTES = 0x20010;
inline constexpr std::uint32_t KZ_HUB_MAX_CONNECTIONS = 63;

// What the driver writes into a connection's buffer for each notification: the registration's
// target and context, then the posted message {u32 value, u32 1, u32 length, bytes}. 64-bit
// clients: target u64 at 0, context u64 at 8, message from 16. 32-bit clients: target u32 at 0,
// context u32 at 16, message from 20.
inline constexpr std::uint32_t KZ_HUB_RECORD_HEADER64 = 16;
inline constexpr std::uint32_t KZ_HUB_RECORD_HEADER32 = 20;
inline constexpr std::uint32_t KZ_HUB_POSTED_HEADER = 12;
