/*
 * Validates a DC blocker's cutoff against the host rate, derives its pole p and input gain g from
 * tan(pi f / fs), and resets to 1e-15 any coefficient or state that fails the float rule.
 */
#include "kernel/blocks/shaper/dc_blocker.h"

#include <cmath>

#include "kernel/engine/engine_message.h"

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

std::uint32_t KzDcBlocker::SetFrequency(float f) {
    if (!KzIsAcceptableFloat(f) || f < 0.0f) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (host == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    const double ratio = static_cast<double>(f) * kPi / static_cast<double>(host->rate);
    // This test also rejects a NaN ratio. For example, f = 30 at fs = 48000 gives ratio ≈
    // 0.0019635, so t ≈ 0.0019635, p ≈ 0.99804 and g = t² − 1 ≈ −0.999996.
    if (!(ratio < kPi / 2.0)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // at or above half the rate
    }
    const float t = std::tan(static_cast<float>(ratio));
    // Nothing is stored until every check has passed, so a rejected call leaves the blocker
    // unchanged.
    frequency_ = f;
    p_ = 1.0f / (t + 1.0f);
    g_ = (t - 1.0f) / p_;
    return KZ_ENGINE_OK;
}

std::uint32_t KzDcBlocker::Sanitize() {
    return KzSanitizeValue(g_, KZ_ANTI_DENORMAL) + KzSanitizeValue(p_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(xPrev_, KZ_ANTI_DENORMAL) + KzSanitizeValue(y_, KZ_ANTI_DENORMAL);
}
