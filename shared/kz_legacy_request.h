// Legacy requests: the small byte-coded device commands that user-mode control
// programs send to the audio driver, through the device proxy's device-command
// IOCTL (kz_proxy_protocol.h) or through property 0 of the tunnel set
// KSPROPSETID_KzDrvIO (kz_drvio_tunnel.h). The reply is written over the
// request; the layout is the same for 32- and 64-bit callers.
//
// A request is 8 to 64 bytes (272 for the event-map entry writes): byte 0 the
// command, byte 1 the sub-command or first argument, bytes 2 and 3 further
// arguments (byte 3 of KZ_CMD_CONFIG receives the reply length), the u32 at
// +4 the first value, the u32 at +8 the second value; larger data from +8 on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/kz_statistics.h"

// The head every legacy request starts with.
struct KzLegacyRequest {
    std::uint8_t command;
    std::uint8_t sub;     // sub-command or first argument
    std::uint8_t arg2;    // second argument
    std::uint8_t arg3;    // third argument; KZ_CMD_CONFIG: the reply length written back
    std::uint32_t value;  // first value, little-endian
    // std::uint32_t value2 or larger data: from KZ_LEGACY_DATA_OFFSET on.
};
static_assert(offsetof(KzLegacyRequest, sub) == 1);
static_assert(offsetof(KzLegacyRequest, arg3) == 3);
static_assert(offsetof(KzLegacyRequest, value) == 4);
static_assert(sizeof(KzLegacyRequest) == 8);

inline constexpr std::uint32_t KZ_LEGACY_REQUEST_MIN_BYTES = sizeof(KzLegacyRequest);
inline constexpr std::uint32_t KZ_LEGACY_REQUEST_MAX_BYTES = 64;
// Offset of the second value and of larger data.
inline constexpr std::uint32_t KZ_LEGACY_DATA_OFFSET = 8;

// --- commands (byte 0) -----------------------------------------------------------------------

inline constexpr std::uint8_t KZ_CMD_NOP = 1;
inline constexpr std::uint8_t KZ_CMD_CONFIG = 3;
inline constexpr std::uint8_t KZ_CMD_BUILD_DATE = 4;
inline constexpr std::uint8_t KZ_CMD_STATISTICS = 5;
inline constexpr std::uint8_t KZ_CMD_START_STREAM = 8;
inline constexpr std::uint8_t KZ_CMD_STOP_STREAM = 9;
inline constexpr std::uint8_t KZ_CMD_CAPTURE = 10;
inline constexpr std::uint8_t KZ_CMD_EVENT_MAP = 12;
inline constexpr std::uint8_t KZ_CMD_VERSION = 0x84;
inline constexpr std::uint8_t KZ_CMD_VENDOR = 0xA1;

// The build-date text "Mmm dd yyyy at hh:mm:ss" with its line feed and NUL.
inline constexpr std::uint32_t KZ_BUILD_DATE_BYTES = 25;
// KZ_CMD_STATISTICS answers the whole statistics block (kz_statistics.h).
inline constexpr std::uint32_t KZ_STATISTICS_REPLY_BYTES = sizeof(KzStatisticsBlock);
// Reply room KZ_CMD_CAPTURE needs for the engine's input capture.
inline constexpr std::uint32_t KZ_CAPTURE_BYTES = 0x40F00;

// --- KZ_CMD_CONFIG sub-commands (byte 1) ------------------------------------------------------
// Values are the u32 at +4 unless said; gains are in 1/65536 dB (0x10000 = 1 dB). Sets reply
// with length 0, gets with the value at +4 and length 8. The gain banks are the streaming
// engine's: A the capture pair, B the second input pair, C and D the pairs mixed into the
// output, E the output gain pair.

