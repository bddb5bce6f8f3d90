// Guards for the parameters that blocks forward to their embedded filter sections.
//
// The sections design their coefficients from tan(pi f / fs) and divide by Q; they accept any
// finite value. A frequency at or above half the sample rate (where the tangent wraps to
// negative values), a negative frequency or a negative Q gives poles outside the unit circle,
// so the blocks that expose the sections refuse those values (result 2) before forwarding.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"

// A cut-off the tangent designs can use: 0 <= f < fs / 2. Without a host context only the sign
// is checked (the rate is not known yet).
inline bool KzIsUsableCutoff(float f, const KzEngineContext* host) {
    if (!(f >= 0.0f)) {
        return false;
    }
    return host == nullptr || static_cast<double>(f) < 0.5 * static_cast<double>(host->rate);
}

// False when a biquad-section parameter (2 frequency, 4 Q) would make the section unstable.
// Other ids, and values that fail the finite-float rule, are left to the section.
inline bool KzBiquadParamKeepsStable(std::uint32_t index, const std::uint32_t* value,
                                     const KzEngineContext* host) {
    if (value == nullptr || !KzIsAcceptableFloatBits(*value)) {
        return true;
    }
    const float v = KzFloatFromBits(*value);
    switch (index) {
        case 2:  // frequency
            return KzIsUsableCutoff(v, host);
        case 4:  // Q (0 is kept: the section adds 1e-15)
            return v >= 0.0f;
        default:
            return true;
    }
}

// False when a multi-mode-section parameter (2 frequency 1, 4 frequency 2) is not a usable
// cut-off.
inline bool KzMultiModeParamKeepsStable(std::uint32_t index, const std::uint32_t* value,
                                        const KzEngineContext* host) {
    if (value == nullptr || !KzIsAcceptableFloatBits(*value)) {
        return true;
    }
    if (index == 2 || index == 4) {
        return KzIsUsableCutoff(KzFloatFromBits(*value), host);
    }
    return true;
}
