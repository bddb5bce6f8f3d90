// KzShortDelayBlock (type 0x106): a two-channel short delay (611-sample lines) whose delay time
// glides at 18 Hz and whose input fades in after every reset.
#pragma once

#include <cstdint>

#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzShortDelayBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kLineLength = 611;
    static constexpr float kSmoothing = 18.0f;       // Hz
    static constexpr float kRangeSeconds = 0.0127f;  // full scale of parameter 1

    KzShortDelayBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    // Channel 2 runs only when both its buses are bound.
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // 1: delay as a fraction of 12.7 ms; 2: delay in seconds (target 1 + rate x value samples).
    const KzParamTable* Params() const override;

  private:
    // The identity test's copy of the frame loop that stepped every member per frame.
    friend struct KzShortDelayReferenceLoop;

    void SetDelayFraction(float v) { delay_.SetTarget(1.0f + Rate() * kRangeSeconds * v); }
    void SetDelaySeconds(float v) { delay_.SetTarget(1.0f + Rate() * v); }
    // The frame loop, with or without channel 2.
    template <bool kSecond>
    void Run(const float* in0, const float* in1, float* out0, float* out1, std::uint32_t frames);

    KzReadWriteDelayLine lines_[2]{KzReadWriteDelayLine(kLineLength),
                                   KzReadWriteDelayLine(kLineLength)};
    KzParamSmoother delay_;  // samples
    KzParamSmoother fade_;   // input gain, target 1.0
};
