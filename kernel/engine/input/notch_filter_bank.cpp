/*
 * Computes the coefficients and common gain of a notch cascade and manages the bank's own state
 * array. Create allocates two state values per band plus one, the destructor gives them back,
 * Clear zeroes them and Sanitize repairs them together with the coefficient array the bank points
 * at but does not own. Create takes the coefficients and gain as given, without checking them, so
 * they are expected to come from a successful KzComputeNotchCoefficients call for the same band
 * count.
 */
#include "kernel/engine/input/notch_filter_bank.h"

#include <cmath>
#include <numbers>

#include "kernel/engine/memory/engine_array.h"

bool KzComputeNotchCoefficients(const KzNotchBand* bands, std::uint32_t count, float rate,
                                float* coefficients, float& gain) {
    float product = 1.0f;
    for (std::uint32_t b = 0; b < count; ++b) {
        // For example f = 50 Hz at 48000 Hz gives w of about 0.006545, and with Q = 10, a = sin w
        // / 20 is about 0.000327.
        const double w = 2.0 * std::numbers::pi * static_cast<double>(bands[b].frequency) / rate;
        const double a = std::sin(w) / (2.0 * static_cast<double>(bands[b].q));
        const double cosw = std::cos(w);
        // The negated comparison also rejects a NaN; a at or below -1, which a negative sine and a
        // small Q can give, would divide by zero or flip the section's sign.
        if (!(1.0 + a > 0.0) || !std::isfinite(a)) {
            return false;
        }
        float* c = coefficients + b * KZ_NOTCH_COEFFICIENTS_PER_BAND;
        c[0] = static_cast<float>(-2.0 * cosw);
        c[1] = 1.0f;
        c[2] = static_cast<float>(2.0 * cosw / (1.0 + a));
        c[3] = static_cast<float>(-(1.0 - a) / (1.0 + a));
        // Each section's b0 = 1 / (1 + a) is kept out of c0 and c1 and multiplied in once through
        // the gain.
        product *= static_cast<float>(1.0 / (1.0 + a));
    }
    gain = product;
    // The product can grow without bound when 1 + a is tiny, so an overflow is caught here as a
    // failure.
    return std::isfinite(gain);
}

KzNotchFilterBank* KzNotchFilterBank::Create(float* coefficients, std::uint32_t bandCount,
                                             float gain) {
    // Even a bank of 0 bands allocates one float.
    float* state = KzEngineNewArray<float>(StateCount(bandCount));
    if (state == nullptr) {
        return nullptr;
    }
    auto* bank = new (std::nothrow) KzNotchFilterBank(coefficients, bandCount, gain, state);
    if (bank == nullptr) {
        // The state goes back with the same count it was taken with.
        KzEngineDeleteArray(state, StateCount(bandCount));
        return nullptr;
    }
    bank->Clear();
    return bank;
}

KzNotchFilterBank::~KzNotchFilterBank() {
    KzEngineDeleteArray(state_, StateCount(bandCount_));
}

void KzNotchFilterBank::Clear() {
    for (std::uint32_t i = 0; i < 2 * bandCount_; ++i) {
        state_[i] = 0.0f;
    }
    lastIn_ = 0.0f;
    lastOut_ = 0.0f;
}

std::uint32_t KzNotchFilterBank::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < 2 * bandCount_; ++i) {
        replaced += KzSanitizeValue(state_[i], 0.0f);
    }
    // These coefficients belong to the owner but are still rewritten in place.
    for (std::uint32_t i = 0; i < KZ_NOTCH_COEFFICIENTS_PER_BAND * bandCount_; ++i) {
        replaced += KzSanitizeValue(coefficients_[i], 0.0f);
    }
    return replaced + KzSanitizeValue(lastIn_, 0.0f) + KzSanitizeValue(lastOut_, 0.0f);
}
