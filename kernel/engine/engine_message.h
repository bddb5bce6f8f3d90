// Engine messages as the engine reads them. The records, the word layout, the ids, classes and
// results are what user mode and the driver share (shared/kz_engine_message.h); here are the
// engine's own rules on them: the engine modes, the finite-float rule and the builders of the
// packed meter words. Message lists and their size checks are in engine_message_list.h.
#pragma once

#include <bit>
#include <cstdint>

#include "shared/kz_engine_message.h"

// Engine mode word: 0 to 4; mode 4 copies the converted left input to the capture target.
inline constexpr std::uint32_t KZ_ENGINE_MODE_MAX = 4;
inline constexpr std::uint32_t KZ_ENGINE_MODE_CAPTURE_INPUT = 4;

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
