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
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
    std::uint32_t Update() override;

    std::uint32_t Channels() const { return channels_; }

    KzGainParamSmoother inputLowPass[KZ_SVF_MAX_CHANNELS];  // coefficient 0: passes the input
    KzParamSmoother amount;                                 // A, target 1
    KzParamSmoother gain;     // B, target 0 (silent until parameter 5 is set)
    KzParamSmoother damping;  // D = 1/Q, target 2 (Q = 0.5)
    KzParamSmoother tuning;   // F = 2 pi f / fs
    float f = kDefaultFrequency;
    float band[KZ_SVF_MAX_CHANNELS] = {};
    float low[KZ_SVF_MAX_CHANNELS] = {};
    float fmin = kDefaultFrequency;
    float fmax = kDefaultFrequency;
    float mod = 0.0f;

  protected:
    KzStateVariableFilterBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs, std::uint32_t channels);

  private:
    void RetuneTarget();

    std::uint32_t channels_;
};

class KzTripleSvfBlock : public KzStateVariableFilterBlock {
  public:
    KzTripleSvfBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
        : KzStateVariableFilterBlock(host, inputs, outputs, KZ_SVF_MAX_CHANNELS) {}
};
