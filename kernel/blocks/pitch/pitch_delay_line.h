// KzPitchDelayLine: a KzDelayLine whose fractional read and write are separate steps.
//
// The pitch blocks read their history several times per frame (the tuner at 72 lags, the pitch
// shifter with two taps) around one write, so they need the line's interpolated read without the
// write that the combined taps perform. The read keeps the line's rules: delays below 1 (and NaN)
// read as 1, delays at or beyond the length read the oldest sample, and the delay is compared as a
// float before it becomes an index, so no delay value can reach outside the ring.
#pragma once

#include <cstdint>

#include "kernel/blocks/delay/delay_line.h"

class KzPitchDelayLine : public KzDelayLine {
  public:
    using KzDelayLine::KzDelayLine;

    // The sample `delay` steps back from the write position, interpolated linearly between the
    // two neighbouring samples (delay 1 is the sample written last). 1e-15 without a ring.
    float Read(float delay) const {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        return ReadFractional(delay);
    }

    // Writes x at the write position and advances it; nothing without a ring.
    void Write(float x) {
        if (HasStorage()) {
            WriteAndAdvance(x, 0.0f);
        }
    }

    // Every sample becomes `value` and the write position 0.
    void Fill(float value) {
        Clear();
        for (std::uint32_t i = 0; i < Length(); ++i) {
            Write(value);  // wraps back to position 0 after Length() writes
        }
    }
};
