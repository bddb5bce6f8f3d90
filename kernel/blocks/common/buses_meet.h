// Whether two buses of `frames` samples overlap: what the pair loops check before running two
// blocks in one loop.
#pragma once

#include <cstdint>

inline bool KzBusesMeet(const float* a, const float* b, std::uint32_t frames) {
    return a != nullptr && b != nullptr && a < b + frames && b < a + frames;
}
