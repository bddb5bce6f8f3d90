// KzThresholdAttenuatorBlock (type 0x104): turns input 0 down by as much as its smoothed level
// exceeds a threshold: out = (1 - max(level - threshold, 0)) * x, with level a one-pole follower
// of |x|. (No lower limit: a level more than 1.0 above the threshold inverts the output.)
//
// Parameters (f32; a value that fails the finite-float rule is ignored with 0; other ids answer
// 0): 1 threshold dB (-60 .. 0), 2 level time constant s (0.01 .. 2; corner 1/t Hz). Out of
// range answers 2. Until the first Update the level follows |x| without smoothing.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzThresholdAttenuatorBlock : public KzBlock {
    friend struct KzDynamicsLoopReference;  // the identity test

  public:
    KzThresholdAttenuatorBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    void SetLevelTime(float seconds) { level_.SetFrequency(1.0f / seconds); }

    KzGainParamSmoother level_;  // 1 Hz, coefficient 0 until the first Update
    float threshold_ = 1.0f;     // linear (0 dB)
};
