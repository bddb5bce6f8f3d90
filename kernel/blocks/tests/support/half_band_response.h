// The half-band rate changers in double precision from their stated coefficients: the
// decimator's recursions run sample by sample, and the transfer functions of both, for tests that
// measure the blocks against them.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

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

// The decimator's two allpass branches, started from 1e-15: one output frame from an even and
// an odd input frame.
struct HalfBandDecimatorReference {
    static constexpr double kStart = 1e-15;
    double yA = kStart, xA = kStart, y1 = kStart, y2 = kStart, x1 = kStart, x2 = kStart;

    double Step(double e, double o) {
        const double a = 0.506 * e + xA - 0.506 * yA;
        xA = e;
        yA = a;
        const double b = 0.1165 * o + 1.0215 * x1 + x2 - 1.0215 * y1 - 0.1165 * y2;
        x2 = x1;
        x1 = o;
        y2 = y1;
        y1 = b;
        return (a + b) * 0.5;
    }
};

// A fresh decimator's output for the whole of `x` (an odd last frame is left over).
template <class T>
std::vector<double> HalfBandDecimation(const std::vector<T>& x) {
    HalfBandDecimatorReference r;
    std::vector<double> y;
    for (std::size_t k = 0; 2 * k + 1 < x.size(); ++k) {
        y.push_back(r.Step(x[2 * k], x[2 * k + 1]));
    }
    return y;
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
