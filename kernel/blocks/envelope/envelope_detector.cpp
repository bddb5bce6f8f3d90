/*
 * Turns the detector's attack and release settings into smoothing coefficients and applies its
 * parameters. A time set through ids 4 or 5 becomes a frequency at once, and becomes a coefficient
 * once a host is bound. Update recomputes both coefficients from the stored frequencies.
 */
#include "kernel/blocks/envelope/envelope_detector.h"

#include <cmath>

#include "kernel/engine/db_law.h"
#include "kernel/engine/engine_message.h"

namespace {

// exp(-2 pi f / fs) with the product in double, rounded before expf.
float Coefficient(float frequency, const KzEngineContext* host) {
    // For example, 100 Hz at 48000 Hz gives exp(-0.01309), about 0.987.
    return KzSmootherFrequencyCoefficient(frequency, host->invRate);
}

// 1/t Hz, or 10000 Hz for a time of exactly 0.
float FrequencyOfTime(float t) {
    // A time of 0 would otherwise give an infinite frequency; a time of 0.01 s gives 100 Hz.
    return t == 0.0f ? KzEnvelopeDetector::kZeroTimeFrequency : 1.0f / t;
}

}  // namespace

void KzEnvelopeDetector::Update() {
    // Only the offset is restored here, so the input gain keeps its value until id 3 is set again.
    dbOffset_ = kDbOffset;
    if (smoother_.host == nullptr) {
        return;
    }
    attackCoefficient_ = Coefficient(attackFrequency_, smoother_.host);
    releaseCoefficient_ = Coefficient(releaseFrequency_, smoother_.host);
}

std::uint32_t KzEnvelopeDetector::Sanitize() {
    return KzSanitizeValue(attackFrequency_, 0.0f) + KzSanitizeValue(attackCoefficient_, 0.0f) +
           KzSanitizeValue(releaseFrequency_, 0.0f) + KzSanitizeValue(releaseCoefficient_, 0.0f) +
           KzSanitizeValue(previous_, 0.0f) + KzSanitizeValue(k_, 0.0f) +
           KzSanitizeValue(threshold_, 0.0f) + smoother_.Sanitize();
}

const KzParamTableOf<KzEnvelopeDetector>& KzEnvelopeDetector::Params() {
    using Row = KzParamRowOf<KzEnvelopeDetector>;
    static constexpr Row kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzEnvelopeDetector::SetCarry>},
        {.id = 2, .apply = &KzParamCall<&KzEnvelopeDetector::SetThresholdLevel>},
        {.id = 3, .apply = &KzParamCall<&KzEnvelopeDetector::SetInputGainDb>},
        // A negative time would put the coefficient above 1.
        {.id = 4,
         .count = 2,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzEnvelopeDetector::SetTime>},
    };
    static constexpr KzParamTableOf<KzEnvelopeDetector> kTable = KzParamTableFrom(kRows);
    return kTable;
}

void KzEnvelopeDetector::SetThresholdLevel(float v) {
    thresholdLevel_ = v;
    // Step compares level changes after the input gain, so the threshold is kept as level times
    // gain. Both setters recompute it, so ids 2 and 3 may arrive in either order.
    threshold_ = v * inputGain_;
}

void KzEnvelopeDetector::SetInputGainDb(float db) {
    inputGain_ = KzGainFromDbNoFloor(db + dbOffset_);
    threshold_ = inputGain_ * thresholdLevel_;
}

// The index is 0 for id 4 (attack) and 1 for id 5 (release).
void KzEnvelopeDetector::SetTime(std::uint32_t k_, float seconds) {
    const float frequency = FrequencyOfTime(seconds);
    (k_ == 0 ? attackFrequency_ : releaseFrequency_) = frequency;
    // Without a host, only the frequency is stored, and Update derives the coefficient later.
    if (smoother_.host != nullptr) {
        (k_ == 0 ? attackCoefficient_ : releaseCoefficient_) =
            Coefficient(frequency, smoother_.host);
    }
}