inline constexpr std::uint8_t KZ_SUB_SET_ENGINE_ACTIVE = 0x03;
inline constexpr std::uint8_t KZ_SUB_SET_OPTION = 0x06;
inline constexpr std::uint8_t KZ_SUB_SET_URB_MODE = 0x08;
inline constexpr std::uint8_t KZ_SUB_SET_PPU = 0x0A;
inline constexpr std::uint8_t KZ_SUB_SET_SAMPLE_RATE = 0x0B;
inline constexpr std::uint8_t KZ_SUB_SET_WORD_SIZE = 0x0C;
inline constexpr std::uint8_t KZ_SUB_SET_STREAM_FLAG_B = 0x10;
inline constexpr std::uint8_t KZ_SUB_SET_FORMAT = 0x11;
inline constexpr std::uint8_t KZ_SUB_SET_STREAM_FLAG_A = 0x12;
inline constexpr std::uint8_t KZ_SUB_SET_OUTPUT_MUTE = 0x14;
inline constexpr std::uint8_t KZ_SUB_SET_OUTPUT_GAIN_L = 0x15;
inline constexpr std::uint8_t KZ_SUB_SET_OUTPUT_GAIN_R = 0x16;
inline constexpr std::uint8_t KZ_SUB_SET_ENGINE_SWITCH = 0x1A;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_C_MUTE = 0x26;
inline constexpr std::uint8_t KZ_SUB_SET_TRACE_MARK = 0x29;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_C_GAIN_L = 0x2A;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_C_GAIN_R = 0x2B;
inline constexpr std::uint8_t KZ_SUB_SET_CAPTURE_GAIN_L = 0x2E;
inline constexpr std::uint8_t KZ_SUB_SET_CAPTURE_GAIN_R = 0x2F;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_C_BOOST = 0x31;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_D_GAIN_L = 0x34;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_D_GAIN_R = 0x35;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_B_GAIN_L = 0x36;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_B_GAIN_R = 0x37;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_D_BOOST = 0x38;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_D_MUTE = 0x39;
inline constexpr std::uint8_t KZ_SUB_SET_CAPTURE_BOOST = 0x3A;
inline constexpr std::uint8_t KZ_SUB_SET_BANK_B_BOOST = 0x3B;
inline constexpr std::uint8_t KZ_SUB_SET_DEFAULT_SAMPLE_RATE = 0x3C;
inline constexpr std::uint8_t KZ_SUB_SET_FORMAT_LOCK = 0x3D;
inline constexpr std::uint8_t KZ_SUB_SET_DEFAULT_WORD_SIZE = 0x3E;
inline constexpr std::uint8_t KZ_SUB_SET_SWITCH_A = 0x3F;
inline constexpr std::uint8_t KZ_SUB_GET_START_OFFSET = 0x86;
inline constexpr std::uint8_t KZ_SUB_GET_URB_MODE = 0x88;
inline constexpr std::uint8_t KZ_SUB_GET_PPU = 0x8A;
inline constexpr std::uint8_t KZ_SUB_GET_SAMPLE_RATE = 0x8B;
inline constexpr std::uint8_t KZ_SUB_GET_WORD_SIZE = 0x8C;
inline constexpr std::uint8_t KZ_SUB_GET_STREAM_FLAG_B = 0x90;
inline constexpr std::uint8_t KZ_SUB_GET_STREAM_FLAG_A = 0x92;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_MUTE = 0x94;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_GAIN_L = 0x95;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_GAIN_R = 0x96;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_LEVELS = 0x97;
inline constexpr std::uint8_t KZ_SUB_GET_ENGINE_SWITCH = 0x9A;
inline constexpr std::uint8_t KZ_SUB_GET_ENGINE_VERSION = 0x9B;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_C_MUTE = 0xA6;
inline constexpr std::uint8_t KZ_SUB_CAPTURE_ENGINE = 0xA7;
inline constexpr std::uint8_t KZ_SUB_GET_STREAM_TIMING = 0xA8;
inline constexpr std::uint8_t KZ_SUB_SELECT_INPUT = 0xA9;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_C_GAIN_L = 0xAA;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_C_GAIN_R = 0xAB;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_LEVELS = 0xAD;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_GAIN_L = 0xAE;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_GAIN_R = 0xAF;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_C_BOOST = 0xB1;
inline constexpr std::uint8_t KZ_SUB_SET_SWITCH_B = 0xB2;
inline constexpr std::uint8_t KZ_SUB_SELECT_HW_METERS = 0xB3;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_D_GAIN_L = 0xB4;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_D_GAIN_R = 0xB5;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_B_GAIN_L = 0xB6;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_B_GAIN_R = 0xB7;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_D_BOOST = 0xB8;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_D_MUTE = 0xB9;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_BOOST = 0xBA;
inline constexpr std::uint8_t KZ_SUB_GET_BANK_B_BOOST = 0xBB;
inline constexpr std::uint8_t KZ_SUB_GET_DEFAULT_SAMPLE_RATE = 0xBC;
inline constexpr std::uint8_t KZ_SUB_GET_FORMAT_LOCK = 0xBD;
inline constexpr std::uint8_t KZ_SUB_GET_STREAM_ACTIVE = 0xC0;
inline constexpr std::uint8_t KZ_SUB_GET_ASIO_ACTIVE = 0xC1;
inline constexpr std::uint8_t KZ_SUB_GET_DEFAULT_WORD_SIZE = 0xC2;
inline constexpr std::uint8_t KZ_SUB_GET_SELECTED_INPUT = 0xC3;
// Asked by the command clients for the monitor level (bytes +4 and +5); this driver does not
// implement it and answers STATUS_NOT_IMPLEMENTED.
inline constexpr std::uint8_t KZ_SUB_GET_MONITOR_LEVEL = 0xC4;

