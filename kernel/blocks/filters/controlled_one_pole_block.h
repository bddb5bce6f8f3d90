// KzControlledOnePoleBlock (type 0x10003): a one-pole low-pass from input 0 to output 0 whose
// coefficient comes from the control on input 1: c = 1 - min(1, 8 m). A control of 0.125 or more
// passes the input, 0 holds the output at its last value; negative controls also hold (they
// would put the pole above 1).
//
// It runs only while enabled (SetEnabled, set by the chain; answers 0); disabled it writes
// nothing. No parameters (SetParam answers 1).
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzControlledOnePoleBlock : public KzBlock {
  public:
    KzControlledOnePoleBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetEnabled(std::uint8_t on) override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }

  private:
    friend struct KzLocalStateReferenceLoop;

    // Holds the per-frame coefficient and the state; it has no host context and no corner.
    KzGainParamSmoother pole_;
    std::uint8_t enabled_ = 0;
};
