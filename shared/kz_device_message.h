// Device messages: the framed records of 32-bit words with which the driver
// controls the eight-input interfaces and the Catrix Z5 units over their bulk
// pipes, and which those devices send back (version replies, meters, control
// events, hardware parameters).
//
// A message is a header word {u16 count, u8 kind, u8 class} followed by
// `count` body words (little-endian). Messages the driver builds itself carry
// {u8 mode, u8 -, u8 1, u8 0} in word 1, the command word (an id below, with
// an index in its low bits where shown) in word 2 and the arguments after it.
//
// On the wire a message travels as frames: {u8 payload length (0..252), u8 -,
// u8 type (1 first frame, 4 continuation), u8 -} followed by the payload. A
// message of L bytes is one first frame of min(L, 252) bytes and L / 252
// continuation frames of min(252, remaining) bytes, so a multiple of 252
// ends with an empty continuation frame.
#pragma once

#include <cstdint>

// --- frames ---------------------------------------------------------------------------------
inline constexpr std::uint32_t KZ_DEVMSG_FRAME_HEADER_BYTES = 4;
inline constexpr std::uint32_t KZ_DEVMSG_FRAME_PAYLOAD_MAX = 252;
inline constexpr std::uint8_t KZ_DEVMSG_FRAME_FIRST = 1;
inline constexpr std::uint8_t KZ_DEVMSG_FRAME_CONTINUATION = 4;
// Byte offsets inside a frame.
inline constexpr std::uint32_t KZ_DEVMSG_FRAME_LENGTH_AT = 0;
inline constexpr std::uint32_t KZ_DEVMSG_FRAME_TYPE_AT = 2;
// The longest message the driver reassembles.
inline constexpr std::uint32_t KZ_DEVMSG_MAX_BYTES = 8192;

// The bytes of the frame sequence that carries a message of `length` bytes.
constexpr std::uint32_t KzDevMsgFramedBytes(std::uint32_t length) {
    return length + KZ_DEVMSG_FRAME_HEADER_BYTES * (length / KZ_DEVMSG_FRAME_PAYLOAD_MAX) +
           KZ_DEVMSG_FRAME_HEADER_BYTES;
}

// --- the message header ---------------------------------------------------------------------
constexpr std::uint32_t KzDevMsgHeader(std::uint16_t count, std::uint8_t kind, std::uint8_t cls) {
    return static_cast<std::uint32_t>(count) | static_cast<std::uint32_t>(kind) << 16 |
           static_cast<std::uint32_t>(cls) << 24;
}
constexpr std::uint16_t KzDevMsgCount(std::uint32_t header) {
    return static_cast<std::uint16_t>(header & 0xFFFF);
}
constexpr std::uint8_t KzDevMsgKind(std::uint32_t header) {
    return static_cast<std::uint8_t>(header >> 16);
}
constexpr std::uint8_t KzDevMsgClass(std::uint32_t header) {
    return static_cast<std::uint8_t>(header >> 24);
}
// Word 1 of a message the driver builds: {mode, -, 1, 0}.
constexpr std::uint32_t KzDevMsgWord1(std::uint8_t mode) {
    return static_cast<std::uint32_t>(mode) | 1u << 16;
}

// Kinds, classes and modes.
inline constexpr std::uint8_t KZ_DEVMSG_KIND_COMMAND = 2;  // built by the driver
inline constexpr std::uint8_t KZ_DEVMSG_KIND_TRELLUP = 3;  // for the updater application
inline constexpr std::uint8_t KZ_DEVMSG_KIND_ONBOARD = 4;  // the Z5's on-board monitor message
inline constexpr std::uint8_t KZ_DEVMSG_KIND_RAW = 0x81;   // raw bytes, one a word
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_PIPE = 1;    // raw pipe bytes from a Z5
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_TRELLUP = 2;
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_ORBLY = 3;
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_AUX = 5;
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_Z5_QUERY = 0x40;  // the Z5's version query
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_COMMAND = 0x41;
inline constexpr std::uint8_t KZ_DEVMSG_CLASS_RAW = 0x42;  // raw messages to a Z5
inline constexpr std::uint8_t KZ_DEVMSG_MODE_QUERY = 2;
inline constexpr std::uint8_t KZ_DEVMSG_MODE_SETTING = 3;

