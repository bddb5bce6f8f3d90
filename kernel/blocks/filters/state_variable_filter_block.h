// KzStateVariableFilterBlock (type 0x20f) and KzTripleSvfBlock (type 0x10024): a smoothed
// state-variable filter whose band-pass output is written to output 0 (outputs 0, 1, 2 for the
// three channels of 0x10024, each reading the input of the same number).
//
// Per frame: the input passes an optional one-pole low-pass (lp); the filter's drive is
// (A * lp + x) * B; tuning F, damping D, A and B glide per frame through 12.446 Hz smoothers.
// The tuning F = 2 pi f / fs follows f = fmin + (fmax - fmin) * mod and is kept inside the
// filter's stable region for the current damping (see svf_stability.h).
//
// Parameters (f32; a value that fails the finite-float rule answers 2, ids other than 1..7
// answer 3): 1 fmin Hz, 2 fmax Hz (both >= 0), 3 mod (0..1), 4 Q (> 0; damping = 1/Q),
// 5 input gain B, 6 input low-pass corner Hz (>= 0), 7 amount A of the low-passed input.
// Refused values answer 2 and change nothing.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

inline constexpr std::uint32_t KZ_SVF_MAX_CHANNELS = 3;

class KzStateVariableFilterBlock : public KzBlock {
  public:
    static constexpr float kSmoothing = 12.4460001f;  // Hz, stepped per frame
    static constexpr float kDefaultFrequency = 500.0f;

    KzStateVariableFilterBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs)
        : KzStateVariableFilterBlock(host, inputs, outputs, 1) {}

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    KzStateVariableFilterBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs, std::uint32_t channels);
    const KzParamTable* Params() const override;

  private:
    friend struct KzSvfReferenceLoop;

    // The frame loop over the first N channels.
    template <std::uint32_t N>
    void Run(std::uint32_t frames);
    // The loop itself; TinyGain: the input gain has settled on a subnormal (see Run).
    template <std::uint32_t N, bool TinyGain>
    void RunWith(std::uint32_t frames);
    void RetuneTarget();
    // fmin (k = 0) or fmax (k = 1).
    void SetTuningBound(std::uint32_t k, float hz);
    void SetMod(float m);
    std::uint32_t SetQ(float q);
    void SetInputCorner(float hz);
    void SetInputGain(float b) { gain_.SetTarget(b); }
    void SetAmount(float a) { amount_.SetTarget(a); }

    std::uint32_t channels_;
    KzGainParamSmoother inputLowPass_[KZ_SVF_MAX_CHANNELS];  // coefficient 0: passes the input
    KzParamSmoother amount_;                                 // A, target 1
    KzParamSmoother gain_;     // B, target 0 (silent until parameter 5 is set)
    KzParamSmoother damping_;  // D = 1/Q, target 2 (Q = 0.5)
    KzParamSmoother tuning_;   // F = 2 pi f / fs
    float f_ = kDefaultFrequency;
    float band_[KZ_SVF_MAX_CHANNELS] = {};
    float low_[KZ_SVF_MAX_CHANNELS] = {};
    float fmin_ = kDefaultFrequency;
    float fmax_ = kDefaultFrequency;
    float mod_ = 0.0f;
};

class KzTripleSvfBlock : public KzStateVariableFilterBlock {
  public:
    KzTripleSvfBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
        : KzStateVariableFilterBlock(host, inputs, outputs, KZ_SVF_MAX_CHANNELS) {}
};
