/*
 * Implements two downward expander blocks. The constructor sets the default input gain and release
 * frequency, then calls Update to derive both follower coefficients from the engine rate.
 * Parameter writes reach the threshold and release setters through the Params table. Each Process
 * call copies the follower into a local, steps it once per frame on the detection samples,
 * multiplies the signal by the envelope, and stores the envelope back.
 */
#include "kernel/blocks/dynamics/expander_blocks.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kExpanderMinusTwoPi = -6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// expf(-2 pi f / rate), the quotient formed in double precision.
float FrequencyCoefficient(float f, float rate) {
    // With f = 0 the exponent is 0 and the coefficient is exactly 1; a larger f relative to the
    // rate gives a smaller coefficient.
    return std::exp(static_cast<float>(kExpanderMinusTwoPi * static_cast<double>(f) /
                                       static_cast<double>(rate)));
}

}  // namespace

KzExpanderBlock::KzExpanderBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs)
    : KzBlock(host, inputs, outputs),
      inputGain_(static_cast<float>(std::pow(10.0, 4.8))),
      releaseFrequency_(static_cast<float>(0.15919999778 * kHalfPi)) {
    envelope_.SetHost(host);
    // Until Update runs, both coefficients stay at their initial 0.
    Update();
}

void KzExpanderBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    envelope_.SetHost(ctx);
}

void KzExpanderBlock::Reset() {
    envelope_.Reset();
}

std::uint32_t KzExpanderBlock::Update() {
    releaseCoefficient_ = FrequencyCoefficient(releaseFrequency_, Rate());
    // At a 48000 Hz rate: 117.37 / 48000 ≈ 0.002445, so the attack coefficient is about 0.99756.
    attackCoefficient_ = std::exp(static_cast<float>(-kAttackOmega / static_cast<double>(Rate())));
    return 0;
}

std::uint32_t KzExpanderBlock::SetEnabled(std::uint8_t on) {
    enabled_ = on;
    return 0;
}

std::uint32_t KzExpanderBlock::Sanitize() {
    // Each bad field is replaced by 0, and the per-field counts and the envelope's count are
    // summed.
    return KzSanitizeValue(inputGain_, 0.0f) + KzSanitizeValue(releaseFrequency_, 0.0f) +
           KzSanitizeValue(releaseCoefficient_, 0.0f) + KzSanitizeValue(attackCoefficient_, 0.0f) +
           envelope_.Sanitize();
}

std::uint32_t KzExpanderBlock::SetReleaseFrequency(float f) {
    // A negative frequency would give a coefficient above 1 (and an infinite one none at all).
    if (!(f >= 0.0f) || !std::isfinite(f)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    releaseCoefficient_ = FrequencyCoefficient(f, Rate());
    envelope_.SetFrequency(f);
    // The stored release frequency is kept: the next Update returns to it.
    return KZ_ENGINE_OK;
}

const KzParamTable* KzExpanderBlock::Params() const {
    // The rows are static, so one table serves every instance, including the variant block.
    static constexpr KzParamRow kRows[] = {
        {.id = kThreshold,
         .range = KzParamRange::AtMost(0.0f),
         .apply = &KzParamCall<&KzExpanderBlock::SetThreshold>},
        {.id = kReleaseFrequency, .apply = &KzParamCall<&KzExpanderBlock::SetReleaseFrequency>},
        {.id = 2, .kind = KzParamKind::kInteger, .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNKNOWN>},
        {.id = kReleaseTime, .apply = &KzParamCall<&KzExpanderBlock::SetReleaseTime>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzExpanderBlock::SetThreshold(float db) {
    // The range keeps db at or below 0, so the gain is at least 1; -96 dB gives 10^4.8 ≈ 63096,
    // the default.
    inputGain_ = std::pow(10.0f, db / -20.0f);
}

void KzExpanderBlock::Process(std::uint32_t frames) {
    if (enabled_ == 0) {
        return;
    }
    const float* src = in[0];
    float* signal = out[0];
    float* level = out[1];
    if (src == nullptr) {
        return;
    }
    // The early returns above skip StoreFollower, so a disabled or unconnected call leaves the
    // envelope as it was.
    Follower follower = LoadFollower();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float env = follower.Step(x);
        if (signal != nullptr) {
            signal[i] = (x + KZ_ANTI_DENORMAL) * env;
        }
        if (level != nullptr) {
            level[i] = env;
        }
    }
    StoreFollower(follower);
}

void KzExpanderVariantBlock::Process(std::uint32_t frames) {
    if (!Enabled()) {
        return;
    }
    const float* detect = in[2];
    if (detect == nullptr) {
        return;
    }
    // in[2] serves both as the detection input and as the third channel to be scaled.
    const float* const src[3] = {in[0], in[1], in[2]};
    float* const dst[3] = {out[0], out[1], out[2]};
    Follower follower = LoadFollower();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float env = follower.Step(detect[i]);
        // Inputs of the frame are read before any output of it is written (in place is safe).
        float x[3];
        for (std::uint32_t k = 0; k < 3; ++k) {
            x[k] = src[k] != nullptr ? src[k][i] : 0.0f;
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            // A missing input leaves its output bus untouched rather than writing zeros.
            if (dst[k] != nullptr && src[k] != nullptr) {
                dst[k][i] = (x[k] + KZ_ANTI_DENORMAL) * env;
            }
        }
    }
    StoreFollower(follower);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateExpanderBlock(const KzBlockCreateArgs& args) {  // 0x20d
    return KzNewBlock<KzExpanderBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateExpanderVariantBlock(const KzBlockCreateArgs& args) {  // 0x10025
    return KzNewBlock<KzExpanderVariantBlock>(args.host, args.inputs, args.outputs);
}
