/*
 * Turns the feedback filter's level, frequency and mode into its gain and pole, and guards those
 * settings. Design builds the coefficients, Set checks them through PeakGain before storing
 * anything, Recompute rebuilds them from the stored settings, and SetParam routes ids 1 to 4
 * through a table to the setters.
 */
#include "kernel/blocks/modulation/feedback_one_pole.h"

#include <cmath>

#include "kernel/engine/engine_message.h"

namespace {

struct Coefficients {
    float gain;
    float pole;
};

// With no host, the rate of a default-constructed context is used. Example at a rate of 48000: a
// level of -6 dB gives g ≈ 0.501, and a frequency of 1000 gives a ≈ 0.877. Mode 0 then yields gain
// ≈ 0.0615 and pole 0.877, so the peak gain stays ≈ 0.501.
Coefficients Design(const KzEngineContext* host, float level, float frequency, std::uint32_t mode) {
    const float g = std::pow(10.0f, level / 20.0f);
    if (frequency == 0.0f) {
        return {g, 0.0f};
    }
    const KzEngineContext defaults;
    const float invRate = host != nullptr ? host->invRate : defaults.invRate;
    const auto exponent = static_cast<float>(static_cast<double>(frequency) * (-2.0 * M_PI) *
                                             static_cast<double>(invRate));
    const float a = std::exp(exponent);
    return mode == 0 ? Coefficients{(1.0f - a) * g, a} : Coefficients{a * g, -a};
}

// A pole of magnitude 1 divides by zero and gives infinity, which Set refuses.
double PeakGain(const Coefficients& c) {
    return std::fabs(static_cast<double>(c.gain)) / (1.0 - std::fabs(static_cast<double>(c.pole)));
}

}  // namespace

void KzFeedbackOnePole::Recompute() {
    const Coefficients c = Design(host, level, frequency, mode);
    gain = c.gain;
    pole = c.pole;
}

std::uint32_t KzFeedbackOnePole::Set(float newLevel, float newFrequency, std::uint32_t newMode) {
    if (newMode > 1) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const Coefficients c = Design(host, newLevel, newFrequency, newMode);
    // The test is negated so that a NaN peak gain, as from a NaN level, is refused as well.
    if (!(PeakGain(c) < 1.0)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    level = newLevel;
    frequency = newFrequency;
    mode = newMode;
    gain = c.gain;
    pole = c.pole;
    return KZ_ENGINE_OK;
}

std::uint32_t KzFeedbackOnePole::Sanitize() {
    const std::uint32_t replaced = KzSanitizeValue(gain, 0.0f) + KzSanitizeValue(pole, 0.0f) +
                                   KzSanitizeValue(level, 0.0f) + KzSanitizeValue(frequency, 0.0f) +
                                   KzSanitizeValue(state, KZ_ANTI_DENORMAL);
    // The state is reset even when it was finite, so the filter restarts from rest after every
    // sanitize.
    state = KZ_ANTI_DENORMAL;
    return replaced;
}

std::uint32_t KzFeedbackOnePole::SetParam(std::uint32_t id, const std::uint32_t* value) {
    using Self = KzFeedbackOnePole;
    static constexpr KzParamRowOf<Self> kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Closed(kMinLevel, kMaxLevel),
         .apply = &KzParamCall<&Self::SetInputGain>},
        {.id = 2,
         .range = KzParamRange::Closed(kMinLevel, kMaxLevel),
         .apply = &KzParamCall<&Self::SetLevel>},
        {.id = 3,
         .range = KzParamRange::Closed(0.0f, kMaxFrequency),
         .apply = &KzParamCall<&Self::SetFrequency>},
        {.id = 4, .kind = KzParamKind::kInteger, .apply = &KzParamCall<&Self::SetMode>},
    };
    static constexpr KzParamTableOf<Self> kTable =
        KzParamTableFrom(kRows, {.unknown = 0, .nonFinite = 0, .valueFirst = false});
    return kTable.Apply(*this, id, value, host);
}
