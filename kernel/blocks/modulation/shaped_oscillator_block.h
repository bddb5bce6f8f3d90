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
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Ids 1-3 the curve points (a point that would make its line vertical answers 2),
    // 4 frequency (ignored when refused), 5-8 accepted and ignored, 9 filter switch (integer:
    // exactly 1 turns it on).
    const KzParamTable* Params() const override;

  private:
    std::uint32_t SetRise(float v);
    std::uint32_t SetFall(float v);
    std::uint32_t SetThird(float v);
    void SetFrequency(float f) { ramp_.SetFrequency(f); }  // a refused frequency is ignored
    void ComputeLine1();
    void ComputeLine2();

    KzOscillator::Ramp ramp_;  // 1 Hz, -1 .. 1
    float p1_ = KzFloatFromBits(kRiseBits);
    float p2_ = KzFloatFromBits(kFallBits);
    float p3_ = KzFloatFromBits(kThirdBits);
    float a1_ = 0.0f;  // line 1: slope and offset (from p1, p2)
    float b1_ = 0.0f;
    float a2_ = 0.0f;  // line 2: slope and offset (from p3)
    float b2_ = 0.0f;
    std::uint8_t filterOn_ = 0;
    float k1_ = 0.0f;
    float k2_ = 0.0f;
    float k3_ = 0.5f;
    float k4_ = 0.0f;
    float t1_ = KZ_ANTI_DENORMAL;
    float t2_ = KZ_ANTI_DENORMAL;
    float t3_ = KZ_ANTI_DENORMAL;
};
