// The arithmetic of the simple shaper blocks:
//  - the clamped polynomial y = c0 + x (c1 + a (c2 + a (c3 + a c4))), a = |x|, limited to -1 .. 1;
//  - the bit reducer's mask, which clears the low `bits mod 32` bits of a float's word
//    (mantissa first);
//  - one step of the coupled-form ("magic circle") sine pair whose step follows a control:
//    w = k x limited to +-0.25 radian; s += w c; c -= w s (with the new s).
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"

struct KzPolynomialCoefficients {
    float c[5] = {};  // c0 .. c4

    // One sample, or four at once with V = KzFloat4: the clamps are selects that keep NaN.
    template <typename V>
    V Apply(V x) const {
        const V zero = KzSplat<V>(0.0f);
        const V a = x < zero ? -x : x;
        const V y = KzSplat<V>(c[0]) +
                    x * (KzSplat<V>(c[1]) +
                         a * (KzSplat<V>(c[2]) + a * (KzSplat<V>(c[3]) + a * KzSplat<V>(c[4]))));
        // y > 1 ? 1 : y, then y < -1 ? -1 : y (the minimum and maximum answer y when it is NaN).
        return KzLaneMax(KzSplat<V>(-1.0f), KzLaneMin(KzSplat<V>(1.0f), y));
    }
};

// A finite float truncated to an integer and kept modulo 2^32, as a 32-bit word holds it: -3.7
// gives 2^32 - 3. Any value converts (the mask only reads the count modulo 32, which the 2^32
// wrap keeps).
inline std::uint32_t KzBitCountFromFloat(float v) {
    const double whole = std::trunc(static_cast<double>(v));
    double wrapped = std::fmod(whole, 4294967296.0);  // exact: (-2^32, 2^32)
    if (wrapped < 0.0) {
        wrapped += 4294967296.0;
    }
    return static_cast<std::uint32_t>(wrapped);
}

constexpr std::uint32_t KzBitReducerMask(std::uint32_t bits) {
    const std::uint32_t shift = bits % 32u;
    return (0xFFFFFFFFu >> shift) << shift;
}

struct KzCoupledSine {
    static constexpr float kMaxStep = 0.25f;   // radian per sample
    static constexpr float kMaxEnergy = 2.0f;  // s^2 + c^2 beyond any steady orbit

    float s = 0.0f;
    float c = 1.0f;

    void Reset() {
        s = 0.0f;
        c = 1.0f;
    }
    // One sample with step scale k and control x; answers the new s.
    float Step(float k, float x) {
        float w = k * x;
        if (w > kMaxStep || w < -kMaxStep) {
            w = w > 0.0f ? kMaxStep : -kMaxStep;
        }
        s = s + w * c;
        c = c - w * s;
        // At a steady step the pair stays on an ellipse whose radius squared is at most
        // 1 / (1 - |w| / 2) < 1.15, so this never fires there. A step that changes every
        // sample (an audio signal on the control) pumps the radius up without bound; the pair
        // is pulled back to the unit circle before that can reach infinity.
        const float energy = s * s + c * c;
        if (energy > kMaxEnergy) {
            const float scale = 1.0f / std::sqrt(energy);
            s *= scale;
            c *= scale;
        }
        return s;
    }
};
