// The half-band interpolator and decimator as they were before their calls kept only the state
// the next call reads: each copied a call's frames into the object (the interpolator its inputs
// into a history of a call's length and its outputs into a staging buffer it copied out of, the
// decimator its inputs into a buffer the stage ran on). Kept for the identity tests.
#pragma once

#include <cstdint>

#include "kernel/blocks/rate/half_band_interpolator.h"
#include "kernel/blocks/rate/half_band_stage.h"
#include "kernel/engine/block.h"

namespace kz_test {

struct HalfBandInterpolatorReference {
    static constexpr std::uint32_t kHistoryFrames = 3;
    std::uint32_t carry = 0;
    float staging[KZ_BLOCK_FRAMES + 1];
    float history[kHistoryFrames + KZ_BLOCK_FRAMES / 2 + 1];

    HalfBandInterpolatorReference() {
        for (float& v : staging) {
            v = KZ_ANTI_DENORMAL;
        }
        for (float& v : history) {
            v = KZ_ANTI_DENORMAL;
        }
    }

    std::uint32_t Process(const float* in, std::uint32_t n, float* out) {
        n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        const std::uint32_t c = carry;
        const std::uint32_t m = (c + n) / 2;
        carry = (c + n) % 2;
        float* h = history;
        for (std::uint32_t k = 0; k < m; ++k) {
            h[kHistoryFrames + k] = in[k];
        }
        const float* g = KZ_HALF_BAND_KERNEL;
        float* staged = staging + 1 - c;
        for (std::uint32_t k = 0; k < m; ++k) {
            staged[2 * k] = g[1] * h[k] + g[3] * h[k + 1] + g[5] * h[k + 2];
            staged[2 * k + 1] = g[0] * h[k] + g[2] * h[k + 1] + g[4] * h[k + 2] + g[6] * h[k + 3];
        }
        for (std::uint32_t k = 0; k < kHistoryFrames; ++k) {
            h[k] = h[m + k];
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            out[i] = staging[i];
        }
        staging[0] = staging[n];
        return m;
    }
};

struct HalfBandDecimatorReference {
    std::uint32_t carry = 0;
    float buffer[KZ_BLOCK_FRAMES + 1];
    KzHalfBandStage stage;

    HalfBandDecimatorReference() {
        for (float& v : buffer) {
            v = KZ_ANTI_DENORMAL;
        }
    }

    std::uint32_t Process(const float* in, std::uint32_t n, float* out) {
        n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        const std::uint32_t waiting = carry;
        for (std::uint32_t i = 0; i < n; ++i) {
            buffer[waiting + i] = in[i];
        }
        const std::uint32_t total = waiting + n;
        const std::uint32_t pairs = total / 2;
        carry = total % 2;
        stage.Run(buffer, out, pairs);
        if (carry != 0) {
            buffer[0] = buffer[2 * pairs];
        }
        return pairs;
    }
};

}  // namespace kz_test
