// Small helpers for the blocks' Sanitize operations: replace a state value
// that fails the finite-float rule (NaN, infinity, denormal) and count it.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"

// Replaces v by `replacement` when v fails the finite-float rule; answers 1 if replaced.
inline std::uint32_t KzSanitizeValue(float& v, float replacement) {
    if (KzIsAcceptableFloat(v)) {
        return 0;
    }
    v = replacement;
    return 1;
}
