// The fields of the packed version value (see kz_version.h): major in bits
// 24-31, minor tens digit in 20-23, minor units digit in 16-19, build in 8-15
// and the revision letter ('a'..'z', or 0) in 0-7. 0xFFFFFFFF means "no version".
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KZ_VERSION_NONE = 0xFFFFFFFFu;

inline constexpr unsigned KZ_VERSION_MAJOR_SHIFT = 24;
inline constexpr unsigned KZ_VERSION_MINOR_SHIFT = 20;
inline constexpr unsigned KZ_VERSION_SUB_SHIFT = 16;
inline constexpr unsigned KZ_VERSION_BUILD_SHIFT = 8;
inline constexpr std::uint32_t KZ_VERSION_BYTE_MASK = 0xFFu;

// The revision letter as it is stored: 'A'..'Z' become lower case, anything
// outside the alphabet becomes 0 (no letter).
constexpr std::uint8_t KzVersionLetterByte(char letter) {
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    return (letter >= 'a' && letter <= 'z') ? static_cast<std::uint8_t>(letter) : 0;
}

// Packs the five parts, each taken as its 8 bits, shifted to its field and combined with OR.
// The digits are not masked: a digit above 15 spills into the field above it (minor 16 sets the
// lowest major bit), as the stored values and the programs that read them have it.
constexpr std::uint32_t KzPackVersion(std::uint8_t major, std::uint8_t minorDigit,
                                      std::uint8_t subDigit, std::uint8_t build, char letter) {
    return static_cast<std::uint32_t>(major) << KZ_VERSION_MAJOR_SHIFT |
           static_cast<std::uint32_t>(minorDigit) << KZ_VERSION_MINOR_SHIFT |
           static_cast<std::uint32_t>(subDigit) << KZ_VERSION_SUB_SHIFT |
           static_cast<std::uint32_t>(build) << KZ_VERSION_BUILD_SHIFT |
           KzVersionLetterByte(letter);
}
