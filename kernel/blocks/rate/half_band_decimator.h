// KzHalfBandDecimator: turns frames at the engine rate into frames at half of it with a
// KzHalfBandStage, carrying one odd input frame from call to call so that over any sequence of
// call sizes exactly one output frame comes out per two input frames.
//
// A call of n frames yields floor(n / 2) frames, plus one when the frame carried from an earlier
// odd call completes a pair (3, 3, 2 frames give 1, 2, 1).
#pragma once

#include <cstdint>

#include "kernel/blocks/rate/half_band_stage.h"
#include "kernel/engine/block.h"

class KzHalfBandDecimator {
  public:
    KzHalfBandDecimator() { Reset(); }

    // No waiting frame; waiting frame and filter state 1e-15.
    void Reset();
    // A waiting frame that fails the finite-float rule becomes 0, filter state 1e-15; answers how
    // many were replaced.
    std::uint32_t Sanitize();

    // Reads n input frames (at most 128; larger counts are limited to 128) and writes the
    // half-rate frames to `out`; answers how many it wrote (at most 64). `out` may be `in`.
    std::uint32_t Process(const float* in, std::uint32_t n, float* out);

    // Half-rate frames that a call of n frames produces in the current state.
    std::uint32_t OutputFrames(std::uint32_t n) const;
    // 1 while an odd input frame waits for its pair.
    std::uint32_t Carry() const { return carry_; }
    // That frame, while the carry is 1.
    float Waiting() const { return waiting_; }
    const KzHalfBandStage& Stage() const { return stage_; }

  private:
    // Only what the next call reads: the stage runs on `in` itself, so a call touches one line
    // of the object.
    std::uint32_t carry_ = 0;
    float waiting_ = 0.0f;
    KzHalfBandStage stage_;
};
