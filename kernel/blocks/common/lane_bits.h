// Bitwise AND of a float lane (KzFloat4 or float) with a 32-bit mask in every lane: the sign,
// exponent and mantissa bits a mask keeps, the same bits for each lane as for one float.
#pragma once

#include <bit>
#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"

using KzUint4 = std::uint32_t __attribute__((vector_size(16)));

template <typename V>
inline V KzLaneAndBits(V x, std::uint32_t mask) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & mask);
    } else {
        return std::bit_cast<KzFloat4>(std::bit_cast<KzUint4>(x) & mask);
    }
}
