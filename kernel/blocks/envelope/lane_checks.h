// For the envelope loops' groups of four frames: whether a comparison holds in no lane, and the
// scalar a > b ? a : b, which compiles to the SSE maximum rather than a branch.
#pragma once

#include <bit>
#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"

inline bool KzNoLaneHolds(KzInt4 holds) {
#if defined(__SSE__)
    return _mm_movemask_ps(std::bit_cast<__m128>(holds)) == 0;
#else
    return (holds[0] | holds[1] | holds[2] | holds[3]) == 0;
#endif
}

inline float KzScalarMax(float a, float b) {
    return a > b ? a : b;
}
