#include "kernel/blocks/envelope/envelope_detector.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"

namespace {

// exp(-2 pi f / fs) with the product in double, rounded before expf.
float Coefficient(float frequency, const KzEngineContext* host) {
    return KzSmootherFrequencyCoefficient(frequency, host->invRate);
}

// 1/t Hz, or 10000 Hz for a time of exactly 0.
float FrequencyOfTime(float t) {
    return t == 0.0f ? KzEnvelopeDetector::kZeroTimeFrequency : 1.0f / t;
}

}  // namespace

void KzEnvelopeDetector::Update() {
    dbOffset = kDbOffset;
    if (smoother.host == nullptr) {
        return;
    }
    attackCoefficient = Coefficient(attackFrequency, smoother.host);
    releaseCoefficient = Coefficient(releaseFrequency, smoother.host);
}

std::uint32_t KzEnvelopeDetector::Sanitize() {
    return KzSanitizeValue(attackFrequency, 0.0f) + KzSanitizeValue(attackCoefficient, 0.0f) +
           KzSanitizeValue(releaseFrequency, 0.0f) + KzSanitizeValue(releaseCoefficient, 0.0f) +
           KzSanitizeValue(previous, 0.0f) + KzSanitizeValue(k, 0.0f) +
           KzSanitizeValue(threshold, 0.0f) + smoother.Sanitize();
}

std::uint32_t KzEnvelopeDetector::SetParam(std::uint32_t index, float v) {
    switch (index) {
        case 1:
            k = 1.0f - v;
            return KZ_ENGINE_OK;
        case 2:
            thresholdLevel = v;
            threshold = v * inputGain;
            return KZ_ENGINE_OK;
        case 3:
            inputGain = KzGainFromDbNoFloor(v + dbOffset);
            threshold = inputGain * thresholdLevel;
            return KZ_ENGINE_OK;
        case 4:
        case 5: {
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;  // the coefficient would exceed 1
            }
            const float frequency = FrequencyOfTime(v);
            float& target = index == 4 ? attackFrequency : releaseFrequency;
            float& coefficient = index == 4 ? attackCoefficient : releaseCoefficient;
            target = frequency;
            if (smoother.host != nullptr) {
                coefficient = Coefficient(frequency, smoother.host);
            }
            return KZ_ENGINE_OK;
        }
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}
