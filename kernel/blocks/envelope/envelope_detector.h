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
#include "kernel/engine/param_smoother.h"

struct KzEnvelopeDetector {
    static constexpr float kDefaultFrequency = 100.0f;  // Hz
    static constexpr float kZeroTimeFrequency = 10000.0f;
    static constexpr float kDbOffset = 1.0f;

    void SetHost(const KzEngineContext* ctx) { smoother.SetHost(ctx); }
    void Reset() {
        smoother.state = KZ_ANTI_DENORMAL;
        previous = KZ_ANTI_DENORMAL;
    }
    // dB offset back to 1 and both coefficients from their frequencies.
    void Update();
    std::uint32_t Sanitize();
    // Ids 1 to 5 with a value that passed the finite-float rule: 0, 2 (refused) or 3 (other id).
    std::uint32_t SetParam(std::uint32_t index, float v);

    float Step(float u) {
        const float g = u * inputGain;
        float e = g - previous;
        previous = g * k;
        e = e < 0.0f ? -e : e;
        if (e < threshold) {
            e = 0.0f;
        }
        const float env = smoother.state;
        const float c = env > e ? releaseCoefficient : attackCoefficient;
        smoother.coefficient = c;
        smoother.state = c * env + (1.0f - c) * (e + KZ_ANTI_DENORMAL);
        return smoother.state;
    }
    float Envelope() const { return smoother.state; }

    KzGainParamSmoother smoother;  // state: the envelope; coefficient: the last one used
    float attackFrequency = kDefaultFrequency;
    float attackCoefficient = 0.0f;
    float releaseFrequency = kDefaultFrequency;
    float releaseCoefficient = 0.0f;
    float inputGain = 1.0f;
    float k = 1.0f;
    float thresholdLevel = 0.0f;
    float threshold = 0.0f;
    float dbOffset = kDbOffset;
    float previous = KZ_ANTI_DENORMAL;
};
