// KzReadWriteDelayLine: a KzDelayLine whose read and write are separate steps, for blocks whose
// written value depends on what they read (feedback delays) or that read after writing (taps
// measured from the sample just written). Same ring, same bounds rules as the combined taps.
#pragma once

#include <cstdint>

#include "kernel/engine/delay_line.h"

class KzReadWriteDelayLine : public KzDelayLine {
  public:
    using KzDelayLine::KzDelayLine;

    // Interpolated read at a fractional delay (as TapLinear, without writing): delays below 1
    // read as 1, delays of Length() or more read the oldest sample. 1e-15 without a ring.
    float Read(float delay) const {
        return HasStorage() ? ReadFractional(delay) : KZ_ANTI_DENORMAL;
    }

    // The sample written d steps ago (d = 1: the most recent write); d = 0 and d >= Length()
    // read the oldest sample. 1e-15 without a ring.
    float ReadBack(std::uint32_t d) const {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        const std::uint32_t length = Length();
        // Whole delays below 2^24 are exact as floats; the read then takes y0 alone.
        const float delay =
            (d == 0 || d >= length) ? static_cast<float>(length) : static_cast<float>(d);
        return ReadFractional(delay);
    }

    // Stores x at the write position and advances it.
    void Write(float x) {
        if (HasStorage()) {
            WriteAndAdvance(x, 0.0f);
        }
    }
};

// A read-write line's ring and write position held in locals over a block of frames: Read and
// Write as the line's own, the position stored back once by Store. As members they would go
// through memory every frame, since an output bus could alias them as far as the compiler knows.
class KzDelayLineCursor {
  public:
    explicit KzDelayLineCursor(KzReadWriteDelayLine& line)
        : line_(line), ring_(line.Ring()), length_(line.Length()), position_(line.Position()) {}

    float Read(float delay) const {
        return length_ != 0 ? KzDelayLine::ReadFractionalIn(ring_, length_, position_, delay)
                            : KZ_ANTI_DENORMAL;
    }
    void Write(float x) {
        if (length_ != 0) {
            ring_[position_] = x;
            if (++position_ == length_) {
                position_ = 0;
            }
        }
    }
    void Store() const {
        if (length_ != 0) {
            line_.SetPosition(position_);
        }
    }

  private:
    KzReadWriteDelayLine& line_;
    float* ring_;
    std::uint32_t length_;
    std::uint32_t position_;
};
