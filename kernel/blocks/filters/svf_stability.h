// Stable tuning of the state-variable filters.
//
// Per sample the filters run hp = x - low - D * band; band += F * hp; low += F * band. Without
// input the state evolves by a matrix with determinant 1 - F D and trace 2 - F D - F^2, so the
// recursion is stable exactly when F > 0, D > 0 and F^2 + 2 F D < 4. A negative F (or D) turns the
// damping into gain, and a large F at low damping rings up at the Nyquist frequency.
//
// The filters keep F within [0, limit] where F^2 + 2 F D stays at most kKzSvfStableSum, a little
// inside the boundary 4.
#pragma once

#include <cmath>

#include "kernel/engine/engine_message.h"

inline constexpr float kKzSvfStableSum = 3.96f;

// The largest stable F for damping D >= 0: the positive root of F^2 + 2 D F = kKzSvfStableSum,
// written as S / (D + sqrt(D^2 + S)) so that it stays accurate for large D.
inline float KzSvfTuningLimit(float damping) {
    const double d = damping > 0.0f ? static_cast<double>(damping) : 0.0;
    const double s = kKzSvfStableSum;
    return static_cast<float>(s / (d + std::sqrt(d * d + s)));
}

// F kept inside the stable region for damping D >= 0, without a square root: when
// F (F + 2D) exceeds the bound, F' = S / (F + 2D) < F satisfies F' (F' + 2D) < S.
inline float KzSvfStableTuning(float tuning, float damping) {
    if (!(tuning > 0.0f)) {
        return 0.0f;
    }
    const float sum = tuning + 2.0f * damping;
    if (tuning * sum > kKzSvfStableSum) {
        return kKzSvfStableSum / sum;
    }
    return tuning;
}

// The damping 1/Q for a Q given as a parameter. Q must be positive with a usable reciprocal:
// damping 0 or below never decays. False (damping untouched) otherwise.
inline bool KzSvfDampingFromQ(float q, float& damping) {
    const float d = 1.0f / q;
    if (!(q > 0.0f) || !KzIsAcceptableFloat(d)) {
        return false;
    }
    damping = d;
    return true;
}
