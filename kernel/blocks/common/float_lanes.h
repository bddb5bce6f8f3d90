// KzFloat4: four floats as one SSE register (the compiler's vector extension), for sample loops
// whose samples are independent. Each lane's +, -, *, / and comparison is the same IEEE
// single-precision operation the scalar code performs, so a loop written once over a lane type
// V (float, or KzFloat4 for groups of four) gives the same bits either way. Branches become
// selects: `cond ? a : b` on lanes picks per lane, in the priority the scalar branches had.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

using KzFloat4 = float __attribute__((vector_size(16)));

// Four lanes of 32-bit signed integers, beside KzFloat4: what a comparison of two KzFloat4
// answers (-1 where it holds), and per-lane indices (ring positions, table points).
using KzInt4 = std::int32_t __attribute__((vector_size(16)));

// v in every lane (for V = float, v itself; V may also be eight lanes).
template <typename V>
inline V KzSplat(float v) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return v;
    } else if constexpr (sizeof(V) == 4 * sizeof(float)) {
        return V{v, v, v, v};
    } else {
        return V{v, v, v, v, v, v, v, v};
    }
}

// Whether every lane of a comparison's mask is set: on SSE one mask move and a compare (lane by
// lane, the compiler moves each lane out and tests it).
inline bool KzAllLanes(KzInt4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(std::bit_cast<__m128>(mask)) == 0xf;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}

// Whether any lane of a comparison's mask is set, the same way.
inline bool KzAnyLane(KzInt4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(std::bit_cast<__m128>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// The same bits: a recursion that maps its state onto itself this way stays there for good.
inline bool KzSameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// a < b ? a : b by lane, and a > b ? a : b: the SSE minimum and maximum, which answer b when
// either is NaN and for two zeros, as the select does (eight lanes: the select itself).
template <typename V>
inline V KzLaneMin(V a, V b) {
#if defined(__SSE__)
    if constexpr (sizeof(V) == 4 * sizeof(float)) {
        return _mm_min_ps(a, b);
    }
#endif
    return a < b ? a : b;
}

template <typename V>
inline V KzLaneMax(V a, V b) {
#if defined(__SSE__)
    if constexpr (sizeof(V) == 4 * sizeof(float)) {
        return _mm_max_ps(a, b);
    }
#endif
    return a > b ? a : b;
}

// Four vectors as the rows of a 4 x 4 matrix, transposed: lane c of d[r] moves to lane r of
// d[c]. Turns four values of each of four items (lags, voices) into four items of each value.
inline void KzTranspose4(KzFloat4 (&d)[4]) {
    const KzFloat4 t0 = __builtin_shufflevector(d[0], d[1], 0, 4, 1, 5);
    const KzFloat4 t1 = __builtin_shufflevector(d[2], d[3], 0, 4, 1, 5);
    const KzFloat4 t2 = __builtin_shufflevector(d[0], d[1], 2, 6, 3, 7);
    const KzFloat4 t3 = __builtin_shufflevector(d[2], d[3], 2, 6, 3, 7);
    d[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    d[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    d[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    d[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// A lane of type V from p (four floats, or one).
template <typename V>
inline V KzLoad(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
inline void KzStore(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Whether all n samples are finite (x - x is 0 only for a finite x), four at a time.
inline bool KzAllFinite(const float* x, std::uint32_t n) {
    KzInt4 bad = {};
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const KzFloat4 v = KzLoad<KzFloat4>(x + i);
        bad |= (v - v) != KzSplat<KzFloat4>(0.0f);
    }
    bool finite = (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
    for (; i < n; ++i) {
        finite &= x[i] - x[i] == 0.0f;
    }
    return finite;
}

// body(lane, i) for i = 0, 4, 8, ... with lane a KzFloat4 while four frames remain, then for
// each remaining i with lane a float; the lane's value means nothing, its type is the lane type
// the body works in (for frames i .. i + lanes - 1).
template <typename Body>
inline void KzForEachLane(std::uint32_t n, Body body) {
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        body(KzFloat4{}, i);
    }
    for (; i < n; ++i) {
        body(0.0f, i);
    }
}

// x[i] = shape(x[i]) for i < n, `shape` a generic callable taking and answering the lane type.
template <typename Shape>
inline void KzShapeInPlace(float* x, std::uint32_t n, Shape shape) {
    KzForEachLane(n, [x, shape](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        KzStore(x + i, shape(KzLoad<V>(x + i)));
    });
}
