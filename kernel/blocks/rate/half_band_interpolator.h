// KzHalfBandInterpolator: turns frames at half the engine rate back into frames at the engine
// rate with a 7-tap symmetric FIR kernel split into two phases. Each half-rate input frame gives
// two output frames, A then B:
//   A_k = h1 H[k] + h3 H[k+1] + h5 H[k+2]
//   B_k = h0 H[k] + h2 H[k+1] + h4 H[k+2] + h6 H[k+3]
// where H[k+3] is the newest input. Each phase passes DC at close to unit gain (0.9944 and
// 1.0056). The output runs one frame behind the inputs; a call of n output frames reads
// floor(n / 2) input frames, plus one every second odd call, so that 3, 3, 2 output frames read
// 1, 2, 1 input frames and the output is the uninterrupted sequence A_0, B_0, A_1, B_1, ...
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

// h0 .. h6.
inline constexpr float KZ_HALF_BAND_KERNEL[7] = {0.0715f, 0.2377f, 0.4313f, 0.519f,
                                                 0.4313f, 0.2377f, 0.0715f};

class KzHalfBandInterpolator {
  public:
    // Input frames the kernel reaches back over.
    static constexpr std::uint32_t kHistoryFrames = 3;

    KzHalfBandInterpolator() { Reset(); }

    // No carry; pending frame and input history 1e-15.
    void Reset();
    // State values that fail the finite-float rule become 1e-15; answers how many.
    std::uint32_t Sanitize();

    // Writes n output frames (at most 128; larger counts are limited to 128) to `out` and reads
    // the half-rate frames they need from `in`; answers how many it read (at most 64). `out` may
    // be `in`.
    std::uint32_t Process(const float* in, std::uint32_t n, float* out);

    // Half-rate frames that a call of n output frames reads in the current state.
    std::uint32_t InputFrames(std::uint32_t n) const;
    std::uint32_t Carry() const { return carry_; }
    // The output frame the last call computed but did not write (the next call's first), while
    // the carry is 0.
    float Pending() const { return pending_; }
    // The last three input frames, oldest first.
    const float (&History() const)[kHistoryFrames] { return history_; }

  private:
    // Only what the next call reads: the taps read the inputs in `in` and the outputs go straight
    // to `out`, so a call touches one line of the object.
    std::uint32_t carry_ = 0;
    float pending_ = 0.0f;
    float history_[kHistoryFrames] = {};
};
