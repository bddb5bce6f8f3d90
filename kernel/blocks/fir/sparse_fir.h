// The parts the two sparse FIR blocks share:
//  - KzSparseFirBank: eight coefficient sets of 64 taps, one per bank (4) and table rate
//    (44100, 48000 Hz; common/table_rates.h); set = bank x 2 + rate index;
//  - KzSparseFirGeometry: where the taps of the active set lie in the history, and the limits
//    that keep them inside it;
//  - KzSparseFir<N>: a history of N samples and the per-block filter run over it.
//
// Tap j (coefficient j of the set) acts at a delay of offset + j x stride samples. The history
// holds the newest sample of frame i at head + i, head = (length - 1) x stride + offset; after
// each block the last `head` samples move to the front, so the next block continues the same time
// line.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/blocks/common/table_rates.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

inline constexpr std::uint32_t KZ_SPARSE_FIR_TAPS = 64;
inline constexpr std::uint32_t KZ_SPARSE_FIR_BANKS = 4;
inline constexpr std::uint32_t KZ_SPARSE_FIR_RATES = KZ_TABLE_RATE_COUNT;
inline constexpr std::uint32_t KZ_SPARSE_FIR_SETS = KZ_SPARSE_FIR_BANKS * KZ_SPARSE_FIR_RATES;

struct KzSparseFirBank {
    // Coefficient magnitudes below this (other than 0) are stored as 0.
    static constexpr float kSmallest = 1e-15f;

    static constexpr std::uint32_t SetIndex(std::uint32_t bank, std::uint32_t rateIndex) {
        return bank * KZ_SPARSE_FIR_RATES + rateIndex;
    }

    // Stores coefficient `tap` of set `set` (both in range: the caller checks them).
    void Store(std::uint32_t set, std::uint32_t tap, float v) {
        coefficients[set][tap] = (v != 0.0f && v < kSmallest && v > -kSmallest) ? 0.0f : v;
    }
    // Coefficients that fail the finite-float rule become 0; answers how many.
    std::uint32_t Sanitize();

    float coefficients[KZ_SPARSE_FIR_SETS][KZ_SPARSE_FIR_TAPS] = {};
};

struct KzSparseFirGeometry {
    const float* taps = nullptr;  // coefficients 0 .. length - 1 of the active set
    std::uint32_t length = 1;
    std::uint32_t stride = 1;
    std::uint32_t head = 0;  // history position of the newest sample of frame 0
    float gain = 1.0f;       // output gain

    static constexpr std::uint32_t HeadOf(std::uint32_t length, std::uint32_t offset,
                                          std::uint32_t stride) {
        return (length - 1) * stride + offset;
    }
};

template <std::uint32_t N>
class KzSparseFir {
  public:
    static constexpr std::uint32_t kHistory = N;
    // Largest head that leaves room for a whole block behind it.
    static constexpr std::uint32_t kMaxHead = N - KZ_BLOCK_FRAMES;

    KzSparseFir() { Clear(); }

    // Every history sample 1e-15.
    void Clear() { KzFillSpan(history_, KZ_ANTI_DENORMAL); }
    // History samples that fail the finite-float rule become 1e-15; answers how many.
    std::uint32_t Sanitize() { return KzSanitizeSpan(history_, KZ_ANTI_DENORMAL); }

    // Runs n frames (at most 128): the input, scaled by the fade (one step per frame), enters
    // the history; out[i] = (add[i] when `add` is given) + the sum over the taps, times the
    // geometry's gain. `out` may be `in` or `add`. The geometry must have been checked:
    // head <= kMaxHead, 1 <= length <= 64.
    void Run(const KzSparseFirGeometry& g, const float* in, const float* add, float* out,
             std::uint32_t n, KzParamSmoother& fade) {
        n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        float* const h = history_;
        const float* const last = g.taps + (g.length - 1);
        const std::uint32_t length = g.length;
        const std::uint32_t stride = g.stride;
        const std::uint32_t head = g.head;
        const float gain = g.gain;
        for (std::uint32_t i = 0; i < n; ++i) {
            h[head + i] = fade.Step() * in[i];
            // Oldest tap first: history[i + k x stride] meets coefficient length - 1 - k.
            const float* x = h + i;
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < length; ++k) {
                sum += x[k * stride] * *(last - k);
            }
            out[i] = add != nullptr ? (add[i] + sum) * gain : sum * gain;
        }
        // The next block continues the time line: history[0 .. head) = history[n .. n + head).
        for (std::uint32_t i = 0; i < head; ++i) {
            h[i] = h[n + i];
        }
    }

    const float* History() const { return history_; }

  private:
    float history_[N];
};
