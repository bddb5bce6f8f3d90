// The cut-off range of the tangent designs (tan(pi f / fs)): at or above half the sample rate the
// tangent wraps to negative values, and a negative frequency flips it, either of which puts poles
// outside the unit circle. Filter sections and blocks refuse such values (result 2).
#pragma once

#include "kernel/engine/engine_types.h"

// 0 <= f < fs / 2. Without a host context only the sign is checked (the rate is not known yet).
inline bool KzIsUsableCutoff(float f, const KzEngineContext* host) {
    if (!(f >= 0.0f)) {
        return false;
    }
    return host == nullptr || static_cast<double>(f) < 0.5 * static_cast<double>(host->rate);
}
