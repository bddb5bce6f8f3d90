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
#include <cstring>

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

// What the step of the frame at i takes from its inputs, given the state's band: its tuning and
// the first difference of the recursion (the scaled input less band * damping), as words. A scaled
// input far below the state's scale vanishes in that difference.
struct KzSvfFrameKey {
    std::uint32_t tuning;
    std::uint32_t difference;

    bool operator==(const KzSvfFrameKey&) const = default;
};

inline KzSvfFrameKey KzSvfKeyAt(const KzSvfLoop& s, std::uint32_t i, float band) {
    float tuning;
    float scaled;
    KzSvfPrepare<float>(s, i, &tuning, &scaled);
    const float difference = scaled - band * s.damping;
    KzSvfFrameKey key;
    std::memcpy(&key.tuning, &tuning, sizeof tuning);
    std::memcpy(&key.difference, &difference, sizeof difference);
    return key;
}

// Whether every frame of [0, n) has the key of frame 0 (n > 0), four frames at a time.
inline bool KzSvfFramesAlike(const KzSvfLoop& s, std::uint32_t n, float band) {
    const KzSvfFrameKey first = KzSvfKeyAt(s, 0, band);
    const auto tuningWord = static_cast<std::int32_t>(first.tuning);
    const auto differenceWord = static_cast<std::int32_t>(first.difference);
    const KzInt4 tuning0 = {tuningWord, tuningWord, tuningWord, tuningWord};
    const KzInt4 difference0 = {differenceWord, differenceWord, differenceWord, differenceWord};
    const KzFloat4 product = KzSplat<KzFloat4>(band * s.damping);
    KzInt4 differ = {};
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        float tuning[4];
        float scaled[4];
        KzSvfPrepare<KzFloat4>(s, i, tuning, scaled);
        const KzFloat4 difference = KzLoad<KzFloat4>(scaled) - product;
        KzInt4 t;
        KzInt4 d;
        std::memcpy(&t, tuning, sizeof t);
        std::memcpy(&d, &difference, sizeof d);
        differ |= (t ^ tuning0) | (d ^ difference0);
    }
    bool alike = (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
    for (; i < n && alike; ++i) {
        alike = KzSvfKeyAt(s, i, band) == first;
    }
    return alike;
}

// Whether the step with the addition from (band, low), on the inputs of the frame at i, gives
// both back bit for bit. Where every frame of a run has that frame's key (KzSvfFramesAlike), each
// then steps from that state with the same values: each writes the state, and the state stays
// (the groups stepped without the addition give those bits too, as they give the stepped ones).
inline bool KzSvfStepHolds(const KzSvfLoop& s, std::uint32_t i, float band, float low) {
    float tuning;
    float scaled;
    KzSvfPrepare<float>(s, i, &tuning, &scaled);
    float written[2];
    KzSvfLoop scratch = s;
    scratch.bandOut = &written[0];
    scratch.lowOut = &written[1];
    float nextBand = band;
    float nextLow = low;
    float unused = 0.0f;
    KzSvfStepFrame<true>(scratch, 0, tuning, scaled, nextBand, nextLow, unused);
    std::uint32_t words[4];
    std::memcpy(&words[0], &band, sizeof band);
    std::memcpy(&words[1], &nextBand, sizeof nextBand);
    std::memcpy(&words[2], &low, sizeof low);
    std::memcpy(&words[3], &nextLow, sizeof nextLow);
    return words[0] == words[1] && words[2] == words[3];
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
