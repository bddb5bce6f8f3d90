// KzPitchShiftBlock (type 0x242): transposes input 0 by an interval in semitones with two taps of
// a delay line that sweep through a window and crossfade. Input 1 is the control: the input's
// frequency in cycles per sample (what the period detector writes); the window is one period of
// it, so the taps jump by whole periods where their weight is 0.
//
// Each tap's delay changes by h = 1 - 2^(s / 12) samples per frame, which plays the input back at
// 2^(s / 12) times its speed. The interval s is interval A blended towards interval B by the mix.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/pitch/pitch_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzPitchShiftBlock : public KzBlock {
  public:
    // Longest window in samples (the control's period is limited to it).
    static constexpr float kMaxWindow = 4799.0f;
    // A tap's delay is (phase + 1) x window, up to twice the window, and reads one sample beyond
    // it for the interpolation: the line holds two of the longest windows.
    static constexpr std::uint32_t kLineLength = 9600;
    static constexpr float kResetWindow = 112.0f;
    static constexpr float kShiftCoefficient = 0.95f;
    static constexpr float kInputGainFrequency = 18.0f;  // Hz
    static constexpr std::int32_t kResetIntervalCounter = 400;

    KzPitchShiftBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Brings any finite phase into [-1, 1] by whole steps of 2 (a non-finite one becomes 0);
    // answers whether it had left the range.
    static bool WrapPhase(float& phase);

    // Samples in the delay line (its longest delay).
    std::uint32_t LineLength() const { return line_.Length(); }
    // Whether the frame loop built for AVX-512 may run (where the processor has it); the tests
    // run both loops.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }

  protected:
    // Ids: 1 mix; 2 interval A and 3 interval B in semitones, rounded to whole semitones.
    // Other ids answer 3. Every id, known or not, recomputes the shift; non-finite values
    // answer 2.
    const KzParamTable* Params() const override;

  private:
    friend struct KzPitchShiftReferenceLoop;
    friend struct KzPitchShiftStateProbe;
    friend struct KzPitchShiftGroupSettings;

    // The frame loop of Process, built for SSE2 (Run) and for AVX-512 (RunWide).
    void RunFrames(const float* src, const float* control, float* dst, std::uint32_t frames);
    void Run(const float* src, const float* control, float* dst, std::uint32_t frames);
    void RunWide(const float* src, const float* control, float* dst, std::uint32_t frames);
    void RecomputeShift();
    void SetMix(float v);
    // Interval A (k = 0) or B (k = 1).
    void SetInterval(std::uint32_t k, float semitones);
    std::uint32_t RecomputeForUnknownId();

    KzParamSmoother shift_;      // delay speed h, advanced once per interval
    KzParamSmoother inputGain_;  // glides to 1 at 18 Hz
    KzPitchDelayLine line_{0};
    float windowA_ = kResetWindow;
    float windowB_ = kResetWindow;
    float speed_ = 0.0f;
    float pendingWindow_ = kResetWindow;
    float phase_ = 0.0f;
    std::int32_t intervalCounter_ = kResetIntervalCounter;
    std::int32_t interval_ = 18;
    float mix_ = 0.0f;
    float intervalA_ = KZ_ANTI_DENORMAL;
    float intervalB_ = KZ_ANTI_DENORMAL;
    bool wide_ = KzWideVectorsAvailable();
};
