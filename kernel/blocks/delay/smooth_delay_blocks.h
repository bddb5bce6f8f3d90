// The long smoothed delays (lines of 2.5 s):
//  - KzSmoothDelayBlock (0x23a): one line with two smoothed taps, feedback from tap 1 and a 2x2
//    matrix of smoothed gains from the taps to the two outputs;
//  - KzSmoothDelayVariantBlock (0x23b): two lines (A to output 0, B to output 1), each with its
//    own smoothed time, input gain and feedback.
// Times glide at 18 Hz (or a frequency set per time), so a time change sweeps the read point.
// Tap times carry a fixed latency offset of rate x 0.0004096 samples.
#pragma once

#include <cstdint>

#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// What the two types share: line sizing, the latency offset and the parameter plumbing.
class KzSmoothDelayBase : public KzBlock {
  public:
    static constexpr float kLineSeconds = 2.5f;
    static constexpr float kLatencySeconds = 0.0004096f;
    static constexpr float kSmoothing = 18.0f;  // Hz

    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    float offset = 0.0f;  // latency offset in samples

  protected:
    KzSmoothDelayBase(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    std::uint32_t LineLength() const;
    // Gives every smoother the host and 18 Hz; called by the derived constructor.
    void InitSmoothers();
    // Resizes every line (under the engine lock once built), recomputes the offset and the time
    // targets, and updates every smoother.
    void Recompute(bool built);
    // Time in seconds -> the smoother's target (v x rate + offset).
    void SetTime(KzParamSmoother& time, float& seconds, float v);
    // What Reset and Sanitize share: every line cleared and every smoother at its target; the
    // offset, the lines and the smoothers repaired (answers the count).
    void ResetLinesAndSmoothers();
    std::uint32_t SanitizeLinesAndSmoothers();

    virtual std::uint32_t LineCount() = 0;
    virtual KzReadWriteDelayLine& LineAt(std::uint32_t k) = 0;
    virtual std::uint32_t SmootherCount() = 0;
    virtual KzParamSmoother& SmootherAt(std::uint32_t k) = 0;
    // Re-targets the time smoothers from their stored seconds.
    virtual void RetargetTimes() = 0;
};

class KzSmoothDelayBlock : public KzSmoothDelayBase {
  public:
    // Smoother order.
    enum : std::uint32_t {
        kTap1Time,
        kTap2Time,
        kFeedback,
        kInputGain,
        kOut0FromTap1,
        kOut0FromTap2,
        kOut1FromTap1,
        kOut1FromTap2,
        kSmootherCount
    };

    KzSmoothDelayBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // Line cleared; the input gain fades in again; every other smoother jumps to its target.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;

    KzReadWriteDelayLine line{0};
    KzParamSmoother smoothers[kSmootherCount];
    float tap1Seconds = 0.5f;
    float tap2Seconds = 0.5f;

  protected:
    std::uint32_t LineCount() override { return 1; }
    KzReadWriteDelayLine& LineAt(std::uint32_t) override { return line; }
    std::uint32_t SmootherCount() override { return kSmootherCount; }
    KzParamSmoother& SmootherAt(std::uint32_t k) override { return smoothers[k]; }
    void RetargetTimes() override;
};

class KzSmoothDelayVariantBlock : public KzSmoothDelayBase {
  public:
    enum : std::uint32_t {
        kTimeA,
        kTimeB,
        kFeedbackA,
        kFeedbackB,
        kInputGainA,
        kInputGainB,
        kSmootherCount
    };

    KzSmoothDelayVariantBlock(const KzEngineContext* host, float* const* inputs,
                              float* const* outputs);

    // Both lines cleared; both input gains fade in again; times and feedbacks jump.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;

    KzReadWriteDelayLine lines[2]{KzReadWriteDelayLine(0), KzReadWriteDelayLine(0)};  // A, B
    KzParamSmoother smoothers[kSmootherCount];
    float secondsA = 0.5f;
    float secondsB = 0.5f;

  protected:
    std::uint32_t LineCount() override { return 2; }
    KzReadWriteDelayLine& LineAt(std::uint32_t k) override { return lines[k]; }
    std::uint32_t SmootherCount() override { return kSmootherCount; }
    KzParamSmoother& SmootherAt(std::uint32_t k) override { return smoothers[k]; }
    void RetargetTimes() override;
};
