// The gain laws the gain and mix blocks share.
#pragma once

#include <cmath>

#include "kernel/blocks/common/block_support.h"  // KzGainFromDbNoFloor
#include "kernel/engine/block.h"

// dB law: silence below -96 dB, else 10^(dB/20). -96 itself gives 10^-4.8.
inline float KzGainFromDb(float db) {
    if (db < -96.0f) {
        return 0.0f;
    }
    return KzGainFromDbNoFloor(db);
}

// Level law: a level v and a minimum m, both in [0, 1], give a squared gain that
// never quite reaches zero (so no denormals arise downstream).
inline float KzGainFromLevel(float level, float minimum) {
    float x = minimum + (1.0f - minimum) * level;
    if (x < 0.5f) {
        x = x + 1e-10f;
    }
    float g = x * x;
    if (g < 0.5f) {
        g = g + KZ_ANTI_DENORMAL;
    }
    return g;
}

// The minimum as the level law stores it: 1e-15 added below 0.25.
inline float KzStoredMinimum(float minimum) {
    return minimum < 0.25f ? minimum + KZ_ANTI_DENORMAL : minimum;
}

// A level or minimum must lie in [0, 1].
inline bool KzIsUnitRange(float v) {
    return v >= 0.0f && v <= 1.0f;
}
