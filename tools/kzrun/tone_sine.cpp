#include "tools/kzrun/tone_sine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// pi / 2 = kHalfPiHigh + kHalfPiLow to about 2^-87: the high part in 33 bits, so that n times it
// is exact for n below 2^20, and x less that is exact too (the two are within a factor of two).
constexpr double kHalfPiHigh = 0x1.921fb544p+0;
constexpr double kHalfPiLow = 0x1.0b4611a626331p-34;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Quarter turns the reduction takes exactly.
constexpr double kMostQuarterTurns = 0x1p20;
// How near a tie the approximation may come and still be trusted: its error (the reduction's
// rounding, the series' and the library's ulp, about 1e-12 on the grid's scale) many times over.
constexpr double kTieMargin = 1e-6;

// Rounds to the nearest integer, ties to even, as std::rint does in the default rounding mode, for
// |v| below 2^51: adding 1.5 x 2^52 leaves no bits below the unit. Without SSE4.1 std::rint is a
// library call.
double RoundToInteger(double v) {
    constexpr double kShift = 0x1.8p52;
    return (v + kShift) - kShift;
}

// sin(r) and cos(r) for |r| <= pi / 4 and a little more: Taylor series to the 17th and 18th
// powers, whose first terms left out are below 1e-18 there. Their coefficients past the first
// terms, highest power first: sin r = r + r^3 P(r^2), cos r = 1 - r^2 / 2 + r^4 Q(r^2).
constexpr double kSineTerms[] = {
    1.0 / 355687428096000.0, -1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0,
    1.0 / 362880.0,          -1.0 / 5040.0,          1.0 / 120.0,        -1.0 / 6.0};
constexpr double kCosineTerms[] = {
    -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0,
    -1.0 / 3628800.0,          1.0 / 40320.0,          -1.0 / 720.0,         1.0 / 24.0};

// The polynomial with these coefficients (highest power first) at v, by Horner's rule.
template <std::size_t N>
double Polynomial(const double (&terms)[N], double v) {
    double p = terms[0];
    for (std::size_t i = 1; i < N; ++i) {
        p = p * v + terms[i];
    }
    return p;
}

double SineSeries(double r) {
    const double r2 = r * r;
    return r + r * r2 * Polynomial(kSineTerms, r2);
}

double CosineSeries(double r) {
    const double r2 = r * r;
    return 1.0 - 0.5 * r2 + r2 * r2 * Polynomial(kCosineTerms, r2);
}

}  // namespace

bool KzToneGridSampleApproximated(double x, double* sample) {
    const double quarterTurns = x * kTwoOverPi;
    if (!(std::fabs(quarterTurns) < kMostQuarterTurns)) {
        return false;  // also not a number
    }
    const double turns = RoundToInteger(quarterTurns);
    const double r = (x - turns * kHalfPiHigh) - turns * kHalfPiLow;
    double sine = 0.0;
    switch (static_cast<std::int64_t>(turns) & 3) {
        case 0:
            sine = SineSeries(r);
            break;
        case 1:
            sine = CosineSeries(r);
            break;
        case 2:
            sine = -SineSeries(r);
            break;
        default:
            sine = -CosineSeries(r);
            break;
    }
    const double scaled = 16384.0 * sine;
    const double point = RoundToInteger(scaled);  // -0 comes out +0, but zero is left out
    if (point == 0.0 || !(std::fabs(scaled - point) < 0.5 - kTieMargin)) {
        return false;
    }
    *sample = point / 32768.0;
    return true;
}

double KzToneGridSample(double x) {
    double sample = 0.0;
    if (KzToneGridSampleApproximated(x, &sample)) {
        return sample;
    }
    // std::rint: std::nearbyint's result, inline (see KzEncodeWireSample).
    return std::rint(0.5 * std::sin(x) * 32768.0) / 32768.0;
}
