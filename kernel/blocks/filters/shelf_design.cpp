/*
 * Computes the tangent terms p and q that the first-order shelves use, and caps the high shelf's
 * raised corner below half the rate.
 */
#include "kernel/blocks/filters/shelf_design.h"

#include <cmath>

namespace kz_shelf {

float TanOfFrequency(double f, double rate) {
    return std::tan(static_cast<float>(f * kPi / rate));
}

namespace {

// 1/tanf(pi * min(f/fs, 0.499)); the ratio is compared in double and replaced by the float 0.499.
float CotOfLimitedFrequency(double f, double rate) {
    // Example: f = 30000 at rate 48000 gives 0.625, which is above 0.499, so the cotangent of
    // 0.499*pi is used and the tangent stays finite.
    if (f / rate > kMaxHighShelfRatio) {
        return 1.0f / std::tan(static_cast<float>(static_cast<double>(0.499f) * kPi));
    }
    return 1.0f / TanOfFrequency(f, rate);
}

}  // namespace

void HighShelfTerms(float f, float v, float rate, float& p, float& q) {
    const double fd = f;
    const double vd = v;
    const double fs = rate;
    if (v >= 1.0f) {
        p = CotOfLimitedFrequency(fd * vd, fs);
        q = 1.0f / TanOfFrequency(fd, fs);
    } else {
        p = 1.0f / TanOfFrequency(fd, fs);
        q = CotOfLimitedFrequency(fd / vd, fs);
    }
}

}  // namespace kz_shelf
