// The envelope detector shared by KzEnvelopeControlBlock (0x110) and KzEnvelopeGainBlock
// (0x10020). Per frame with input x:
//   u = x + 1e-15; g = u * input gain
//   d = g - previous; previous = g * k       (k = 1: the change per frame; k = 0: the level)
//   e = |d|, or 0 below the threshold
//   envelope += (1 - c) * (e + 1e-15 - envelope), c the release coefficient while the envelope
//   is above e, else the attack coefficient.
//
// Parameters 1 to 5 (f32): 1 carry (k = 1 - v), 2 threshold level, 3 input gain in dB (plus the
// 1 dB offset), 4 attack time s, 5 release time s (0 means 10000 Hz; negative times are refused
// with 2, as they would put the coefficient above 1).
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

class KzEnvelopeDetector {
  public:
    static constexpr float kDefaultFrequency = 100.0f;  // Hz
    static constexpr float kZeroTimeFrequency = 10000.0f;
    static constexpr float kDbOffset = 1.0f;

    void SetHost(const KzEngineContext* ctx) { smoother_.SetHost(ctx); }
    void Reset() {
        smoother_.state = KZ_ANTI_DENORMAL;
        previous_ = KZ_ANTI_DENORMAL;
    }
    // dB offset back to 1 and both coefficients from their frequencies.
    void Update();
    std::uint32_t Sanitize();
    // Ids 1 to 5 (float): 0, 2 for a value that fails the finite-float rule or a negative time,
    // 3 for any other id.
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) {
        return Params().Apply(*this, id, value, smoother_.host);
    }

    float Step(float u) {
        const float g = u * inputGain_;
        float e = g - previous_;
        previous_ = g * k_;
        e = e < 0.0f ? -e : e;
        if (e < threshold_) {
            e = 0.0f;
        }
        const float env = smoother_.state;
        const float c = env > e ? releaseCoefficient_ : attackCoefficient_;
        smoother_.coefficient = c;
        return smoother_.Blend(e + KZ_ANTI_DENORMAL);
    }
    float Envelope() const { return smoother_.state; }

  private:
    static const KzParamTableOf<KzEnvelopeDetector>& Params();
    void SetCarry(float v) { k_ = 1.0f - v; }
    void SetThresholdLevel(float v);
    void SetInputGainDb(float db);
    // Attack (k = 0) or release (k = 1) time in s.
    void SetTime(std::uint32_t k, float seconds);

    KzGainParamSmoother smoother_;  // state: the envelope; coefficient: the last one used
    float attackFrequency_ = kDefaultFrequency;
    float attackCoefficient_ = 0.0f;
    float releaseFrequency_ = kDefaultFrequency;
    float releaseCoefficient_ = 0.0f;
    float inputGain_ = 1.0f;
    float k_ = 1.0f;
    float thresholdLevel_ = 0.0f;
    float threshold_ = 0.0f;
    float dbOffset_ = kDbOffset;
    float previous_ = KZ_ANTI_DENORMAL;
};
