// KzEnvelopeFollowerBlock (type 0x235): detects transients on input 0 (a magnitude more than five
// times the running average) and adds a decaying envelope to the control signal on input 1:
// out0 = in1 + envelope. On a transient the envelope jumps to |x| * sensitivity factor (when that
// is larger); between transients it decays by the decay factor per frame.
//
// Parameters (f32; a value that fails the finite-float rule answers 2; other ids answer 3):
// 1 sensitivity (factor = sensitivity * 39062.5 / fs), 2 decay time in s (>= 0; factor
// exp(-2 pi / (t fs))). A negative decay time is refused with 2 (its factor would exceed 1).
// The decay time starts at 1 ms.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzEnvelopeFollowerBlock : public KzBlock {
  public:
    static constexpr float kAverageCorner = 6.22f;       // Hz
    static constexpr float kDefaultDecayTime = 0.001f;   // s
    static constexpr double kSensitivityRate = 39062.5;  // factor = sensitivity * this / fs
    static constexpr float kTransientRatio = 5.0f;

    KzEnvelopeFollowerBlock(const KzEngineContext* host, float* const* inputs,
                            float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    // Two blocks' group loops in one: each block's average and envelope wait on their previous
    // frame, which leaves room for the other block's.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzEnvelopeLoopReference;
    struct GroupState;

    bool Bound() const { return in[0] != nullptr && in[1] != nullptr && out[0] != nullptr; }
    // Whether Process runs this block's frames four at a time (its output starts inside neither
    // input's frames, the control bus itself aside), for any count of frames.
    bool InGroups() const;
    void ProcessFrames(const float* x, const float* control, float* y, std::uint32_t frames);
    void RecomputeDecay();
    void RecomputeSensitivity();
    void SetSensitivity(float v);
    void SetDecayTime(float seconds);

    KzGainParamSmoother average_;
    float envelope_ = KZ_ANTI_DENORMAL;
    float decayTime_ = kDefaultDecayTime;
    float decayFactor_ = 0.0f;
    float sensitivityFactor_ = 1.0f;  // until the first Update
    float sensitivity_ = 1.0f;
};
