// Engine messages: the 16-byte and packed 8-byte records, the message word layout, the
// engine-level ids and classes, the finite-float rule, the engine result codes and the packed
// meter words. Message lists (several messages, a notch-bank description or a patch stream in one
// request) and their size checks are in engine_message_list.h.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Engine results (u32), answered by every message executor and by KzBlock::SetParam.
inline constexpr std::uint32_t KZ_ENGINE_OK = 0;
inline constexpr std::uint32_t KZ_ENGINE_ERR_UNSUPPORTED = 1;
inline constexpr std::uint32_t KZ_ENGINE_ERR_BAD_VALUE = 2;
inline constexpr std::uint32_t KZ_ENGINE_ERR_UNKNOWN = 3;
inline constexpr std::uint32_t KZ_ENGINE_ERR_NO_VARIANT = 4;
// Answer of the host and session executors when no engine exists.
inline constexpr std::uint32_t KZ_ENGINE_NO_ENGINE = 0x7FFFFFFF;

// 16-byte form (64-bit callers and the device-proxy path).
struct KzEngineMessage {
    std::uint32_t word;       // target | id << 16 | class << 28
    std::uint32_t reserved0;  // never read by the engine; copied along to the variant
    std::uint32_t value;      // f32 bit pattern or u32, as the id says
    std::uint32_t reserved1;  // never read by the engine; copied along to the variant
};
static_assert(sizeof(KzEngineMessage) == 16);
static_assert(offsetof(KzEngineMessage, value) == 8);

// Packed form (32-bit callers): bits 0-31 the word, bits 32-63 the value.
using KzPackedEngineMessage = std::uint64_t;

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

// Engine mode word: 0 to 4; mode 4 copies the converted left input to the capture target.
inline constexpr std::uint32_t KZ_ENGINE_MODE_MAX = 4;
inline constexpr std::uint32_t KZ_ENGINE_MODE_CAPTURE_INPUT = 4;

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

// Finite-float rule: a float from outside is refused when its exponent bits are all ones
// (infinity, NaN) or all zero with a non-zero mantissa (denormal). Both zeros pass. Integer
// parameters (types, modes, banks, switches) skip this rule.
constexpr bool KzIsAcceptableFloatBits(std::uint32_t bits) {
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    const std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFFu) {
        return false;
    }
    return !(exponent == 0 && mantissa != 0);
}
inline bool KzIsAcceptableFloat(float v) {
    return KzIsAcceptableFloatBits(std::bit_cast<std::uint32_t>(v));
}
// For sanitizing passes: replaces v by `replacement` when v fails the rule; answers 1 if it did.
inline std::uint32_t KzSanitizeValue(float& v, float replacement) {
    if (KzIsAcceptableFloat(v)) {
        return 0;
    }
    v = replacement;
    return 1;
}
constexpr float KzFloatFromBits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}
constexpr std::uint32_t KzBitsFromFloat(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Meter answer words (bit 31 set: data, not a failure).
inline constexpr std::uint32_t KZ_METER_WORD_FLAG = 0x80000000u;
inline constexpr std::uint32_t KZ_VARIANT_STATUS_ACTIVE = 0x04000000u;

// Input level word: bits 0-23 the 16-bit level sign-extended to 24 bits; bits 24 and 25 both
// set when the meter clipped.
constexpr std::uint32_t KzMakeInputLevelWord(std::int32_t level16, bool clipped) {
    const std::uint32_t level =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(level16))) &
        0xFFFFFFu;
    return KZ_METER_WORD_FLAG | level | (clipped ? 0x03000000u : 0u);
}
// Input pair word: bits 12-23 first level >> 4, bits 0-11 second level >> 4, bit 24 either
// clipped, bit 25 first clipped.
constexpr std::uint32_t KzMakeInputPairWord(std::int32_t first16, bool firstClipped,
                                            std::int32_t second16, bool secondClipped) {
    const std::uint32_t a =
        static_cast<std::uint32_t>(static_cast<std::int16_t>(first16) >> 4) & 0xFFFu;
    const std::uint32_t b =
        static_cast<std::uint32_t>(static_cast<std::int16_t>(second16) >> 4) & 0xFFFu;
    return KZ_METER_WORD_FLAG | (a << 12) | b |
           ((firstClipped || secondClipped) ? 0x01000000u : 0u) | (firstClipped ? 0x02000000u : 0u);
}
// Output level word: bits 12-23 and 0-11 both carry (level >> 4) of output stage 0's first
// meter; bit 25 that meter clipped; bit 24 its second meter clipped.
constexpr std::uint32_t KzMakeOutputLevelWord(std::int32_t level16, bool firstClipped,
                                              bool secondClipped) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(static_cast<std::int16_t>(level16) >> 4) & 0xFFFu;
    return KZ_METER_WORD_FLAG | (v << 12) | v | (firstClipped ? 0x02000000u : 0u) |
           (secondClipped ? 0x01000000u : 0u);
}
