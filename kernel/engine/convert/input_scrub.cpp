/*
 * In-place passes over n samples: zero those that fail the finite-float rule, or multiply each by
 * a trim; an n of 0 touches nothing.
 */
#include "kernel/engine/convert/input_scrub.h"

#include "kernel/engine/engine_message.h"

void KzScrubInputSamples(float* samples, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!KzIsAcceptableFloat(samples[i])) {
            samples[i] = 0.0f;
        }
    }
}

void KzApplyInputTrim(float* samples, std::uint32_t n, float trim) {
    for (std::uint32_t i = 0; i < n; ++i) {
        samples[i] *= trim;
    }
}
