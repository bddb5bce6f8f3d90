#include "kernel/blocks/filters/state_variable_filter_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/blocks/filters/svf_stability.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// 2 pi f / fs in double precision from 1/fs.
float TuningOf(float frequency, const KzEngineContext* host) {
    return static_cast<float>(kTwoPi * static_cast<double>(frequency) *
                              static_cast<double>(host->invRate));
}

}  // namespace

KzStateVariableFilterBlock::KzStateVariableFilterBlock(const KzEngineContext* host,
                                                       float* const* inputs, float* const* outputs,
                                                       std::uint32_t channels)
    : channels_(channels) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (KzGainParamSmoother& lp : inputLowPass) {
        lp.SetHost(host);  // keeps coefficient 0 until parameter 6
    }
    KzParamSmoother* smoothers[] = {&amount, &gain, &damping, &tuning};
    for (KzParamSmoother* s : smoothers) {
        s->SetHost(host);
        s->SetFrequency(kSmoothing);
    }
    amount.SetTarget(1.0f);
    gain.SetTarget(0.0f);
    damping.SetTarget(2.0f);
    if (host != nullptr) {
        tuning.SetTarget(TuningOf(f, host));
    }
}

void KzStateVariableFilterBlock::RetuneTarget() {
    f = fmin + (fmax - fmin) * mod;
    if (host != nullptr) {
        tuning.SetTarget(TuningOf(f, host));
    }
}

void KzStateVariableFilterBlock::Reset() {
    KzParamSmoother* smoothers[] = {&amount, &gain, &damping, &tuning};
    for (KzParamSmoother* s : smoothers) {
        s->state = s->target;
    }
    for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
        inputLowPass[k].Reset();
        band[k] = 0.0f;
        low[k] = 0.0f;
    }
}

void KzStateVariableFilterBlock::Process(std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float a = amount.Step();
        const float d = damping.Step();
        const float fTuning = KzSvfStableTuning(tuning.Step(), d);
        const float b = gain.Step();
        for (std::uint32_t k = 0; k < channels_; ++k) {
            if (in[k] == nullptr || out[k] == nullptr) {
                continue;
            }
            const float x = in[k][i];
            // The low-pass follows x plus the anti-denormal value so that it settles on it in
            // silence; likewise the low state's sum, which keeps band on a small normal value.
            const float lp = inputLowPass[k].Step(x + KZ_ANTI_DENORMAL);
            const float hp = (a * lp + x) * b - low[k] - d * band[k];
            band[k] = band[k] + fTuning * hp;
            low[k] = low[k] + fTuning * band[k] + KZ_ANTI_DENORMAL;
            out[k][i] = band[k];
        }
    }
}

std::uint32_t KzStateVariableFilterBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
        replaced += KzSanitizeValue(band[k], 0.0f) + KzSanitizeValue(low[k], 0.0f);
        replaced += inputLowPass[k].Sanitize();
    }
    replaced += KzSanitizeValue(f, 1.0f) + KzSanitizeValue(fmin, 1.0f) +
                KzSanitizeValue(fmax, 1.0f) + KzSanitizeValue(mod, 0.0f);
    replaced += amount.Sanitize() + gain.Sanitize() + damping.Sanitize() + tuning.Sanitize();
    return replaced;
}

std::uint32_t KzStateVariableFilterBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
        case 2:
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;  // a negative tuning is unstable
            }
            (id == 1 ? fmin : fmax) = v;
            RetuneTarget();
            return KZ_ENGINE_OK;
        case 3:
            mod = v;
            RetuneTarget();
            return KZ_ENGINE_OK;
        case 4: {
            // Q must be positive with a usable reciprocal: damping 0 or below never decays.
            const float d = 1.0f / v;
            if (!(v > 0.0f) || !KzIsAcceptableFloat(d)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            damping.SetTarget(d);
            return KZ_ENGINE_OK;
        }
        case 5:
            gain.SetTarget(v);
            return KZ_ENGINE_OK;
        case 6:
            // A negative corner would give the low-pass a coefficient above 1.
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            for (std::uint32_t k = 0; k < channels_; ++k) {
                inputLowPass[k].SetFrequency(v);
            }
            return KZ_ENGINE_OK;
        case 7:
            amount.SetTarget(v);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzStateVariableFilterBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    tuning.SetTarget(TuningOf(f, host));
    KzParamSmoother* smoothers[] = {&amount, &gain, &damping, &tuning};
    for (KzParamSmoother* s : smoothers) {
        s->Update();
    }
    for (std::uint32_t k = 0; k < channels_; ++k) {
        // A low-pass that was never given a corner keeps its pass-through coefficient 0.
        if (inputLowPass[k].coefficient != 0.0f) {
            inputLowPass[k].Update();
        }
    }
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateStateVariableFilterBlock(const KzBlockCreateArgs& args) {  // 0x20f
    return KzNewBlock<KzStateVariableFilterBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTripleSvfBlock(const KzBlockCreateArgs& args) {  // 0x10024
    return KzNewBlock<KzTripleSvfBlock>(args.host, args.inputs, args.outputs);
}
