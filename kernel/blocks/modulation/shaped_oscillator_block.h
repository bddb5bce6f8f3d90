// KzShapedOscillatorBlock (type 0x226): shapes a ramp into a periodic gain
// curve through two clipped lines and a soft parabola, and applies it to
// input 0 (optionally through a fixed band-shaping filter). Outputs 0 and 1
// carry the same signal.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"

class KzShapedOscillatorBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kRiseBits = 0x3F2AACDAu;   // 0.6667
    static constexpr std::uint32_t kFallBits = 0x3EAAA64Cu;   // 0.3333
    static constexpr std::uint32_t kThirdBits = 0x3EE38866u;  // 0.4444

    KzShapedOscillatorBlock(const KzEngineContext* host, float* const* inputs,
                            float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Ids 1-3 the curve points, 4 frequency (ignored when refused), 5-8 accepted and
    // ignored, 9 filter switch (integer: exactly 1 turns it on).
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    KzOscillator::Ramp ramp;  // 1 Hz, -1 .. 1
    float p1 = KzFloatFromBits(kRiseBits);
    float p2 = KzFloatFromBits(kFallBits);
    float p3 = KzFloatFromBits(kThirdBits);
    float a1 = 0.0f;  // line 1: slope and offset (from p1, p2)
    float b1 = 0.0f;
    float a2 = 0.0f;  // line 2: slope and offset (from p3)
    float b2 = 0.0f;
    std::uint8_t filterOn = 0;
    float k1 = 0.0f;
    float k2 = 0.0f;
    float k3 = 0.5f;
    float k4 = 0.0f;
    float t1 = KZ_ANTI_DENORMAL;
    float t2 = KZ_ANTI_DENORMAL;
    float t3 = KZ_ANTI_DENORMAL;

  private:
    void ComputeLine1();
    void ComputeLine2();
};
