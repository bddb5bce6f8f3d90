#include "kernel/blocks/filters/controlled_svf_block.h"

#include <cmath>
#include <cstring>

#include "kernel/blocks/common/block_support.h"
#include "kernel/blocks/filters/svf_stability.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

float PerSampleTuning(float frequency, const KzEngineContext* host) {
    return static_cast<float>(kTwoPi * static_cast<double>(frequency) *
                              static_cast<double>(host->invRate));
}

}  // namespace

KzControlledSvfBlock::KzControlledSvfBlock(const KzEngineContext* host, float* const* inputs,
                                           float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    Retune(true);
    Reset();
}

float KzControlledSvfBlock::ScaleFor(float d) const {
    return PerSampleTuning(d, host);
}

void KzControlledSvfBlock::Retune(bool withScale) {
    if (host != nullptr) {
        if (withScale) {
            k1 = PerSampleTuning(depth, host);
        }
        k0 = PerSampleTuning(base, host);
        fmax = static_cast<float>(kMaxTuningRate / static_cast<double>(host->rate));
    }
    UpdateLimit();
}

void KzControlledSvfBlock::UpdateLimit() {
    const float stable = KzSvfTuningLimit(damping);
    limit = fmax < stable ? fmax : stable;
}

void KzControlledSvfBlock::Reset() {
    band = 0.0f;
    low = 0.0f;
}

void KzControlledSvfBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* m = in[1];
    float* bandOut = out[0];
    float* lowOut = out[1];
    if (x == nullptr || bandOut == nullptr) {
        return;
    }
    if (enabled == 0 || on == 0 || m == nullptr) {
        if (bandOut != x) {
            std::memmove(bandOut, x, frames * sizeof(float));
        }
        if (lowOut != nullptr && lowOut != x) {
            std::memmove(lowOut, x, frames * sizeof(float));
        }
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        float f = m[i] * k1 + k0;
        // Limited to 0 .. limit: a negative tuning would turn the damping into gain.
        if (!(f > 0.0f)) {
            f = 0.0f;
        } else if (f > limit) {
            f = limit;
        }
        const float xi = x[i];
        bandOut[i] = band;
        if (lowOut != nullptr) {
            lowOut[i] = low;
        }
        const float hp = xi * gq - band * damping - low;
        band = band + f * hp;
        // The anti-denormal value keeps band on a small normal value in silence.
        low = low + f * band + KZ_ANTI_DENORMAL;
    }
}

std::uint32_t KzControlledSvfBlock::Sanitize() {
    const std::uint32_t replaced = KzSanitizeValue(base, 0.0f) + KzSanitizeValue(depth, 0.0f) +
                                   KzSanitizeValue(k1, 0.0f) + KzSanitizeValue(k0, 0.0f) +
                                   KzSanitizeValue(fmax, 0.0f) + KzSanitizeValue(band, 0.0f) +
                                   KzSanitizeValue(low, 0.0f) + KzSanitizeValue(g, 0.0f) +
                                   KzSanitizeValue(gq, 0.0f) + KzSanitizeValue(damping, 0.0f);
    if (replaced != 0) {
        UpdateLimit();
    }
    return replaced;
}

std::uint32_t KzControlledSvfBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == 5) {
        std::uint32_t word = 0;
        if (!ReadIntegerParam(value, word)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        on = word == 1 ? 1 : 0;
        return KZ_ENGINE_OK;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
            g = KzGainFromDbNoFloor(v);
            gq = g * damping;
            return KZ_ENGINE_OK;
        case 2: {
            // Q must be positive with a usable reciprocal: damping 0 or below never decays.
            const float d = 1.0f / v;
            if (!(v > 0.0f) || !KzIsAcceptableFloat(d)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            damping = d;
            gq = damping * g;
            UpdateLimit();
            return KZ_ENGINE_OK;
        }
        case 3:
            depth = v;
            if (host != nullptr) {
                k1 = ScaleFor(v);
            }
            return KZ_ENGINE_OK;
        case 4:
            base = v;
            if (host != nullptr) {
                k0 = PerSampleTuning(v, host);
            }
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_OK;
    }
}

std::uint32_t KzControlledSvfBlock::SetEnabled(std::uint8_t onFlag) {
    enabled = onFlag;
    return KZ_ENGINE_OK;
}

std::uint32_t KzControlledSvfBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    Retune(true);
    return KZ_ENGINE_OK;
}

// ---- KzScaledControlSvfBlock ----

float KzScaledControlSvfBlock::ScaleFor(float d) const {
    return static_cast<float>(kTwoPi * static_cast<double>(d));
}

std::uint32_t KzScaledControlSvfBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    Retune(false);  // k1 does not depend on the rate here
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateControlledSvfBlock(const KzBlockCreateArgs& args) {  // 0x22f
    return KzNewBlock<KzControlledSvfBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateScaledControlSvfBlock(const KzBlockCreateArgs& args) {  // 0x22e
    return KzNewBlock<KzScaledControlSvfBlock>(args.host, args.inputs, args.outputs);
}
