// Downward expanders: an envelope follows a soft-knee detector t = s (2 - s), s = min(|v g|, 1)
// (v the detection input, g the input gain set from the threshold), with a fast attack and a
// slow release, and multiplies the signal. With the default input gain (threshold -96 dB) every
// audible signal saturates s, so the block passes the signal and closes only below it.
//   0x20d   KzExpanderBlock         detects in0; out0 = signal, out1 = the envelope itself
//   0x10025 KzExpanderVariantBlock  detects in2; out0..out2 = in0..in2 times the envelope
// Both process only once SetEnabled has enabled them.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzExpanderBlock : public KzBlock {
  public:
    // Parameter ids: 0 threshold dB (<= 0), 1 release frequency Hz (>= 0), 3 release time s.
    static constexpr std::uint32_t kThreshold = 0;
    static constexpr std::uint32_t kReleaseFrequency = 1;
    static constexpr std::uint32_t kReleaseTime = 3;
    // 2 pi x 18.68 Hz, the attack corner.
    static constexpr double kAttackOmega = 117.36990345559066;

    KzExpanderBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Stores the switch (nonzero enables); answers 0.
    std::uint32_t SetEnabled(std::uint8_t on) override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Ids 0 threshold dB (at most 0), 1 release frequency Hz (at least 0, finite), 3 release
    // time s (frequency 1 / (t + 0.01)); id 2 is unknown (3) whatever its value.
    const KzParamTable* Params() const override;
    // The follower's input gain, coefficients and envelope, copied into a local for a block of
    // frames and stored back once: as members they would go through memory every frame, since
    // the output buses could alias them as far as the compiler knows.
    struct Follower {
        float inputGain;
        float attack;
        float release;
        KzGainParamSmoother envelope;  // its state is the envelope

        // One frame on detection value v; answers the envelope.
        float Step(float v) {
            float s = std::fabs(v * inputGain);
            if (s > 1.0f) {
                s = 1.0f;
            }
            // The 1e-15 floor lets the envelope settle on a normal value in silence.
            const float t = s * (2.0f - s) + KZ_ANTI_DENORMAL;
            envelope.coefficient = t >= envelope.state ? attack : release;
            return envelope.Step(t);
        }
    };
    Follower LoadFollower() const {
        return {inputGain_, attackCoefficient_, releaseCoefficient_, envelope_};
    }
    void StoreFollower(const Follower& f) {
        envelope_.coefficient = f.envelope.coefficient;
        envelope_.state = f.envelope.state;
    }
    bool Enabled() const { return enabled_ != 0; }

  private:
    void SetThreshold(float db);
    std::uint32_t SetReleaseFrequency(float f);
    std::uint32_t SetReleaseTime(float seconds) {
        return SetReleaseFrequency(1.0f / (seconds + 0.01f));
    }

    float inputGain_;               // linear; 10^4.8 (threshold -96 dB) by default
    float releaseFrequency_;        // Hz, 0.25007078 (restored by every Update)
    KzGainParamSmoother envelope_;  // holder: its state is the envelope
    std::uint32_t enabled_ = 0;
    float releaseCoefficient_ = 0.0f;
    float attackCoefficient_ = 0.0f;
};

class KzExpanderVariantBlock : public KzExpanderBlock {
  public:
    using KzExpanderBlock::KzExpanderBlock;
    void Process(std::uint32_t frames) override;
};