// Byte offsets in a message.
inline constexpr std::uint32_t KZ_DEVMSG_COMMAND_AT = 8;
inline constexpr std::uint32_t KZ_DEVMSG_ARG0_AT = 12;
inline constexpr std::uint32_t KZ_DEVMSG_ARG1_AT = 16;

// --- message ids (command words) ------------------------------------------------------------
inline constexpr std::uint32_t KZ_DEVMSG_GET_VERSION = 0xFF000000;  // reply: id, packed version
inline constexpr std::uint32_t KZ_DEVMSG_DSP_CONTROL = 0xFF010000;  // 0 start, the guard stops
inline constexpr std::uint32_t KZ_DEVMSG_SET_INPUT = 0x01000000;    // + input; u32 source code
inline constexpr std::uint32_t KZ_DEVMSG_VU_LEVEL_1 = 0x02000000;   // f32 linear level
inline constexpr std::uint32_t KZ_DEVMSG_VU_LEVEL_2 = 0x02010000;
inline constexpr std::uint32_t KZ_DEVMSG_VU_CLIP_1 = 0x02020000;  // u32 clip flag
inline constexpr std::uint32_t KZ_DEVMSG_VU_CLIP_2 = 0x02030000;
inline constexpr std::uint32_t KZ_DEVMSG_GET_METER_LOW = 0x02040000;   // + n; reply level, clip
inline constexpr std::uint32_t KZ_DEVMSG_GET_METER_HIGH = 0x02050000;  // + n; reply level, clip
inline constexpr std::uint32_t KZ_DEVMSG_SET_VU_SOURCE = 0x02090000;   // u32 source word
inline constexpr std::uint32_t KZ_DEVMSG_CONTROL_VALUE = 0x03000000;   // from the device
inline constexpr std::uint32_t KZ_DEVMSG_CONTROL_EVENT_0 = 0x03010000;
inline constexpr std::uint32_t KZ_DEVMSG_CONTROL_EVENT_1 = 0x03020000;
inline constexpr std::uint32_t KZ_DEVMSG_SET_SWITCH_A = 0x04010000;     // u32 0 or 1
inline constexpr std::uint32_t KZ_DEVMSG_SET_SAMPLE_RATE = 0x04020000;  // u32 rate code
inline constexpr std::uint32_t KZ_DEVMSG_SET_CLOCK_SOURCE = 0x04030000;
inline constexpr std::uint32_t KZ_DEVMSG_SET_MONITOR_GAIN = 0x05000000;  // + input*16 + output
inline constexpr std::uint32_t KZ_DEVMSG_SET_MONITOR_OUTPUT_GAIN = 0x05010000;  // + output
// The Z5's on-board monitor message (sent whole): header, sub-code, f32 level.
inline constexpr std::uint32_t KZ_DEVMSG_SET_ONBOARD_MONITOR =
    KzDevMsgHeader(2, KZ_DEVMSG_KIND_ONBOARD, KZ_DEVMSG_CLASS_COMMAND);
inline constexpr std::uint32_t KZ_DEVMSG_ONBOARD_SUBCODE_OLD = 0x20840001;
inline constexpr std::uint32_t KZ_DEVMSG_ONBOARD_SUBCODE = 0x00130004;
// The last firmware of the Catrix Z5 and Z5 Live that takes the old sub-code.
inline constexpr std::uint32_t KZ_DEVMSG_ONBOARD_OLD_FIRMWARE_MAX = 0x01010000;
// The argument of KZ_DEVMSG_DSP_CONTROL that stops the unit's signal processor
// (agreed with the device firmware).
inline constexpr std::uint32_t KZ_DEVMSG_DSP_STOP_GUARD = 0x5AFE0D5Fu;

// Rate codes of KZ_DEVMSG_SET_SAMPLE_RATE (any other rate is sent as 44100).
constexpr std::uint32_t KzDevMsgRateCode(std::uint32_t rate) {
    switch (rate) {
        case 48000:
            return 1;
        case 88200:
            return 2;
        case 96000:
            return 3;
        default:
            return 0;
    }
}
