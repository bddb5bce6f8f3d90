// The coefficient of a first-order allpass stage read from a bus, held inside the stable range.
//
// Each stage is y = -g * y_prev + (terms of its input), so with |g| < 1 at every frame it stays
// bounded however g moves. A control bus that carries audio can go past 1 (full-scale noise
// after a gain), and a stage then grows without limit until it reaches infinity. A coefficient
// already inside the range passes unchanged, so controls in their usual range (an LFO mapped
// into it) give the same output bit for bit.
#pragma once

inline constexpr float KZ_ALLPASS_COEFFICIENT_LIMIT = 0.999f;

inline float KzStableAllpassCoefficient(float g) {
    if (g > KZ_ALLPASS_COEFFICIENT_LIMIT) {
        return KZ_ALLPASS_COEFFICIENT_LIMIT;
    }
    if (g < -KZ_ALLPASS_COEFFICIENT_LIMIT) {
        return -KZ_ALLPASS_COEFFICIENT_LIMIT;
    }
    return g;  // NaN too: the owner's sanitising pass deals with it, as before
}
