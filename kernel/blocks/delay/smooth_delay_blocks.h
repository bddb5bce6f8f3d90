// The long smoothed delays (lines of 2.5 s):
//  - KzSmoothDelayBlock (0x23a): one line with two smoothed taps, feedback from tap 1 and a 2x2
//    matrix of smoothed gains from the taps to the two outputs;
//  - KzSmoothDelayVariantBlock (0x23b): two lines (A to output 0, B to output 1), each with its
//    own smoothed time, input gain and feedback.
// Times glide at 18 Hz (or a frequency set per time), so a time change sweeps the read point.
// Tap times carry a fixed latency offset of rate x 0.0004096 samples.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

// What the two types share: line sizing, the latency offset and the parameter plumbing.
//
// Parameters (section << 10 | index; a value that fails the finite-float rule answers 2 except
// in section 0): section 0 answers 0; section 1 reads the value and answers 0; a time section
// takes index 64 (time in s) and 320 (its glide in Hz; a negative one is ignored), other
// indexes 0; a gain section takes a pair of gains in dB under indexes 1/64 and 2/65, other
// indexes 3; sections that neither type names answer 1.
class KzSmoothDelayBase : public KzBlock {
  public:
    static constexpr float kLineSeconds = 2.5f;
    static constexpr float kLatencySeconds = 0.0004096f;
    static constexpr float kSmoothing = 18.0f;  // Hz

    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    KzSmoothDelayBase(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // The sections both types route to: a time and a pair of gains of the part that the
    // section's row names (the row's index).
    static const KzParamTable kTimeParams;
    static const KzParamTable kGainPairParams;
    // A type's sections: 0 answers 0; 1 reads its value and answers 0; 2 and `secondTime` the two
    // times; 3 and the `laterGainCount` sections from `laterGains` on the gain pairs.
    static constexpr std::array<KzParamRow, 6> SectionRows(KzParamId secondTime,
                                                           KzParamId laterGains,
                                                           std::uint32_t laterGainCount) {
        return {{
            KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
            {.id = 1, .sections = true, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
            KzParamSectionRow(2, &KzParamSubTable<&kTimeParams>),
            KzParamSectionRow(secondTime, &KzParamSubTable<&kTimeParams>).IndexBase(1),
            KzParamSectionRow(3, &KzParamSubTable<&kGainPairParams>),
            KzParamSectionRow(laterGains, &KzParamSubTable<&kGainPairParams>)
                .Count(laterGainCount)
                .IndexBase(1),
        }};
    }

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
    // Time part k: its smoother and its stored seconds.
    virtual KzParamSmoother& TimeSmoother(std::uint32_t part) = 0;
    virtual float& TimeSeconds(std::uint32_t part) = 0;
    // Gain `which` (0 or 1) of gain pair `part`.
    virtual KzParamSmoother& PairGain(std::uint32_t part, std::uint32_t which) = 0;

  private:
    static const KzParamRow kTimeRows[2];
    static const KzParamRow kGainPairRows[4];
    void SetTimeParam(const KzParamArg& arg);
    void SetTimeGlide(const KzParamArg& arg);
    void SetPairGainParam(const KzParamArg& arg);

    float offset_ = 0.0f;  // latency offset in samples
};

// 0x23a: sections 2 and 5 the times of taps 1 and 2; 3 input gain (1/64) and feedback (2/65);
// 6 and 7 the gains from taps 1 and 2 to outputs 0 and 1.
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

  protected:
    const KzParamTable* Params() const override;
    std::uint32_t LineCount() override { return 1; }
    KzReadWriteDelayLine& LineAt(std::uint32_t) override { return line_; }
    std::uint32_t SmootherCount() override { return kSmootherCount; }
    KzParamSmoother& SmootherAt(std::uint32_t k) override { return smoothers_[k]; }
    void RetargetTimes() override;
    KzParamSmoother& TimeSmoother(std::uint32_t part) override;
    float& TimeSeconds(std::uint32_t part) override;
    KzParamSmoother& PairGain(std::uint32_t part, std::uint32_t which) override;

  private:
    KzReadWriteDelayLine line_{0};
    KzParamSmoother smoothers_[kSmootherCount];

    friend struct KzSmoothDelayReferenceLoop;
    float tap1Seconds_ = 0.5f;
    float tap2Seconds_ = 0.5f;
};

// 0x23b: sections 2 and 6 the times of lines A and B; 3 and 7 their input gains (1/64) and
// feedbacks (2/65).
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

  protected:
    const KzParamTable* Params() const override;
    std::uint32_t LineCount() override { return 2; }
    KzReadWriteDelayLine& LineAt(std::uint32_t k) override { return lines_[k]; }
    std::uint32_t SmootherCount() override { return kSmootherCount; }
    KzParamSmoother& SmootherAt(std::uint32_t k) override { return smoothers_[k]; }
    void RetargetTimes() override;
    KzParamSmoother& TimeSmoother(std::uint32_t part) override;
    float& TimeSeconds(std::uint32_t part) override;
    KzParamSmoother& PairGain(std::uint32_t part, std::uint32_t which) override;

  private:
    KzReadWriteDelayLine lines_[2]{KzReadWriteDelayLine(0), KzReadWriteDelayLine(0)};  // A, B
    KzParamSmoother smoothers_[kSmootherCount];

    friend struct KzSmoothDelayReferenceLoop;
    float secondsA_ = 0.5f;
    float secondsB_ = 0.5f;
};
