// KzFeedbackNetworkBlock (type 0x204): the eight-line feedback network of the half-rate reverb.
// Each half-rate frame reads the eight lines at their smoothed times, scales them by the decay,
// damps each with a one-pole low-pass, sends the even lines to output 0 and the odd ones to
// output 1 (adding input 1), then writes the Hadamard mix of the damped values plus input 0 back
// into the lines. Inputs 0 and 1 are eight-channel streams (channel j of frame k at 8k + j), so a
// bus carries 16 of their frames; frames beyond that read those inputs as silence.
//
// The Hadamard matrix of order 8 is not scaled, so the loop gain is sqrt(8) times the decay
// gain: a decay amount that would make it reach 1 is answered 0 like any other and its gain
// limited to the largest below 1/sqrt(8). The lines keep the lengths of construction; longer
// times read their oldest sample.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/blocks/reverb/half_rate_carry.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// The eight lines' time glides and damping poles as a call steps them, line l at index l (so a
// group of four lines is one vector of each).
struct KzFeedbackNetworkLineSteps {
    static constexpr std::uint32_t kLines = 8;
    float timeCoefficient[kLines];
    float timeIncrement[kLines];
    float time[kLines];
    float dampCoefficient[kLines];
    float damp[kLines];
};

class KzFeedbackNetworkBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kLines = KzFeedbackNetworkLineSteps::kLines;
    static constexpr std::uint32_t kFramesPerBus = KZ_BLOCK_FRAMES / kLines;
    static constexpr float kDefaultSize = 54.0f;  // metres
    static constexpr float kSpeedOfSound = 340.0f;
    static constexpr float kTimeRatio = 1.1373f;  // between neighbouring lines
    static constexpr float kDampingFrequency = 800.0f;
    static constexpr float kSmoothing = 36.0f;  // Hz
    static constexpr float kDefaultDecayGain = 0.1f;
    // The decay gain stays below 1 / sqrt(8), where the unscaled Hadamard loop reaches unity;
    // kLargestDecayGain is the largest float below that bound.
    static constexpr double kMaxDecayGain = 0.35355339059327373;
    static constexpr float kLargestDecayGain = 0x1.6a09e6p-2f;
    static_assert(static_cast<double>(kLargestDecayGain) < kMaxDecayGain);

    KzFeedbackNetworkBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    bool HasLines() const;
    std::uint32_t LineLength(std::uint32_t i) const { return lines_[i].Length(); }
    float TimeTarget(std::uint32_t i) const { return times_[i].target; }
    // The decay smoother's target: the gain the loop settles to.
    float DecayGain() const { return decay_.target; }
    // Whether a block at rest may run its loop built for AVX-512 (where the processor has it);
    // the tests run both loops.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }

  protected:
    // 1 decay amount (gain 1 - v, limited to below 1/sqrt(8)); 2 damping frequency (Hz at the half
    // rate, negative leaves it); 3 size (m); 4 output gain (dB). Other ids and non-finite
    // values answer 2.
    const KzParamTable* Params() const override;

  private:
    friend struct KzFeedbackNetworkReferenceLoop;

    void SetDecayAmount(float v);
    void SetDamping(float v);
    void SetSize(float v);
    void RecomputeTimes();
    // The smoothers' coefficients and increments handed to the members a call reads, after
    // each change (increments whole, as a setter on another processor stores them).
    void TakeTimes();
    void TakeDamping();
    void TakeDecay();

    // What a call reads and writes, at the object's front in the order it reads them, so that a
    // cold call waits on as few lines as it can: the smoothers further on (table and host
    // pointers, frequencies, targets) are settings that a call never reads. Their states are
    // not kept: the glides' and poles' states live only here.
    KzHalfRateCarry carry_;
    float outputGain_ = 0.5f;
    bool wide_ = KzWideVectorsAvailable();
    KzSmootherGlide decayGlide_{KzParamSmoother{}};
    KzFeedbackNetworkLineSteps steps_{};
    KzReadWriteDelayLine lines_[kLines] = {KzReadWriteDelayLine(0u), KzReadWriteDelayLine(0u),
                                           KzReadWriteDelayLine(0u), KzReadWriteDelayLine(0u),
                                           KzReadWriteDelayLine(0u), KzReadWriteDelayLine(0u),
                                           KzReadWriteDelayLine(0u), KzReadWriteDelayLine(0u)};
    float size_ = kDefaultSize;
    KzGainParamSmoother damping_[kLines];
    KzParamSmoother times_[kLines];  // half-rate samples
    KzParamSmoother decay_;
};
