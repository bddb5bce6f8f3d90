#include "kernel/engine/param_smoother.h"

#include <cmath>

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;
constexpr double kTwoPi = 6.283185307179586;

// A smoothing setting must be a non-negative finite number.
bool IsUsableSetting(float v) {
    return KzIsAcceptableFloat(v) && v >= 0.0f;
}

}  // namespace

float KzSmootherFrequencyCoefficient(float f, float invRate) {
    const double arg = kMinusTwoPi * static_cast<double>(f) * static_cast<double>(invRate);
    return static_cast<float>(std::exp(arg));
}

float KzSmootherTimeCoefficient(float t, float k, float rate) {
    const double arg =
        -static_cast<double>(k) / (static_cast<double>(t) * static_cast<double>(rate));
    return std::exp(static_cast<float>(arg));
}

float KzSmootherTimeFrequency(float t, float k) {
    return static_cast<float>(static_cast<double>(k) / (kTwoPi * static_cast<double>(t)));
}

namespace {

// The setters both smoother classes share: a refused setting (2) or a missing host context (1)
// changes nothing; otherwise frequency and coefficient are set (0).
std::uint32_t ApplyFrequency(const KzEngineContext* host, float f, float& frequency,
                             float& coefficient) {
    if (!IsUsableSetting(f)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (host == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    frequency = f;
    coefficient = KzSmootherFrequencyCoefficient(f, host->invRate);
    return KZ_ENGINE_OK;
}

std::uint32_t ApplyTimeConstant(const KzEngineContext* host, float t, float k, float& frequency,
                                float& coefficient) {
    if (!IsUsableSetting(t) || !KzIsAcceptableFloat(k)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (host == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    frequency = KzSmootherTimeFrequency(t, k);
    coefficient = KzSmootherTimeCoefficient(t, k, host->rate);
    return KZ_ENGINE_OK;
}

}  // namespace

// ---- KzParamSmoother ----

void KzParamSmoother::Reset() {
    state = KZ_ANTI_DENORMAL;
}

std::uint32_t KzParamSmoother::Sanitize() {
    // The aim is replaced whole, and only when a part of it is bad: a setter on another
    // processor may be storing a new one.
    KzGlideAim checked = LoadAim();
    const std::uint32_t aimCount =
        KzSanitizeValue(checked.target, 0.0f) + KzSanitizeValue(checked.increment, 0.0f);
    if (aimCount != 0) {
        KzStoreParameter(aim, checked);
    }
    return aimCount + KzSanitizeValue(state, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(coefficient, KZ_ANTI_DENORMAL);
}

std::uint32_t KzParamSmoother::Update() {
    if (host == nullptr) {
        return 0;  // never computed from a missing rate; the owner sets the host first
    }
    if (frequency >= 0.0f) {
        coefficient = KzSmootherFrequencyCoefficient(frequency, host->invRate);
    }
    RecomputeIncrement();
    return 0;
}

std::uint32_t KzParamSmoother::SetFrequency(float f) {
    const std::uint32_t result = ApplyFrequency(host, f, frequency, coefficient);
    if (result == KZ_ENGINE_OK) {
        RecomputeIncrement();
    }
    return result;
}

std::uint32_t KzParamSmoother::SetTimeConstant(float t, float k) {
    const std::uint32_t result = ApplyTimeConstant(host, t, k, frequency, coefficient);
    if (result == KZ_ENGINE_OK) {
        RecomputeIncrement();
    }
    return result;
}

// ---- KzGainParamSmoother ----

void KzGainParamSmoother::Reset() {
    state = KZ_ANTI_DENORMAL;
}

std::uint32_t KzGainParamSmoother::Sanitize() {
    return KzSanitizeValue(state, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(coefficient, KZ_ANTI_DENORMAL);
}

std::uint32_t KzGainParamSmoother::Update() {
    SetFrequency(frequency);
    return 0;
}

std::uint32_t KzGainParamSmoother::SetFrequency(float f) {
    return ApplyFrequency(host, f, frequency, coefficient);
}

std::uint32_t KzGainParamSmoother::SetTimeConstant(float t, float k) {
    return ApplyTimeConstant(host, t, k, frequency, coefficient);
}
