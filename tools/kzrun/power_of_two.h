// 2^e as a double, formed from its bits: exactly what std::ldexp(1.0, e) gives, without a
// library call for every sample the runner converts.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

inline double KzPowerOfTwo(int e) {
    if (e < -1022 || e > 1023) {
        return std::ldexp(1.0, e);  // outside the normal range: no sample width comes here
    }
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + e) << 52);
}
