// KzAutoPanBlock (type 0x212): pans input 0 between output 0 (left) and
// output 1 (right) with a sine; the two outputs always sum to the input.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"

class KzAutoPanBlock : public KzBlock {
  public:
    KzAutoPanBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Id 1: rate in Hz (at least 0, else 2); 2: depth in dB (depth = 10^(dB/20) / 2).
    const KzParamTable* Params() const override;

  private:
    friend struct KzSampleLoopReference;

    void SetRate(float f) { lfo_.SetFrequency(f); }
    void SetDepth(float gain) { depth_ = gain * 0.5f; }

    KzOscillator::Quadrature lfo_;  // 1 Hz
    float depth_ = 0.5f;
};
