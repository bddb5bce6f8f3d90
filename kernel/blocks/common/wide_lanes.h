// Eight floats a vector, for the loops built for processors with AVX-512F and VL (see
// wide_vectors.h), whose 256-bit operations cost what 128-bit ones do. Each lane's operations
// are the scalar ones, so a loop over these gives the bits of its four-lane or scalar form.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"

#if KZ_WIDE_VECTORS_BUILT
using KzFloat8 = float __attribute__((vector_size(32)));

[[gnu::always_inline]] KZ_WIDE_VECTORS inline KzFloat8 KzSplat8(float v) {
    return KzFloat8{v, v, v, v, v, v, v, v};
}

[[gnu::always_inline]] KZ_WIDE_VECTORS inline KzFloat8 KzLoad8(const float* p) {
    KzFloat8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] KZ_WIDE_VECTORS inline void KzStore8(float* p, KzFloat8 v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// Rows of eight into columns: d[j] lane i becomes d[i] lane j.
[[gnu::always_inline]] KZ_WIDE_VECTORS inline void KzTranspose8(KzFloat8 (&d)[8]) {
    KzFloat8 t[8];
    for (std::uint32_t i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(d[i], d[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(d[i], d[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    KzFloat8 u[8];
    for (std::uint32_t i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        d[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        d[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

#endif
