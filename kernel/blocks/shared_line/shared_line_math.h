// The arithmetic of the shared-delay-line blocks (writer, modulated tap, comb):
//  - the line length of a writer: rate x seconds in single precision, truncated;
//  - the tap's delay for frame i of a block, measured from the write position the line has
//    while the tap runs (the writer stands later in the chain and appends frame i at position
//    p + i, so a delay of D samples before that frame is D - i samples before p);
//  - the comb's feedback path: the feedback input, limited to +-1, through a one-pole filter with
//    gain g (none, a low-pass, or a pole at -a), which the comb adds to its scaled dry input.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

// Length of a line of `seconds` at `rate`: trunc(rate x seconds) formed in single precision
// (2.1 s at 44100 Hz is 92609.99, so 92609). 0 when the product is not a positive number or does
// not fit `maxLength`: the caller keeps the line it has.
std::uint32_t KzSharedLineLength(float rate, float seconds, std::uint32_t maxLength);

// Delay of the tap for frame `frame`: base + depth x modulation - frame, in samples. The line's
// fractional read limits it (below 1 and NaN read as 1, the line length and more read the oldest
// sample) before any conversion to an integer.
inline float KzTapDelay(float base, float depth, float modulation, std::uint32_t frame) {
    return base + depth * modulation - static_cast<float>(frame);
}

// The comb's feedback filter: state = (x + 1e-15) x inputGain + pole x state.
struct KzCombFeedback {
    float pole = 0.0f;
    float inputGain = 0.0f;  // the feedback input gain

    // g = 10^(gainDb / 20). frequency 0: no filter (pole 0, input gain g). Otherwise
    // a = exp(-2 pi frequency / rate); mode 0: pole a, input gain (1 - a) g (a one-pole low-pass
    // with gain g at DC); mode 1: pole -a, input gain a g.
    static KzCombFeedback Design(float gainDb, float frequency, std::uint32_t mode, float invRate);

    // x limited to +-1 first (a NaN passes the limit).
    float Step(float& state, float x) const {
        if (x > 1.0f || x < -1.0f) {
            x = x > 0.0f ? 1.0f : -1.0f;
        }
        state = (x + KZ_ANTI_DENORMAL) * inputGain + pole * state;
        return state;
    }
};
