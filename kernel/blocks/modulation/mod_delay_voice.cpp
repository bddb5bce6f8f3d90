/*
 * Converts a voice's base and depth times from seconds into samples at the host's rate and hands
 * them to its smoothers; the base's target also carries the owner's latency. Start or SetHost must
 * bind the host first, since Rate() falls back to a default context's rate without one. Recompute
 * reapplies rate and latency together, while the setters reuse the stored latency.
 */
#include "kernel/blocks/modulation/mod_delay_voice.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"

void KzModDelayVoice::Start(const KzEngineContext* ctx) {
    host = ctx;
    depth.SetHost(ctx);
    depth.SetFrequency(1.0f);
    base.SetHost(ctx);
    base.SetFrequency(18.0f);
}

void KzModDelayVoice::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    depth.SetHost(ctx);
    base.SetHost(ctx);
}

// Example: baseSeconds 0.5 at a rate of 48000 gives baseSamples 24000 and a base target of 24000
// plus latencySamples.
void KzModDelayVoice::Recompute(float latencySamples, bool depthFloor) {
    const double rate = Rate();
    latency = latencySamples;
    baseSamples = static_cast<float>(baseSeconds * rate);
    depthSamples = static_cast<float>(depthSeconds * rate);
    if (depthFloor) {
        depthSamples += KZ_ANTI_DENORMAL;
    }
    // Only the base gets a target; the depth is stepped toward depthSamples directly
    // (Glides::StepDepth).
    base.SetTarget(baseSamples + latency);
}

std::uint32_t KzModDelayVoice::Sanitize() {
    return KzSanitizeValue(baseSeconds, 0.0f) + KzSanitizeValue(depthSeconds, 0.0f) +
           KzSanitizeValue(baseSamples, 0.0f) + KzSanitizeValue(depthSamples, KZ_ANTI_DENORMAL) +
           base.Sanitize() + depth.Sanitize();
}

void KzModDelayVoice::SetBaseSeconds(float value) {
    baseSeconds = value;
    baseSamples = value * Rate();
    // Uses the latency last given to Recompute.
    base.SetTarget(value * Rate() + latency);
}

void KzModDelayVoice::SetDepthSeconds(float value) {
    depthSeconds = value;
    // Unlike Recompute, the anti-denormal floor is always added here.
    depthSamples = value * Rate() + KZ_ANTI_DENORMAL;
}

std::uint32_t KzModDelayVoice::SetParam(std::uint32_t id, const std::uint32_t* value) {
    using Self = KzModDelayVoice;
    static constexpr KzParamRowOf<Self> kRows[] = {
        {.id = 64,
         .range = KzParamRange::Closed(0.0f, kMaxSeconds),
         .apply = &KzParamCall<&Self::SetBaseSeconds>},
        {.id = 192,
         .range = KzParamRange::Closed(0.0f, kMaxSeconds),
         .apply = &KzParamCall<&Self::SetDepthSeconds>},
        {.id = 320,
         .range = KzParamRange::Closed(0.0f, kMaxSmoothing),
         .apply = &KzParamCall<&Self::SetBaseGlide>},
        {.id = 448,
         .range = KzParamRange::Closed(0.0f, kMaxSmoothing),
         .apply = &KzParamCall<&Self::SetDepthGlide>},
    };
    static constexpr KzParamTableOf<Self> kTable = KzParamTableFrom(kRows, {.unknown = 0});
    return kTable.Apply(*this, id, value, host);
}
