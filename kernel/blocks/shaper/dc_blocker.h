// KzDcBlocker: the first-order DC blocker at the end of the oversampled shaper (30 Hz):
//   x' = g x; y = p y + (x'prev - x') + 1e-15; x'prev = x'
// with t = tanf(pi f / fs), p = 1 / (t + 1) and g = (t - 1) / p = t^2 - 1: a zero at DC, a pole
// at p, close to unit gain at high frequencies.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

class KzDcBlocker : public KzObject {
  public:
    static constexpr float kDefaultFrequency = 30.0f;  // Hz

    // f < 0 (or not finite, or at or above half the rate, where the tangent has its pole): 2,
    // nothing changes. No host context: 1. Otherwise the coefficients follow f: 0.
    std::uint32_t SetFrequency(float f);
    // Recomputes the coefficients for the host's rate from the stored frequency.
    std::uint32_t Update() { return SetFrequency(frequency_); }
    // Both states to 1e-15.
    void Reset() { xPrev_ = y_ = KZ_ANTI_DENORMAL; }
    // g, p and both states that fail the finite-float rule become 1e-15; answers how many.
    std::uint32_t Sanitize();

    // The coefficients and states as values, for a loop that steps the blocker alongside other
    // work (End stores the states back); Run takes the same steps.
    struct Steps {
        float g;
        float p;
        float xPrev;
        float y;

        float Step(float x) {
            const float scaled = g * x;
            y = p * y + (xPrev - scaled) + KZ_ANTI_DENORMAL;
            xPrev = scaled;
            return y;
        }
    };
    Steps Begin() const { return {g_, p_, xPrev_, y_}; }
    void End(const Steps& s) {
        xPrev_ = s.xPrev;
        y_ = s.y;
    }

    // In place over n samples.
    void Run(float* x, std::uint32_t n) {
        Steps s = Begin();
        for (std::uint32_t i = 0; i < n; ++i) {
            x[i] = s.Step(x[i]);
        }
        End(s);
    }

    float Frequency() const { return frequency_; }
    float G() const { return g_; }
    float P() const { return p_; }

  private:
    float g_ = -1.0f;  // until the first SetFrequency: y = x - x_prev
    float p_ = 0.0f;
    float xPrev_ = KZ_ANTI_DENORMAL;
    float y_ = KZ_ANTI_DENORMAL;
    float frequency_ = kDefaultFrequency;
};
