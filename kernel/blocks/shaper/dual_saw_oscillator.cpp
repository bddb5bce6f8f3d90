#include "kernel/blocks/shaper/dual_saw_oscillator.h"

#include <cmath>

#include "kernel/engine/engine_message.h"

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;

// The finite-float rule for a double: NaN, infinite and denormal values are replaced.
std::uint32_t SanitizeDouble(double& v, double replacement) {
    const int kind = std::fpclassify(v);
    if (kind != FP_NAN && kind != FP_INFINITE && kind != FP_SUBNORMAL) {
        return 0;
    }
    v = replacement;
    return 1;
}

// A whole number of frames for a period computed in double, limited to what a u32 holds.
std::uint32_t Frames(double v) {
    if (!(v >= 0.0)) {
        return 0;
    }
    if (v >= 4294967295.0) {
        return 4294967295u;
    }
    return static_cast<std::uint32_t>(v);
}

}  // namespace

void KzWrappedPhase::Rewrap() {
    phase = Rewrapped(phase);
}

double KzWrappedPhase::RewrappedByRemainder(double p) const {
    if (!(step > 0.0)) {
        return p;
    }
    if (!std::isfinite(p)) {
        return 0.0;
    }
    // fmod is exact: the remainder lies in (-step, step) with the phase's sign, one step from the
    // range for a limit in [0, step).
    double r = std::fmod(p, step);
    if (r > limit) {
        r -= step;
    } else if (r <= limit - step) {
        r += step;
    }
    return r;
}

std::uint32_t KzWrappedPhase::Sanitize() {
    return SanitizeDouble(increment, 0.0) + SanitizeDouble(phase, 0.0) +
           SanitizeDouble(limit, 0.0) + SanitizeDouble(step, 0.0);
}

float KzDualSawLevels::Limit(float v) {
    if (v > 1.0f || v < -1.0f) {
        return v > 0.0f ? 1.0f : -1.0f;
    }
    return v;
}

void KzDualSawLevels::SetPulse1(float v) {
    pulse1 = Limit(v);
    offset = -0.5f * (pulse1 + pulse2);
}

void KzDualSawLevels::SetPulse2(float v) {
    pulse2 = Limit(v);
    offset = -0.5f * (pulse1 + pulse2);
}

std::uint32_t KzPitchSweep::Sanitize() {
    return KzSanitizeValue(value, kInitial) + KzSanitizeValue(multiplier, kInitial) +
           KzSanitizeValue(growth, 1.0f);
}

KzSweepTiming KzSweepTiming::ForRate(float rate) {
    KzSweepTiming t;
    const double fs = static_cast<double>(rate);
    t.frequencyPeriod = Frames(fs * 16.0 / kClock);
    const float sweepTicks = static_cast<float>(fs * 4.0 / kClock);
    t.sweepPeriod = Frames(static_cast<double>(std::ceil(sweepTicks)));
    const double invRate = static_cast<double>(1.0f / rate);
    t.rateConstant =
        static_cast<float>(static_cast<double>(t.sweepPeriod) * invRate * -1.8 * kClock * 0.25);
    return t;
}

bool KzSweepTiming::GrowthFactor(float sweepRate, float& growth) const {
    const double arg =
        static_cast<double>(rateConstant) * kMinusTwoPi * static_cast<double>(sweepRate) / kClock;
    const float d = std::exp(static_cast<float>(arg));
    if (!KzIsAcceptableFloat(d)) {
        return false;
    }
    growth = d;
    return true;
}
