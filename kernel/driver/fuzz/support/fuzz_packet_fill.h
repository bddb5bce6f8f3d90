// What the isochronous fuzz target writes into an IN packet from its script: the packet's 16
// bytes repeated, or the special floats they pick, one a word. Each fill copies what it has
// already written, doubling, so a packet of a few kilobytes takes a handful of copies: a loop of
// one byte a step, with libFuzzer's compare hooks on its counter, was a fifth of the target's
// processor time.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// The floats a script's byte picks (its value modulo 8) where a packet asks for special floats.
inline constexpr std::array<float, 8> kKzFuzzSpecialFloats = {
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::denorm_min(),
    3.0e38f,
    -1.0f,
    std::bit_cast<float>(0xFFFFFFFFu),
    1.0e-20f};

// Writes `length` bytes of `pattern` (`period` bytes, repeated from its start) into `buffer`.
inline void KzFuzzFillRepeating(const std::uint8_t* pattern, std::size_t period,
                                std::uint8_t* buffer, std::size_t length) {
    std::size_t done = std::min(period, length);
    std::memcpy(buffer, pattern, done);
    // `done` stays a whole number of periods until the last copy.
    while (done < length) {
        const std::size_t n = std::min(done, length - done);
        std::memcpy(buffer + done, buffer, n);
        done += n;
    }
}

// Without `specials`: `bytes` repeated over `length`. With it: word w of the packet (each whole
// word within `length`) holds the special float that bytes[w % 16] picks; the bytes after the
// last whole word keep what they held.
inline void KzFuzzFillPacket(const std::array<std::uint8_t, 16>& bytes, bool specials,
                             std::uint8_t* buffer, std::size_t length) {
    if (!specials) {
        KzFuzzFillRepeating(bytes.data(), bytes.size(), buffer, length);
        return;
    }
    std::array<std::uint8_t, 4 * 16> words{};  // one float for each of the 16 bytes
    for (std::size_t w = 0; w < bytes.size(); ++w) {
        std::memcpy(words.data() + 4 * w, &kKzFuzzSpecialFloats[bytes[w] % 8], 4);
    }
    KzFuzzFillRepeating(words.data(), words.size(), buffer, length / 4 * 4);
}
