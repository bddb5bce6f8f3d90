// KzShaperStage: the 62 Hz first-order high-pass of the oversampled shaper (curve 5 runs its
// oversampled signal through it). A one-pole low-pass lp follows the signal and is subtracted:
// lp = (lp - x) c + x; x = x - lp, with c = exp(-2 pi 62 / fs) at the base rate fs.
#pragma once

#include <cstdint>

#include "kernel/engine/param_smoother.h"

class KzShaperStage {
  public:
    static constexpr float kFrequency = 62.0f;  // Hz

    KzShaperStage() { lowPass_.frequency = kFrequency; }

    // Stores the host context and computes the coefficient for its rate.
    void SetHost(const KzEngineContext* host) {
        lowPass_.SetHost(host);
        lowPass_.Update();
    }
    // The low-pass state to 1e-15.
    void Reset() { lowPass_.Reset(); }
    std::uint32_t Sanitize() { return lowPass_.Sanitize(); }
    // Recomputes the coefficient for the host's rate.
    void Update() { lowPass_.Update(); }

    // The high-pass in place over n samples.
    void Run(float* x, std::uint32_t n) {
        const float c = lowPass_.coefficient;
        float lp = lowPass_.state;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float v = x[i];
            lp = (lp - v) * c + v;
            x[i] = v - lp;
        }
        lowPass_.state = lp;
    }

  private:
    KzGainParamSmoother lowPass_;
};
