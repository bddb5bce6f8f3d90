// Sanitizing and filling whole buffers of block state: the array forms of KzSanitizeValue.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"

// Replaces every value of `values` that fails the finite-float rule by `replacement`; answers
// how many it replaced.
inline std::uint32_t KzSanitizeSpan(float* values, std::uint32_t count, float replacement) {
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        replaced += KzSanitizeValue(values[i], replacement);
    }
    return replaced;
}

template <std::uint32_t N>
std::uint32_t KzSanitizeSpan(float (&values)[N], float replacement) {
    return KzSanitizeSpan(values, N, replacement);
}

template <std::uint32_t N>
void KzFillSpan(float (&values)[N], float value) {
    for (float& v : values) {
        v = value;
    }
}
