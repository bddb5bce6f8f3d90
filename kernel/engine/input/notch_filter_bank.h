// A cascade of second-order notch sections (the Audio EQ Cookbook notch with each section's b0
// factored out into one common gain), run sample by sample by the input stage.
//
// Per band, four coefficients in this order: c0 = -2 cos w, c1 = 1, c2 = 2 cos w / (1 + a),
// c3 = -(1 - a) / (1 + a), with w = 2 pi f / fs and a = sin w / (2 Q), computed in double and
// stored as floats. The common gain is the product of 1 / (1 + a) over all bands, accumulated in
// single precision from 1.0. The coefficient array belongs to the bank's owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/engine/block.h"

// One band of a notch-bank description: centre frequency in Hz and Q.
struct KzNotchBand {
    float frequency;
    float q;
};

inline constexpr std::uint32_t KZ_NOTCH_COEFFICIENTS_PER_BAND = 4;

// Fills 4 coefficients per band into `coefficients` and the common gain for `rate`. False when a
// band gives a section that is not stable or not finite at this rate (nothing is promised about
// the outputs then).
bool KzComputeNotchCoefficients(const KzNotchBand* bands, std::uint32_t count, float rate,
                                float* coefficients, float& gain);

class KzNotchFilterBank : public KzObject {
  public:
    // Allocates the state of `bandCount` bands; null when memory ran out.
    static KzNotchFilterBank* Create(float* coefficients, std::uint32_t bandCount, float gain);
    ~KzNotchFilterBank() override;

    // One sample through every band in order, times the common gain.
    float Process(float x) {
        const float* c = coefficients_;
        float* z = state_;
        lastIn_ = x;
        for (std::uint32_t b = 0; b < bandCount_; ++b, c += 4, z += 2) {
            const float y = x + z[0];
            z[0] = c[2] * y + c[0] * x + z[1];
            z[1] = c[3] * y + c[1] * x;
            x = y;
        }
        lastOut_ = x * gain_;
        return lastOut_;
    }

    // Zeroes the state and the last values.
    void Clear();
    // Replaces by 0 every state value, coefficient and last value that fails the finite-float
    // rule; answers how many.
    std::uint32_t Sanitize();

    std::uint32_t bandCount() const { return bandCount_; }
    float gain() const { return gain_; }
    const float* coefficients() const { return coefficients_; }

  private:
    // Two values a band and one more.
    static std::size_t StateCount(std::uint32_t bandCount) {
        return 2 * static_cast<std::size_t>(bandCount) + 1;
    }

    KzNotchFilterBank(float* coefficients, std::uint32_t bandCount, float gain, float* state)
        : coefficients_(coefficients), bandCount_(bandCount), gain_(gain), state_(state) {}

    float* coefficients_;
    std::uint32_t bandCount_;
    float gain_;
    float* state_;
    float lastIn_ = 0.0f;
    float lastOut_ = 0.0f;
};
