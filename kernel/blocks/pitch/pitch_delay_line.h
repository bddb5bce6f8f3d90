// KzPitchDelayLine: a KzReadWriteDelayLine that can also be filled with one value.
//
// The pitch blocks read their history several times per frame (the tuner at 72 lags, the pitch
// shifter with two taps) around one write, so they use the separate interpolated read and write
// of KzReadWriteDelayLine, with its bounds rules: delays below 1 (and NaN) read as 1, delays at
// or beyond the length read the oldest sample, so no delay value can reach outside the ring.
#pragma once

#include <cstdint>

#include "kernel/blocks/delay/read_write_delay_line.h"

class KzPitchDelayLine : public KzReadWriteDelayLine {
  public:
    using KzReadWriteDelayLine::KzReadWriteDelayLine;

    // Every sample becomes `value` and the write position 0.
    void Fill(float value) {
        Clear();
        for (std::uint32_t i = 0; i < Length(); ++i) {
            Write(value);  // wraps back to position 0 after Length() writes
        }
    }
};
