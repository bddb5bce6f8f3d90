// Measuring recorded signals in tests: the amplitude and phase of one frequency by projection,
// and reproducible test input.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kz_test {

// The complex amplitude of the component at w (radian per sample) of y[from .. y.size()), as
// A e^{j phi} for y[n] = A sin(w n + phi). Use a whole number of periods for an exact answer.
inline std::complex<double> Component(const std::vector<double>& y, double w, std::size_t from) {
    double s = 0.0;
    double c = 0.0;
    for (std::size_t n = from; n < y.size(); ++n) {
        s += y[n] * std::sin(w * static_cast<double>(n));
        c += y[n] * std::cos(w * static_cast<double>(n));
    }
    const double scale = 2.0 / static_cast<double>(y.size() - from);
    return {s * scale, c * scale};
}

// Where to start measuring w in the second half of `size` samples so that the window holds a
// whole number of periods (to within half a sample).
inline std::size_t WholePeriodsFrom(std::size_t size, double w) {
    const double period = 2.0 * 3.141592653589793 / w;
    const double periods = std::floor(static_cast<double>(size / 2) / period);
    return size - static_cast<std::size_t>(std::llround(periods * period));
}

// Uniform values in -amplitude .. amplitude from a fixed seed.
inline std::vector<float> Noise(std::size_t count, std::uint32_t seed, float amplitude = 1.0f) {
    std::vector<float> v(count);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

// Call sizes that cover odd and even counts, 1 and the largest call, in a fixed order.
inline std::vector<std::uint32_t> MixedCallSizes(std::size_t total) {
    static constexpr std::uint32_t kPattern[] = {3, 3, 2, 128, 1, 127, 64, 5, 128, 17, 1, 96};
    std::vector<std::uint32_t> sizes;
    std::size_t used = 0;
    for (std::size_t k = 0; used < total; ++k) {
        std::uint32_t n = kPattern[k % std::size(kPattern)];
        if (used + n > total) {
            n = static_cast<std::uint32_t>(total - used);
        }
        sizes.push_back(n);
        used += n;
    }
    return sizes;
}

}  // namespace kz_test