// --- KZ_CMD_EVENT_MAP sub-commands (byte 1) ---------------------------------------------------
// The two controller-event maps hold 106 entries of 264 bytes; reads and writes carry the
// entry number in the u32 at +4 and the entry from +8 (272-byte request).

inline constexpr std::uint8_t KZ_EVMAP_SEND_CONTROL = 16;
inline constexpr std::uint8_t KZ_EVMAP_SEND_LED = 17;
inline constexpr std::uint8_t KZ_EVMAP_READ_PRIMARY = 32;
inline constexpr std::uint8_t KZ_EVMAP_READ_SECONDARY = 33;
inline constexpr std::uint8_t KZ_EVMAP_WRITE_PRIMARY = 34;
inline constexpr std::uint8_t KZ_EVMAP_WRITE_SECONDARY = 35;
inline constexpr std::uint8_t KZ_EVMAP_GET_STATE_A = 36;  // tunnel only
inline constexpr std::uint8_t KZ_EVMAP_GET_STATE_B = 37;  // tunnel only

inline constexpr std::uint32_t KZ_EVMAP_ENTRIES = 106;
inline constexpr std::uint32_t KZ_EVMAP_ENTRY_BYTES = 264;
inline constexpr std::uint32_t KZ_EVMAP_REQUEST_BYTES =
    KZ_LEGACY_DATA_OFFSET + KZ_EVMAP_ENTRY_BYTES;
static_assert(KZ_EVMAP_REQUEST_BYTES == 272);

// --- KZ_CMD_VENDOR sub-commands (byte 1) ------------------------------------------------------

inline constexpr std::uint8_t KZ_VENDOR_SEND_INDEXED = 0;
inline constexpr std::uint8_t KZ_VENDOR_SEND_CONTROL = 1;
inline constexpr std::uint8_t KZ_VENDOR_WRITE_MEMORY = 4;
inline constexpr std::uint8_t KZ_VENDOR_READ_STATUS = 0x80;
inline constexpr std::uint8_t KZ_VENDOR_READ_MEMORY = 0x81;

// The memory requests: {KZ_CMD_VENDOR, sub, address high, address low, length} in 32 bytes,
// with up to 8 data bytes at +8 (written, or read back). The status read is the 3-byte request
// {KZ_CMD_VENDOR, KZ_VENDOR_READ_STATUS, 0}; its reply is {version low, version high, state}.
inline constexpr std::uint32_t KZ_VENDOR_MEMORY_REQUEST_BYTES = 32;
inline constexpr std::uint32_t KZ_VENDOR_MEMORY_MAX_BYTES = 8;
inline constexpr std::uint32_t KZ_VENDOR_STATUS_BYTES = 3;
