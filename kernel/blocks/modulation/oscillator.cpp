/*
 * Checks and applies frequencies for the two oscillator records and clears their unusable fields.
 * A ramp accepts 0.0001 Hz up to half its rate and then rederives its increment from the range; a
 * quadrature pair accepts any frequency from 0 up.
 */
#include "kernel/blocks/modulation/oscillator.h"

#include "kernel/engine/engine_message.h"

bool KzOscillator::Ramp::IsUsableFrequency(float f) const {
    // Example at 48000 Hz: 0.0001 to 24000 Hz pass, and NaN fails both comparisons.
    return static_cast<double>(f) >= kMinRampFrequency && f <= Rate() * 0.5f;
}

std::uint32_t KzOscillator::Ramp::SetFrequency(float f) {
    if (!IsUsableFrequency(f)) {  // also refuses NaN
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    frequency = f;
    RecomputeIncrement();
    return KZ_ENGINE_OK;
}

std::uint32_t KzOscillator::Ramp::Sanitize() {
    std::uint32_t count = 0;
    count += KzSanitizeValue(increment, 0.0f);
    count += KzSanitizeValue(phase, 0.0f);
    count += KzSanitizeValue(frequency, 0.0f);
    count += KzSanitizeValue(maximum, 0.0f);
    count += KzSanitizeValue(minimum, 0.0f);
    count += KzSanitizeValue(range, 0.0f);
    return count;
}

std::uint32_t KzOscillator::Quadrature::SetFrequency(float f) {
    if (!(f >= 0.0f)) {  // also refuses NaN
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    frequency = f;
    // Example: 1000 Hz at 44100 Hz gives about 0.1425 radians per frame.
    increment = f * kTwoPi * InvRate();
    return KZ_ENGINE_OK;
}

std::uint32_t KzOscillator::Quadrature::Sanitize() {
    std::uint32_t count = 0;
    count += KzSanitizeValue(increment, 0.0f);
    count += KzSanitizeValue(sine, 0.0f);
    count += KzSanitizeValue(cosine, 0.0f);
    count += KzSanitizeValue(frequency, 0.0f);
    return count;
}
