// KzPeriodDetectorBlock (type 0x21d): tracks the period of input 0 by zero crossings with
// hysteresis and writes a smoothed frequency estimate in cycles per sample to output 0 (the
// control that the pitch shifter reads).
//
// A crossing counts when 0.6 x input rises above the upper envelope after having fallen below the
// lower one. About every 0.4 ms an analysis accepts the last crossing distance when it lies within
// about 3 % of the previous one, merges a crossing at half the accepted period into the next one,
// and glides the output towards 1 / accepted period. While the input is quiet the output replays
// its own values from 122 analyses before.
#pragma once

#include <cstdint>

#include "kernel/blocks/pitch/pitch_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzPeriodDetectorBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kHistoryLength = 122;
    static constexpr float kEnvelopeFrequency = 9.33f;  // Hz
    static constexpr float kResetOutput = 0.00045f;     // cycles per sample
    static constexpr std::int32_t kResetPeriod = 2200;  // frames
    static constexpr float kQuietPeak = 0.001f;
    // The crossing counter stops here during long stretches without a crossing, so that neither
    // it nor a period taken from it can overflow (about 6 hours at 48000 Hz).
    static constexpr std::int32_t kMaxCrossingCount = 1 << 30;

    KzPeriodDetectorBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Reallocates the history (cleared) under the engine lock, sets the envelopes' frequency and
    // the analysis interval from the rate. The caller must not hold the engine lock.
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Frames between analyses at a rate: rate x 16 / 39062.5, truncated.
    static std::int32_t IntervalForRate(float rate);
    // a + b, stopping at kMaxCrossingCount (crossing counts and the periods taken from them).
    static std::int32_t AddCrossings(std::int32_t a, std::int32_t b);

  protected:
    // No parameters: every id answers 3.
    const KzParamTable* Params() const override;

  private:
    friend struct KzPeriodDetectorLoopReference;

    void Configure();
    void Analyse();

    KzGainParamSmoother output_;  // holder: its state is the estimate
    KzGainParamSmoother upperEnvelope_;
    KzGainParamSmoother lowerEnvelope_;
    KzPitchDelayLine history_{0};
    float peak_ = 0.0f;
    std::int32_t period_ = kResetPeriod;
    std::int32_t lastPeriod_ = kResetPeriod;
    std::int32_t crossingState_ = 0;
    std::int32_t intervalCounter_ = 0;
    std::int32_t interval_ = 18;
    std::int32_t crossingCounter_ = 0;
    std::int32_t acceptedPeriod_ = kResetPeriod;
    std::uint8_t quiet_ = 1;
};
