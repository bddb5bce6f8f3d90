// KzLookaheadDuckerBlock (type 0x241): lowers each new transient through a short look-ahead
// delay and lets the level swell back. A transient (a magnitude five times the running average)
// starts a ramp of one full unit down over the look-ahead length; once the gain is below the
// floor it turns into a rise that covers floor .. 1 in the release time.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/delay_line.h"

class KzLookaheadDuckerBlock : public KzBlock {
    friend struct KzDynamicsLoopReference;  // the identity test

  public:
    static constexpr float kLookaheadSeconds = 0.0128f;
    static constexpr float kHoldSeconds = 0.16384f;
    // 2 pi x 15.58 Hz, the corner of the running average.
    static constexpr double kPeakOmega = 97.89202660648895;
    static constexpr float kTriggerRatio = 5.0f;

    KzLookaheadDuckerBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs);

    // Line cleared, hold counter = hold length, step = attack step, gain 0, peak 0.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Recomputes the steps and lengths for the rate and resizes the look-ahead line (the new
    // ring is swapped in under the engine lock).
    std::uint32_t Update() override;

  protected:
    // 1: depth in dB (floor = 10^(-dB/20)); 2: release time in s, at least 0. Other ids: 3.
    const KzParamTable* Params() const override;

  private:
    void SetDepthDb(float db);
    void SetReleaseTime(float seconds);
    void RecomputeReleaseStep();
    // built: the block may already be processed elsewhere, so the ring swaps under the lock.
    void Recompute(bool built);

    KzDelayLine line_{0};  // look-ahead
    float releaseTime_ = 1.0f;
    float releaseStep_ = 0.0f;
    float attackStep_ = 0.0f;
    float peak_ = 0.0f;
    std::uint32_t holdCounter_ = 0;
    std::uint32_t holdLength_ = 0;
    float floor_ = 0.5f;
    float gain_ = 0.0f;
    float step_ = 0.0f;
    float triggerFactor_ = 0.0f;
    float peakDecay_ = 0.0f;
};
