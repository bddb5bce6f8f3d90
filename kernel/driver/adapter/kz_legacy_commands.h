// The legacy requests as the tunnel property (KSPROPSETID_KzDrvIO id 0) and
// the filter's audio properties run them: small byte-coded requests whose
// reply is written over the request.
//
// Request layout: byte 0 command, byte 1 sub-command or first argument, bytes
// 2 and 3 further arguments (byte 3 of KZ_CMD_CONFIG receives the reply
// length), u32 at +4 the first value, u32 at +8 the second value.
//
// This build runs the commands the tunnel and the audio properties need:
// NOP, CONFIG (the sub-commands listed below), BUILD_DATE, STATISTICS,
// START_STREAM, STOP_STREAM, CAPTURE, EVENT_MAP (its argument checks) and
// VERSION. The vendor passthrough answers STATUS_NOT_IMPLEMENTED; an unknown
// command STATUS_INVALID_PARAMETER (statistics 0 and 23); an unknown
// sub-command STATUS_NOT_IMPLEMENTED with the reply length unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

class KzUsbDevice;
class KzChannelGainBank;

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

inline constexpr std::uint8_t KZ_SUB_SET_ENGINE_ACTIVE = 0x03;
inline constexpr std::uint8_t KZ_SUB_SET_OUTPUT_MUTE = 0x14;
inline constexpr std::uint8_t KZ_SUB_SET_OUTPUT_GAIN_L = 0x15;
inline constexpr std::uint8_t KZ_SUB_SET_OUTPUT_GAIN_R = 0x16;
inline constexpr std::uint8_t KZ_SUB_SET_CAPTURE_GAIN_L = 0x2E;
inline constexpr std::uint8_t KZ_SUB_SET_CAPTURE_GAIN_R = 0x2F;
inline constexpr std::uint8_t KZ_SUB_SET_CAPTURE_BOOST = 0x3A;
inline constexpr std::uint8_t KZ_SUB_GET_PPU = 0x8A;
inline constexpr std::uint8_t KZ_SUB_GET_SAMPLE_RATE = 0x8B;
inline constexpr std::uint8_t KZ_SUB_GET_WORD_SIZE = 0x8C;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_MUTE = 0x94;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_GAIN_L = 0x95;
inline constexpr std::uint8_t KZ_SUB_GET_OUTPUT_GAIN_R = 0x96;
inline constexpr std::uint8_t KZ_SUB_CAPTURE_ENGINE = 0xA7;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_GAIN_L = 0xAE;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_GAIN_R = 0xAF;
inline constexpr std::uint8_t KZ_SUB_GET_CAPTURE_BOOST = 0xBA;
inline constexpr std::uint8_t KZ_SUB_GET_DEFAULT_SAMPLE_RATE = 0xBC;
inline constexpr std::uint8_t KZ_SUB_GET_FORMAT_LOCK = 0xBD;
inline constexpr std::uint8_t KZ_SUB_GET_STREAM_ACTIVE = 0xC0;
inline constexpr std::uint8_t KZ_SUB_GET_DEFAULT_WORD_SIZE = 0xC2;
inline constexpr std::uint8_t KZ_SUB_GET_SELECTED_INPUT = 0xC3;

inline constexpr std::uint8_t KZ_EVMAP_READ_PRIMARY = 32;
inline constexpr std::uint8_t KZ_EVMAP_WRITE_SECONDARY = 35;

// Bytes of the engine capture that KZ_CMD_CAPTURE needs room for.
inline constexpr ULONG KZ_CAPTURE_BYTES = 0x40F00;
// The build-date text with its line feed and NUL.
inline constexpr ULONG KZ_BUILD_DATE_BYTES = 25;
// Statistics counter of requests without buffer and unknown tunnel commands.
inline constexpr std::size_t KZ_STAT_BAD_REQUEST = 23;
// The engine's answer when no tone engine is there to run a message.
inline constexpr std::uint32_t KZ_NO_ENGINE_RESULT = 0x7FFFFFFF;

// The streaming engine's parts that the commands reach. Members the device
// does not offer are null: gain sets then only store their value, engine
// messages answer KZ_NO_ENGINE_RESULT and the engine capture fails.
struct KzCommandTargets {
    KzChannelGainBank* outputBank = nullptr;   // bank E
    KzChannelGainBank* captureBank = nullptr;  // bank A
    // One 16-byte engine message (list = false) or a message list.
    std::uint32_t (*sendEngineMessage)(void* context, const void* message, std::uint32_t bytes,
                                       bool list, bool packed) = nullptr;
    NTSTATUS (*captureEngineInput)(void* context, void* target, std::uint32_t bytes) = nullptr;
    void* context = nullptr;
};
KzCommandTargets KzCommandTargetsOf(KzUsbDevice* device);

// The values the gain and mute sub-commands store (1/65536 dB; flags 0/1).
struct KzCommandState {
    std::int32_t outputGain[2];
    std::int32_t captureGain[2];
    std::uint32_t outputMute;
    std::uint32_t captureBoost;
    std::uint32_t engineActive;
};
extern KzCommandState g_KzCommandState;
// Back to the values of a freshly initialised device.
void KzCommandStateReset();

// Runs one legacy request in place; `length` is the room of the buffer.
// Answers the status and, in *replyLength, the reply length.
NTSTATUS KzRunLegacyCommand(KzUsbDevice* device, std::uint8_t* request, ULONG length,
                            ULONG* replyLength);

// One KZ_CMD_CONFIG sub-command with a value (RunSub): a set passes *value, a
// get answers it in *value.
NTSTATUS KzRunSubCommand(KzUsbDevice* device, std::uint8_t sub, std::int32_t* value, bool set);

// Sends an engine message or list from the tunnel (`packed`: the 32-bit
// callers' packed forms). Answers the engine's result.
std::uint32_t KzSendTunnelEngineMessage(KzUsbDevice* device, const void* message,
                                        std::uint32_t bytes, bool packed);
