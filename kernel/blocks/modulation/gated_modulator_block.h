// KzGatedModulatorBlock (type 0x105): amplitude-modulates input 0 with a sine
// carrier whose depth follows a gate: while the input's magnitude exceeds the
// threshold the modulation depth glides up, otherwise it decays, so quiet
// input passes almost unchanged.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzGatedModulatorBlock : public KzBlock {
  public:
    static constexpr float kEnvelopeFactor = 12.566371f;  // 4*pi time constants
    static constexpr float kDefaultEnvelopeTime = 0.1f;   // s

    KzGatedModulatorBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Ids: 1 carrier Hz (1 .. 18000), 2 threshold dB (-40 .. 0), 3 depth dB (-40 .. 0),
    // 4 envelope time s (0.01 .. 5); out of range: 2. Non-finite values and other ids are
    // ignored (0).
    const KzParamTable* Params() const override;

  private:
    friend struct KzLocalStateReferenceLoop;

    std::uint32_t SetCarrier(float f) { return carrier_.SetFrequency(f); }
    void SetEnvelopeTime(float t) { envelope_.SetTimeConstant(t, kEnvelopeFactor); }

    KzGainParamSmoother envelope_;      // holder of the modulation depth envelope
    KzOscillator::Quadrature carrier_;  // 1000 Hz
    float threshold_ = 1.0f;            // linear
    float depth_ = 0.01f;               // linear, 10^-2
};
