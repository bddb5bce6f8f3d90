// Fetching a delay line's stretch into the cache ahead of a call: the lines of a patch's delays
// together outgrow the cache, and each call begins where the block's last one left.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

// Fetches the stretch of a ring of `length` samples that `frames` frames read from `from` on (a
// few samples before it too) or write. Changes nothing the block computes.
[[gnu::always_inline]] inline void KzFetchStretch(const float* ring, std::uint32_t length,
                                                  std::uint32_t from, std::uint32_t frames) {
    if (length < 4 * KZ_BLOCK_FRAMES || from >= length) {
        return;  // a short line stays in the cache; every address fetched lies in the ring
    }
    from = from >= 16 ? from - 16 : from + length - 16;
    for (std::uint32_t k = 0; k <= frames + 32; k += 16) {
        const std::uint32_t at = from + k;
        __builtin_prefetch(ring + (at < length ? at : at - length), 1);
    }
}
