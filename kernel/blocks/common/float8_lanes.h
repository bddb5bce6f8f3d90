// KzFloat8: eight floats as one 256-bit vector, for the loops built for processors with AVX-512
// (wide_vectors.h): two groups of four lanes side by side, each half laid out as a KzFloat4.
#pragma once

#include "kernel/blocks/common/wide_vectors.h"

#if KZ_WIDE_VECTORS_BUILT
using KzFloat8 = float __attribute__((vector_size(32)));

// KzTranspose4 in each half on its own: lane c of d[r]'s low half moves to lane r of d[c]'s low
// half, and the same for the high halves (in-lane shuffles only).
KZ_WIDE_VECTORS inline void KzTranspose4Halves(KzFloat8 (&d)[4]) {
    const KzFloat8 t0 = __builtin_shufflevector(d[0], d[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const KzFloat8 t1 = __builtin_shufflevector(d[2], d[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const KzFloat8 t2 = __builtin_shufflevector(d[0], d[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const KzFloat8 t3 = __builtin_shufflevector(d[2], d[3], 2, 10, 3, 11, 6, 14, 7, 15);
    d[0] = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    d[1] = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    d[2] = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    d[3] = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}
#endif
