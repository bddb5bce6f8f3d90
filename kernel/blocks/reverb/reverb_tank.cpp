/*
 * Designs the tank's section coefficients from the prototype pair and sizes its two lines at half
 * the engine rate, switching to the engine-locked resize once the block is built. It also resets
 * state to the anti-denormal value and counts replaced non-finite values.
 */
#include "kernel/blocks/reverb/reverb_tank.h"

#include <cmath>

#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/engine/engine_message.h"

namespace {

// The prototype's time scale (seconds) and its square.
constexpr float kScale = 5.12e-5f;
constexpr float kScaleSquared = 2.62144e-9f;

// Stability triangle of a second-order pole pair. The bounds are strict, so a point on an edge is
// refused.
bool InTriangle(float a2, float a1) {
    return a2 > -1.0f && a2 < 1.0f && a1 > -1.0f - a2 && a1 < 1.0f + a2;
}

}  // namespace

void KzReverbTank::DesignSections(float rate) {
    a2 = kFallbackA2;
    a1 = kFallbackA1;
    const float a = protoA;
    const float b = protoB;
    if (!InTriangle(a, b)) {
        return;
    }
    const float s = a + b + 1.0f;
    const float m = (b - a - 1.0f) * kScale * kScale * (4.0f * s);
    const float o = std::sqrt(std::fabs(m) + KZ_ANTI_DENORMAL) / (2.0f * s + KZ_ANTI_DENORMAL);
    const float t = -(o * kScale * b) /
                    ((b + 2.0f) * o * o + (b - 2.0f) * kScaleSquared + KZ_ANTI_DENORMAL) *
                    0.6666667f;
    // The negated test also catches NaN, keeping the fallback.
    if (!(t > 0.0f)) {
        return;
    }
    // Sample period at the half rate: 48000 Hz gives 1/24000 s.
    const float period = 1.0f / (rate * 0.5f);
    const float c = period * o + o * o * t + period * period * t + KZ_ANTI_DENORMAL;
    const float n2 = (o * o * t - period * o + period * period * t) / c + KZ_ANTI_DENORMAL;
    const float n1 = (2.0f * period * period * t - 2.0f * o * o * t + KZ_ANTI_DENORMAL) / c;
    // Otherwise the fallback set on entry stays.
    if (InTriangle(n2, n1)) {
        a2 = n2;
        a1 = n1;
    }
}

void KzReverbTank::SizeLines(const KzEngineContext* host, float rate, bool locked) {
    // At 48000 Hz: 24000 x 3.1 gives 74400 samples.
    const std::uint32_t length = KzDelayLengthFromSamples(rate * 0.5f * kMainLineSeconds);
    if (locked) {
        mainLine.ResizeUnderEngineLock(host, length);
    } else {
        mainLine.Resize(length);
    }
    ResizeAllpass(host, rate, locked);
}

void KzReverbTank::ResizeAllpass(const KzEngineContext* host, float rate, bool locked) {
    // A length of 0 (no time, or a negative one) is refused by the line, one longer than any
    // ring is memory it cannot have: the line keeps its ring in both cases.
    const std::uint32_t length = KzDelayLengthFromSamples(rate * 0.5f * allpassSeconds);
    if (locked) {
        allpass.ResizeUnderEngineLock(host, length);
    } else {
        allpass.Resize(length);
    }
}

void KzReverbTank::Clear() {
    mainLine.Clear();
    allpass.Clear();
    previous = KZ_ANTI_DENORMAL;
    KzFillSpan(p, KZ_ANTI_DENORMAL);
    KzFillSpan(q, KZ_ANTI_DENORMAL);
}

std::uint32_t KzReverbTank::Sanitize() {
    std::uint32_t replaced = KzSanitizeSpan(p, KZ_ANTI_DENORMAL) +
                             KzSanitizeSpan(q, KZ_ANTI_DENORMAL) +
                             KzSanitizeValue(previous, KZ_ANTI_DENORMAL);
    // Settings are replaced with 0, unlike states, which get the anti-denormal value.
    for (float* v : {&decay, &protoA, &protoB, &delaySeconds, &allpassSeconds, &a2, &a1}) {
        replaced += KzSanitizeValue(*v, 0.0f);
    }
    return replaced + mainLine.Sanitize() + allpass.Sanitize() + delay.Sanitize();
}

// Summed in double, so the result is not rounded to float before it is compared with 1. For
// example, d = 0.9 and j = 0.05 give 0.85 + 0.05 = 0.9.
double KzReverbTank::LoopGain(float d, float j) {
    return std::fabs(static_cast<double>(d) - j) + std::fabs(static_cast<double>(j));
}
