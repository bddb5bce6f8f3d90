// The transfer functions of the half-band rate changers, evaluated in double precision from
// their stated coefficients, for tests that measure the blocks against them.
#pragma once

#include <cmath>
#include <complex>

namespace kz_test {

// The decimator seen at the engine rate, w in radian per engine-rate sample: output frame k is
// v[2k + 1] of v = H x with H(z) = (z^-1 A(z^2) + B(z^2)) / 2 and the two allpass branches
// A(z) = (0.506 + z^-1) / (1 + 0.506 z^-1), B(z) = (0.1165 + 1.0215 z^-1 + z^-2) /
// (1 + 1.0215 z^-1 + 0.1165 z^-2).
inline double HalfBandDecimatorMagnitude(double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> z4 = z2 * z2;
    const std::complex<double> a = (0.506 + z2) / (1.0 + 0.506 * z2);
    const std::complex<double> b = (0.1165 + 1.0215 * z2 + z4) / (1.0 + 1.0215 * z2 + 0.1165 * z4);
    return std::abs(0.5 * (z1 * a + b));
}

inline constexpr double kHalfBandKernel[7] = {0.0715, 0.2377, 0.4313, 0.519,
                                              0.4313, 0.2377, 0.0715};

// The interpolator's gain at w (radian per engine-rate sample): zero-stuffing halves the
// amplitude and the 7-tap kernel (sum 2) brings the band back; at pi - w it gives the image.
inline double HalfBandInterpolatorMagnitude(double w) {
    std::complex<double> h = 0.0;
    for (int t = 0; t < 7; ++t) {
        h += kHalfBandKernel[t] * std::polar(1.0, -w * t);
    }
    return 0.5 * std::abs(h);
}

}  // namespace kz_test
