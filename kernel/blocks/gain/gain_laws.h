// The level law the gain blocks share (their dB laws are the engine's, db_law.h).
#pragma once

#include "kernel/engine/block.h"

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
