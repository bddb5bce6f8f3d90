// The frame loop of the controlled state-variable filter in pieces, for the series runner (two
// filters in one loop). Process keeps the same steps written out in a loop of its own: built from
// these pieces, the compiler packed its band and low updates into one vector register, with
// shuffles on the recursion's path, and the block ran about half again as long.
//
// A group of frames (four, or one at the end of a run) first forms its tunings and scaled inputs
// side by side (they do not depend on the filter), then steps the recursion through them; a
// frame's reads come before the group's writes, so outputs on the filter's own input buses are
// fine.
//
// The anti-denormal value added to low each frame is the last of six dependent operations on the
// recursion's longest path. Wherever low is large enough, the addition rounds back to the same
// value, so a group first steps without it and only checks, beside the recursion, that every
// addition would have vanished. A group where one would not (silence, a crossing of low through
// zero) is stepped again from its starting state with the addition in place, and so is the rest
// of the run: a quiet filter then costs no more than before. Either way the outputs and the state
// are those of the filter stepped with the addition on every frame.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/block.h"

// The buses (all four bound) and settings, fixed for the run. The state (band, low, and whether
// the run has left the fast path) lives in separate locals of the caller: kept together in one
// struct, band and low were packed into one vector as above.
struct KzSvfLoop {
    const float* x;
    const float* m;
    float* bandOut;
    float* lowOut;
    float k1;
    float k0;
    float limit;
    float gq;
    float damping;
};

// Tunings and scaled inputs of the group of frames at i, as many frames as V has lanes.
template <typename V>
inline void KzSvfPrepare(const KzSvfLoop& s, std::uint32_t i, float* tuning, float* scaled) {
    const V f = KzLoad<V>(s.m + i) * KzSplat<V>(s.k1) + KzSplat<V>(s.k0);
    // Limited to 0 .. limit: a negative tuning would turn the damping into gain.
    const V high = f > KzSplat<V>(s.limit) ? KzSplat<V>(s.limit) : f;
    KzStore(tuning, f > KzSplat<V>(0.0f) ? high : KzSplat<V>(0.0f));
    KzStore(scaled, KzLoad<V>(s.x + i) * KzSplat<V>(s.gq));
}

// One frame at index i: writes the states before the update, then steps them. Without the
// addition (Exact false), `change` gathers what it would have changed: 0 only where every addition
// rounds away (an infinite or NaN low gives a NaN).
template <bool Exact>
inline void KzSvfStepFrame(const KzSvfLoop& s, std::uint32_t i, float tuning, float scaled,
                           float& band, float& low, float& change) {
    s.bandOut[i] = band;
    s.lowOut[i] = low;
    const float hp = scaled - band * s.damping - low;
    band = band + tuning * hp;
    if constexpr (Exact) {
        // The anti-denormal value keeps band on a small normal value in silence.
        low = low + tuning * band + KZ_ANTI_DENORMAL;
    } else {
        low = low + tuning * band;
        change += (low + KZ_ANTI_DENORMAL) - low;
    }
}

// Steps the n frames of a prepared group at i with the addition in place.
inline void KzSvfStepExact(const KzSvfLoop& s, std::uint32_t i, std::uint32_t n,
                           const float* tuning, const float* scaled, float& band, float& low) {
    float unused = 0.0f;
    for (std::uint32_t k = 0; k < n; ++k) {
        KzSvfStepFrame<true>(s, i + k, tuning[k], scaled[k], band, low, unused);
    }
}

// After a group stepped without the addition from (bandStart, lowStart): where an addition would
// not have rounded away, the group is stepped again from there with it, and so is the rest of the
// run (exact set).
inline void KzSvfSettleGroup(const KzSvfLoop& s, float change, float bandStart, float lowStart,
                             std::uint32_t i, std::uint32_t n, const float* tuning,
                             const float* scaled, float& band, float& low, bool& exact) {
    if (change == 0.0f) {
        return;
    }
    band = bandStart;
    low = lowStart;
    exact = true;
    KzSvfStepExact(s, i, n, tuning, scaled, band, low);
}

// One filter alone through the group of frames at i.
template <typename V>
inline void KzSvfGroup(const KzSvfLoop& s, std::uint32_t i, float& band, float& low, bool& exact) {
    constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
    float tuning[kLanes];
    float scaled[kLanes];
    KzSvfPrepare<V>(s, i, tuning, scaled);
    if (exact) {
        KzSvfStepExact(s, i, kLanes, tuning, scaled, band, low);
        return;
    }
    const float bandStart = band;
    const float lowStart = low;
    float change = 0.0f;
    for (std::uint32_t k = 0; k < kLanes; ++k) {
        KzSvfStepFrame<false>(s, i + k, tuning[k], scaled[k], band, low, change);
    }
    KzSvfSettleGroup(s, change, bandStart, lowStart, i, kLanes, tuning, scaled, band, low, exact);
}
