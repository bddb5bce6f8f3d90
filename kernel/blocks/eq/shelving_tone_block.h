// KzShelvingToneBlock (type 0x100): a three-band tone control built from two first-order allpass
// sections. The first allpass splits off a low band at crossover 1 (gain A), the second a high
// band at crossover 2 (gain C); the middle band keeps gain B. All five settings glide once per
// processed block through 128 Hz smoothers.
//
// Parameters (f32): 1..3 band gains in dB (-60 .. 0; boost is refused), 4 and 5 the crossovers in
// Hz (1 .. 18000, and below half the sample rate). Out of range or an unknown id answers 1; a
// value that fails the finite-float rule answers 2.
//
// The block reads and writes the input-0 and output-0 buffers it was built with: a later
// BindBuses does not move it.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzShelvingToneBlock : public KzBlock {
  public:
    static constexpr float kSmoothing = 128.0f;  // Hz, stepped once per block
    static constexpr float kMinDb = -60.0f;
    static constexpr float kMinFrequency = 1.0f;
    static constexpr float kMaxFrequency = 18000.0f;

    KzShelvingToneBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    KzParamSmoother* Smoothers(std::uint32_t i);
    // Band 1 to 3 gains (linear) and crossovers 1 and 2, by the position in their rows.
    void SetBandGain(std::uint32_t band, float gain) { Smoothers(band)->SetTarget(gain); }
    void SetCrossover(std::uint32_t k, float f) {
        (k == 0 ? frequency1_ : frequency2_).SetTarget(f);
    }

    float c1_ = -0.9795f;  // allpass coefficients, recomputed by every Process
    float c2_ = -0.4934f;
    float lowGain_ = 0.0f;            // smoothed gain of band 1 (A)
    float highGain_ = 0.0f;           // smoothed gain of band 3 (C)
    float middleGainPlusOne_ = 1.0f;  // smoothed gain of band 2, plus 1 (B1)
    float s1_ = 0.0f;                 // allpass states
    float s2_ = 0.0f;
    const float* input_ = nullptr;  // input 0 and output 0 at construction
    float* output_ = nullptr;
    KzParamSmoother gain1_;
    KzParamSmoother gain2_;
    KzParamSmoother gain3_;
    KzParamSmoother frequency1_;
    KzParamSmoother frequency2_;
};
