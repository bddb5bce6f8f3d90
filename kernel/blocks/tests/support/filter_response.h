// Test helpers for the filter sections: a host context at a given rate, the magnitude response
// of a second-order section evaluated in double precision, and a sine measured through a
// section the way blocks run it (Design once per 128 frames, then the samples).
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "kernel/blocks/filters/filter_step.h"
#include "kernel/engine/engine_types.h"

namespace kz_test {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kRates[] = {44100.0, 48000.0};

inline KzEngineContext MakeHost(double rate) {
    KzEngineContext ctx;
    ctx.rate = static_cast<float>(rate);
    ctx.invRate = 1.0f / static_cast<float>(rate);
    return ctx;
}

// y = b0 x + b1 x1 + b2 x2 + f1 y1 + f2 y2 (feedback with the sign that is added).
struct SecondOrder {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double f1 = 0.0;
    double f2 = 0.0;
};

inline SecondOrder FromWords(const KzSecondOrderWords& w) {
    return {w.b0, w.b1, w.b2, w.f1, w.f2};
}

// |H(e^{j 2 pi f / fs})|.
inline double Magnitude(const SecondOrder& c, double f, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = c.b0 + c.b1 * z1 + c.b2 * z2;
    const std::complex<double> den = 1.0 - c.f1 * z1 - c.f2 * z2;
    return std::abs(num / den);
}

// Amplitude of the steady-state response to a unit sine at f, by projection onto sin and cos.
// `section` needs Design() and ProcessBlock(in, out, n).
template <typename Section>
double MeasureSineGain(Section& section, double f, double rate) {
    constexpr std::uint32_t kBlock = 128;
    constexpr std::uint32_t kSettle = 64 * kBlock;
    constexpr std::uint32_t kMeasure = 256 * kBlock;
    const double w = 2.0 * kPi * f / rate;
    double a = 0.0;
    double b = 0.0;
    float in[kBlock];
    float out[kBlock];
    for (std::uint32_t start = 0; start < kSettle + kMeasure; start += kBlock) {
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            in[i] = static_cast<float>(std::sin(w * (start + i)));
        }
        section.Design();
        section.ProcessBlock(in, out, kBlock);
        if (start >= kSettle) {
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                a += out[i] * std::sin(w * (start + i));
                b += out[i] * std::cos(w * (start + i));
            }
        }
    }
    return 2.0 * std::hypot(a, b) / kMeasure;
}

}  // namespace kz_test
