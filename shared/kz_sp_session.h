// Engine sessions (KSPROPSETID_KzSpFactory): a user-mode program creates private tone engines in
// the driver, attaches thirteen buffers mapped into its process, writes input into them, asks for
// a number of frames to be processed and reads the output taps back, sends engine messages and
// message lists, and reads meters. The set speaks the command block of kz_kmsg_channel.h:
// requests go as KSPROPERTY_KZMSG_SERVICE, message lists as KSPROPERTY_KZMSG_TRANSFER, and the
// records below are the data that follows the u32 length at offset 24.
//
// A session belongs to the process that created it: every other process gets status 1 for it,
// as for an id that names no session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/kz_engine_message.h"

// Ops of a session request.
inline constexpr std::uint32_t KZ_SPSESSION_CREATE = 0;
inline constexpr std::uint32_t KZ_SPSESSION_DESTROY = 1;
inline constexpr std::uint32_t KZ_SPSESSION_QUERY_READY = 2;
inline constexpr std::uint32_t KZ_SPSESSION_COMMAND = 3;
// Destroys every session of the calling process (all of them when the driver asks).
inline constexpr std::uint32_t KZ_SPSESSION_DESTROY_ALL = 0x10000001;

// Sub-commands of KZ_SPSESSION_COMMAND.
inline constexpr std::uint32_t KZ_SPCMD_ATTACH = 0;
inline constexpr std::uint32_t KZ_SPCMD_DETACH = 1;
inline constexpr std::uint32_t KZ_SPCMD_MESSAGE = 2;
inline constexpr std::uint32_t KZ_SPCMD_VERSION = 3;
inline constexpr std::uint32_t KZ_SPCMD_PROCESS = 5;
inline constexpr std::uint32_t KZ_SPCMD_CLEAR_METERS = 7;
inline constexpr std::uint32_t KZ_SPCMD_READ_METER = 8;

// Answer of a message sent to a session without an engine.
inline constexpr std::uint32_t KZ_SPSESSION_NO_ENGINE = 0x7FFFFFFF;

// Buffers of an attached session, in the order their user addresses are answered: 0 the source,
// 1-4 output taps 0-3, 5 the capture target, 6 the second source, 7-8 unused, 9-12 taps 4-7.
inline constexpr std::uint32_t KZ_SPSESSION_BUFFERS = 13;
// Meter entries a session keeps ({u32 clip flag, f32 dB}, -300 dB for silence).
inline constexpr std::uint32_t KZ_SPSESSION_METERS = 30;

// Limits: sessions in the driver and per process, frames of an attach, bytes of one frame.
inline constexpr std::uint32_t KZ_SPSESSION_MAX_SESSIONS = 16;
inline constexpr std::uint32_t KZ_SPSESSION_MAX_PER_PROCESS = 4;
inline constexpr std::uint32_t KZ_SPSESSION_MAX_FRAMES = 8192;
inline constexpr std::uint32_t KZ_SPSESSION_MAX_BYTES_PER_FRAME = 32;

// The audio format of an attach: the engine's 28-byte format record.
struct KzSPSessionFormat {
    float rate;                   // 44100 or 48000, the same on both sides
    std::uint32_t channels;       // output: 2
    std::uint32_t bits;           // 16 or 24 (integer PCM), 32 (float)
    std::uint32_t bytesPerFrame;  // at least the frame's own size, at most 32
    std::uint32_t layout;         // output: 1
    std::uint32_t sampleKind;     // 1 integer PCM, 3 float
    std::uint32_t flags;
};
static_assert(sizeof(KzSPSessionFormat) == 28);

// A request from a 64-bit process (88 bytes).
struct KzSPSessionRequest64 {
    std::uint32_t op;
    std::uint32_t meterIndex;  // KZ_SPCMD_READ_METER
    std::uint32_t reserved0;
    std::uint32_t subCommand;  // KZ_SPSESSION_COMMAND
    std::uint32_t sessionId;   // ops 1, 2 and 3
    std::uint32_t reserved1;
    union {
        KzEngineMessage message;  // KZ_SPCMD_MESSAGE
        std::uint32_t frames;     // KZ_SPCMD_PROCESS
        KzSPSessionFormat input;  // KZ_SPCMD_ATTACH
    };
    KzSPSessionFormat output;     // KZ_SPCMD_ATTACH
    std::uint32_t variantOption;  // KZ_SPCMD_ATTACH
    std::uint32_t bufferFrames;   // KZ_SPCMD_ATTACH
};
static_assert(sizeof(KzSPSessionRequest64) == 88);
static_assert(offsetof(KzSPSessionRequest64, sessionId) == 16);
static_assert(offsetof(KzSPSessionRequest64, message) == 24);
static_assert(offsetof(KzSPSessionRequest64, output) == 52);
static_assert(offsetof(KzSPSessionRequest64, variantOption) == 80);
static_assert(offsetof(KzSPSessionRequest64, bufferFrames) == 84);

// A request from a 32-bit process (84 bytes): the message is packed and nothing pads the id.
#pragma pack(push, 4)
struct KzSPSessionRequest32 {
    std::uint32_t op;
    std::uint32_t meterIndex;
    std::uint32_t reserved0;
    std::uint32_t subCommand;
    std::uint32_t sessionId;
    union {
        KzPackedEngineMessage message;
        std::uint32_t frames;
        KzSPSessionFormat input;
    };
    KzSPSessionFormat output;
    std::uint32_t variantOption;
    std::uint32_t bufferFrames;
};
#pragma pack(pop)
static_assert(sizeof(KzSPSessionRequest32) == 84);
static_assert(offsetof(KzSPSessionRequest32, message) == 20);
static_assert(offsetof(KzSPSessionRequest32, output) == 48);
static_assert(offsetof(KzSPSessionRequest32, variantOption) == 76);
static_assert(offsetof(KzSPSessionRequest32, bufferFrames) == 80);

inline constexpr std::uint32_t KZ_SPSESSION_REQUEST_BYTES64 = sizeof(KzSPSessionRequest64);
inline constexpr std::uint32_t KZ_SPSESSION_REQUEST_BYTES32 = sizeof(KzSPSessionRequest32);

// A message-list transfer: the session id, then the list. A 64-bit process sends a u64 whose low
// 32 bits are the id and a list in the 16-byte form from offset 8; a 32-bit process sends a u32
// id and a list in the packed form from offset 4. The answer of the list is the reply's value.
inline constexpr std::uint32_t KZ_SPSESSION_LIST_OFFSET64 = 8;
inline constexpr std::uint32_t KZ_SPSESSION_LIST_OFFSET32 = 4;
