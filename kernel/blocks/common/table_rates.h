// The two sample rates for which blocks with per-rate tables (sparse FIR coefficient sets,
// oversampling interpolators, table-shaper curves) carry a table of their own.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KZ_TABLE_RATE_COUNT = 2;
inline constexpr std::uint32_t KZ_TABLE_RATES[KZ_TABLE_RATE_COUNT] = {44100, 48000};

// The index of a rate in KZ_TABLE_RATES, the rate truncated to an integer (44100.7 is 44100);
// false for any other rate, NaN included.
inline bool KzTableRateIndex(float rate, std::uint32_t& index) {
    // Compared as floats first, so that no out-of-range value is converted to an integer.
    if (!(rate >= 1.0f && rate < 1.0e6f)) {
        return false;
    }
    const auto whole = static_cast<std::uint32_t>(rate);
    for (std::uint32_t i = 0; i < KZ_TABLE_RATE_COUNT; ++i) {
        if (whole == KZ_TABLE_RATES[i]) {
            index = i;
            return true;
        }
    }
    return false;
}
