/*
 * Sanitizes the gain, replacing a bad value with 0, then KzDelayLine's own state, and answers the
 * summed counts.
 */
#include "kernel/blocks/delay/allpass_delay_line.h"

#include "kernel/engine/engine_message.h"

std::uint32_t KzAllpassDelayLine::Sanitize() {
    return KzSanitizeValue(gain, 0.0f) + KzDelayLine::Sanitize();
}
