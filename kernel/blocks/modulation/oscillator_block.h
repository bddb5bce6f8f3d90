// KzOscillatorBlock (type 0x229): a two-phase triangle oscillator. Output 0 is
// |ramp| (a triangle between 0 and 1); output 1 is the same triangle shifted by
// the phase offset.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"

class KzOscillatorBlock : public KzBlock {
  public:
    KzOscillatorBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Ids 1 and 64: frequency in Hz (0.0001 .. rate/2, else ignored); 2: phase offset in
    // degrees (-180 .. 180, else 2).
    const KzParamTable* Params() const override;

  private:
    friend struct KzOscillatorReferenceLoop;

    void SetFrequency(float f) { ramp_.SetFrequency(f); }  // a refused frequency is ignored
    void SetPhaseOffset(float degrees) { offset_ = degrees / 180.0f; }

    KzOscillator::Ramp ramp_;  // 100 Hz, -1 .. 1
    float offset_ = 0.5f;      // phase offset in units of half a ramp period (degrees / 180)
};
