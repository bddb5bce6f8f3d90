// The curves of the table shaper: four 16-point periodic curves for each table rate (44100 and
// 48000 Hz), read at a position 0 .. 16 with linear interpolation; between points 15 and 16 the
// curve wraps back towards point 0.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t KZ_TABLE_CURVE_POINTS = 16;
inline constexpr std::uint32_t KZ_TABLE_CURVES_PER_RATE = 4;

// Curve `curve` (1 to 4) of the set of a table rate index (0: 44100 Hz, 1: 48000 Hz); null for
// a curve number or rate index without a curve.
const float* KzFindTableShaperCurve(std::uint32_t rateIndex, std::uint32_t curve);

// The curve at position x. Positions from 0 to 15 interpolate between neighbouring points,
// 15 to 16 between the last point and the first; positions of 16 or more read the first point,
// and so do positions of -1 or less and NaN (the index never leaves the curve). Positions between
// -1 and 0 extend the first segment.
inline float KzReadTableCurve(const float* curve, float x) {
    if (!(x > -1.0f && x < static_cast<float>(KZ_TABLE_CURVE_POINTS))) {
        return curve[0];
    }
    const auto j = static_cast<std::uint32_t>(static_cast<std::int32_t>(x));  // towards zero
    const float f = x - static_cast<float>(j);
    const float a = curve[j];
    const float b = curve[j + 1 < KZ_TABLE_CURVE_POINTS ? j + 1 : 0];
    return a + (b - a) * f;
}
