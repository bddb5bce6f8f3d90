// The polyphase FIR interpolators of the oversampled shaper: for each oversampling factor N of 2,
// 4 and 6 and each table rate (44100, 48000 Hz) one table of N rows (output phases) of 5 taps
// (N = 2, 4) or 6 taps (N = 6). Oversampled sample N i + k = sum over j of row_k[j] x b[i - j],
// b[i] the base-rate sample of frame i, tap j its age (newest first). Each row passes DC at close
// to unit gain (0.98 to 1.012); the second half of the rows are the first half reversed.
#pragma once

#include <cstdint>

struct KzOversamplingTable {
    std::uint32_t factor;  // N: rows, one per output phase
    std::uint32_t taps;    // taps per row
    const float* rows;     // factor x taps values, row after row

    float Tap(std::uint32_t phase, std::uint32_t age) const { return rows[phase * taps + age]; }
};

// Most taps of any table.
inline constexpr std::uint32_t KZ_OVERSAMPLING_MAX_TAPS = 6;

// The table of a factor at a table rate index (0: 44100 Hz, 1: 48000 Hz); null for a factor
// without a table (1 and any factor but 2, 4, 6) or an index that is not a table rate.
const KzOversamplingTable* KzFindOversamplingTable(std::uint32_t factor, std::uint32_t rateIndex);
