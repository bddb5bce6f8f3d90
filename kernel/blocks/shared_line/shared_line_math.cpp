/*
 * Sizes a writer's line from rate × seconds and designs the comb's feedback filter, whose pole and
 * input gain KzCombFeedback::Step then applies.
 */
#include "kernel/blocks/shared_line/shared_line_math.h"

#include <cmath>

namespace {
constexpr double kSharedLineMinusTwoPi = -6.283185307179586;
}  // namespace

std::uint32_t KzSharedLineLength(float rate, float seconds, std::uint32_t maxLength) {
    const float samples = rate * seconds;
    // Compared as floats first, so that no out-of-range value is converted to an integer.
    if (!(samples >= 1.0f) || !(samples < static_cast<float>(maxLength) + 1.0f)) {
        return 0;
    }
    const auto length = static_cast<std::uint32_t>(samples);
    return length <= maxLength ? length : 0;
}

KzCombFeedback KzCombFeedback::Design(float gainDb, float frequency, std::uint32_t mode,
                                      float invRate) {
    const float g = std::pow(10.0f, gainDb / 20.0f);
    KzCombFeedback c;
    if (frequency == 0.0f) {
        c.pole = 0.0f;
        c.inputGain = g;
        return c;
    }
    const double arg =
        kSharedLineMinusTwoPi * static_cast<double>(frequency) * static_cast<double>(invRate);
    // At 1000 Hz and 48000 Hz, arg ≈ -0.1309 and a ≈ 0.877, so mode 0 feeds back 0.877 of the
    // state with input gain 0.123 g.
    const float a = std::exp(static_cast<float>(arg));
    if (mode == 0) {
        c.pole = a;
        c.inputGain = (1.0f - a) * g;
    } else {
        c.pole = -a;
        c.inputGain = a * g;
    }
    return c;
}
