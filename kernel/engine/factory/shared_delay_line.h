// KzSharedDelayLine: a delay line that the blocks of one chain share (the chain builder creates
// them empty; descriptors name them by index). One writer block sizes it,
// appends one sample per frame and owns it; taps read it at a fractional delay without writing
// and without moving its write position.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/delay_line.h"

class KzSharedDelayLine : public KzDelayLine, public KzEngineObject {
  public:
    using KzDelayLine::KzDelayLine;

    // The interpolated sample at `delay` samples before the write position, as the fractional
    // tap reads it: below 1 and NaN read as 1, the length and more read the oldest sample, and
    // a line without a ring answers 1e-15.
    float Read(float delay) const {
        return HasStorage() ? ReadFractional(delay) : KZ_ANTI_DENORMAL;
    }
};
