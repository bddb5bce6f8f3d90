// Engine messages: how everything outside the tone engine changes it. One message carries a
// 32-bit message word and a 32-bit value, in a 16-byte record (64-bit callers and the device
// proxy) or an 8-byte packed form (32-bit callers). Message lists carry several messages, a
// notch-bank description or a patch stream in one request, again in both forms. Every executor
// answers a u32 engine result.
//
// Message word: bits 0-15 the target, bits 16-27 the message id (class 0) or sub-id / block
// slot, bits 28-31 the class. A word of 0x10000000 or more goes whole to the active variant.
#pragma once

#include <cstddef>
#include <cstdint>

// --- results ---------------------------------------------------------------------------------

inline constexpr std::uint32_t KZ_ENGINE_OK = 0;
inline constexpr std::uint32_t KZ_ENGINE_ERR_UNSUPPORTED = 1;
inline constexpr std::uint32_t KZ_ENGINE_ERR_BAD_VALUE = 2;
inline constexpr std::uint32_t KZ_ENGINE_ERR_UNKNOWN = 3;
inline constexpr std::uint32_t KZ_ENGINE_ERR_NO_VARIANT = 4;
// Answer of the host and session executors when no engine exists.
inline constexpr std::uint32_t KZ_ENGINE_NO_ENGINE = 0x7FFFFFFF;

// Answer words with bit 31 set (the meter and status words) are data, not failures.
inline constexpr std::uint32_t KZ_METER_WORD_FLAG = 0x80000000u;
// Variant status word: set when a variant is active and reports itself active.
inline constexpr std::uint32_t KZ_VARIANT_STATUS_ACTIVE = 0x04000000u;

// --- the records -----------------------------------------------------------------------------

// 16-byte form (64-bit callers and the device-proxy path).
struct KzEngineMessage {
    std::uint32_t word;       // target | id << 16 | class << 28
    std::uint32_t reserved0;  // never read by the engine; copied along to the variant
    std::uint32_t value;      // f32 bit pattern or u32, as the id says
    std::uint32_t reserved1;  // never read by the engine; copied along to the variant
};
static_assert(sizeof(KzEngineMessage) == 16);
static_assert(offsetof(KzEngineMessage, value) == 8);

// Packed form (32-bit callers): one little-endian 64-bit quantity, bits 0-31 the word, bits
// 32-63 the value.
using KzPackedEngineMessage = std::uint64_t;
static_assert(sizeof(KzPackedEngineMessage) == 8);

// Message classes (bits 28-31 of the word).
inline constexpr std::uint32_t KZ_ENGINE_CLASS_ENGINE = 0;
inline constexpr std::uint32_t KZ_ENGINE_CLASS_VARIANT = 1;
inline constexpr std::uint32_t KZ_ENGINE_CLASS_BLOCK_PARAM = 2;
inline constexpr std::uint32_t KZ_ENGINE_CLASS_SOURCE = 3;
// A word at or above this goes whole to the active variant.
inline constexpr std::uint32_t KZ_ENGINE_VARIANT_WORD_MIN = 0x10000000u;

// Engine-level message ids (class 0, bits 16-27).
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_STAGE_GAIN = 1;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_STAGE_INVERT = 2;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_STAGE_MUTE = 3;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_STAGE_BALANCE = 4;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_MODE = 5;
inline constexpr std::uint32_t KZ_ENGINE_MSG_READ_INPUT_METER = 6;
inline constexpr std::uint32_t KZ_ENGINE_MSG_GET_OUTPUT_METER_WORD = 7;
inline constexpr std::uint32_t KZ_ENGINE_MSG_ENABLE_NOTCH_BANK = 8;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_SAMPLE_RATE = 9;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SELECT_VARIANT = 10;
inline constexpr std::uint32_t KZ_ENGINE_MSG_GET_VARIANT_STATUS = 11;
inline constexpr std::uint32_t KZ_ENGINE_MSG_GET_INPUT_METER_WORD = 12;
inline constexpr std::uint32_t KZ_ENGINE_MSG_READ_INPUT_METER_PAIR = 13;
inline constexpr std::uint32_t KZ_ENGINE_MSG_GET_INPUT_METER_PAIR_WORD = 14;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_STAGE_FLAG = 15;
inline constexpr std::uint32_t KZ_ENGINE_MSG_SET_INPUT_GAIN = 16;
inline constexpr std::uint32_t KZ_ENGINE_MSG_RESET = 17;

// Word fields.
constexpr std::uint32_t KzMessageTarget(std::uint32_t word) {
    return word & 0xFFFFu;
}
constexpr std::uint32_t KzMessageId(std::uint32_t word) {
    return (word >> 16) & 0xFFFu;
}
constexpr std::uint32_t KzMessageClass(std::uint32_t word) {
    return word >> 28;
}
constexpr std::uint32_t KzMakeMessageWord(std::uint32_t cls, std::uint32_t id,
                                          std::uint32_t target) {
    return (cls << 28) | ((id & 0xFFFu) << 16) | (target & 0xFFFFu);
}

// Packed form fields.
constexpr std::uint32_t KzPackedWord(KzPackedEngineMessage m) {
    return static_cast<std::uint32_t>(m);
}
constexpr std::uint32_t KzPackedValue(KzPackedEngineMessage m) {
    return static_cast<std::uint32_t>(m >> 32);
}
constexpr KzPackedEngineMessage KzPackMessage(std::uint32_t word, std::uint32_t value) {
    return (static_cast<std::uint64_t>(value) << 32) | word;
}
// The 16-byte form with the same meaning as a packed message.
constexpr KzEngineMessage KzUnpackMessage(KzPackedEngineMessage m) {
    return KzEngineMessage{KzPackedWord(m), 0, KzPackedValue(m), 0};
}

// --- message lists ---------------------------------------------------------------------------

// 16-byte form (64-bit callers and the device-proxy path); KzEngineMessage items follow.
struct KzEngineMessageList {
    std::uint32_t word;       // bits 16-27 list kind, 28-31 class, 0-15 base slot (patch stream)
    std::uint32_t reserved0;  // not read
    std::uint32_t count;      // message count (kind 1) or payload length in bytes (patch stream)
    std::uint32_t reserved1;  // not read
};
static_assert(sizeof(KzEngineMessageList) == 16);
static_assert(offsetof(KzEngineMessageList, count) == 8);

// Packed form (32-bit callers); KzPackedEngineMessage items follow.
struct KzPackedEngineMessageList {
    std::uint32_t word;
    std::uint32_t count;
};
static_assert(sizeof(KzPackedEngineMessageList) == 8);
static_assert(offsetof(KzPackedEngineMessageList, count) == 4);

// Header sizes of the two forms; the payload follows the header.
inline constexpr std::uint32_t KZ_MESSAGE_LIST_HEADER16 = sizeof(KzEngineMessageList);
inline constexpr std::uint32_t KZ_MESSAGE_LIST_HEADER8 = sizeof(KzPackedEngineMessageList);

// List kinds (bits 16-27 of a list word below 0x10000000). Kind 2 carries {u32 band count n;
// n pairs of (f32 centre frequency in Hz, f32 Q)}. Any other kind does nothing.
inline constexpr std::uint32_t KZ_LIST_KIND_MESSAGES = 1;
inline constexpr std::uint32_t KZ_LIST_KIND_NOTCH_BANK = 2;
