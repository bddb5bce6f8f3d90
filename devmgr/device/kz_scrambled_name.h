// Scrambled storage of a name: the inverse of UnscrambleTypeName, made at
// compile time, so the table holds the scrambled bytes while the source
// shows the text. The key needs its top bit set (it marks the name as
// scrambled through the first byte).
#pragma once

#include <array>
#include <cstddef>

template <std::size_t N>
constexpr std::array<char, N> KzScrambleName(const char (&plain)[N], unsigned char key) {
    std::array<char, N> stored{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const auto p = static_cast<unsigned char>(plain[i]);
        const auto chained =
            (i % 2 == 1)
                ? static_cast<unsigned char>(p ^ (static_cast<unsigned char>(plain[i - 1]) | 0x80))
                : p;
        stored[i] = static_cast<char>(chained ^ key);
    }
    stored[N - 1] = static_cast<char>(key);  // in place of the terminator
    return stored;
}
