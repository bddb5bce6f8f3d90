// KzRampBlock (type 0x2): a control ramp that climbs from its minimum
// (exclusive) to its maximum at a set frequency and starts over, written to
// output 0. The descriptor's two parameters give the minimum and maximum.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"

class KzRampBlock : public KzBlock {
  public:
    // minimumBits and maximumBits are the descriptor parameters' float patterns;
    // they are taken only when both are usable and minimum <= maximum.
    KzRampBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                std::uint32_t minimumBits, std::uint32_t maximumBits);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Ids 2 and 64: frequency in Hz (0.0001 .. rate/2; other values ignored); 1 and 5 accepted
    // and ignored; ids of 128 or more unknown. Non-finite values are ignored (0).
    const KzParamTable* Params() const override;

  private:
    void SetFrequency(float f) { ramp_.SetFrequency(f); }  // a refused frequency is ignored

    KzOscillator::Ramp ramp_;  // 100 Hz, -1 .. 1
};
