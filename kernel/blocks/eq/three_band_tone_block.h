// KzThreeBandToneBlock (type 0x101): bass, middle and treble from two one-pole low-passes:
//   y = g1 * LP1(x) + middle * x + g3 * (x - LP2(x))
// with LP1 at the bass corner and LP2 at the treble corner. The middle smoother holds the middle
// gain plus the treble gain, so the per-frame form is g1 * lp1 + g2 * x - g3 * lp2. Gains and
// corners glide once per processed block through 128 Hz smoothers.
//
// Parameters (f32): 1 bass, 2 middle, 3 treble gain in dB (-60 .. 0), 4 bass corner and
// 5 treble corner in Hz (1 .. 18000). A value that fails the finite-float rule answers 3; out of
// range or an unknown id answers 2.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzThreeBandToneBlock : public KzBlock {
  public:
    static constexpr float kSmoothing = 128.0f;  // Hz, stepped once per block
    static constexpr float kMinDb = -60.0f;
    static constexpr float kMinFrequency = 1.0f;
    static constexpr float kMaxFrequency = 18000.0f;

    KzThreeBandToneBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzLocalStateReferenceLoop;

    KzParamSmoother* Smoothers(std::uint32_t i);
    void SetBassDb(float db);
    void SetMiddleDb(float db);
    void SetTrebleDb(float db);
    void SetCorner(std::uint32_t k, float f) { (k == 0 ? frequency1_ : frequency2_).SetTarget(f); }

    KzGainParamSmoother lowPass1_;  // one-pole low-passes: coefficient, state, corner
    KzGainParamSmoother lowPass2_;
    KzParamSmoother gain1_;
    KzParamSmoother gain2_;
    KzParamSmoother gain3_;
    KzParamSmoother frequency1_;
    KzParamSmoother frequency2_;
    float g1_ = 0.0f;  // smoothed gains of the last processed block
    float g2_ = 0.0f;
    float g3_ = 0.0f;
    float db1_ = -60.0f;  // last accepted dB values
    float db2_ = 0.0f;
    float db3_ = -60.0f;
};
