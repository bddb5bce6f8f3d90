#include "kernel/blocks/filters/state_variable_filter_block.h"

#include "kernel/blocks/filters/svf_stability.h"
#include "kernel/engine/block_params.h"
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
    : KzBlock(host, inputs, outputs), channels_(channels) {
    for (KzGainParamSmoother& lp : inputLowPass_) {
        lp.SetHost(host);  // keeps coefficient 0 until parameter 6
    }
    KzParamSmoother* smoothers[] = {&amount_, &gain_, &damping_, &tuning_};
    for (KzParamSmoother* s : smoothers) {
        s->SetHost(host);
        s->SetFrequency(kSmoothing);
    }
    amount_.SetTarget(1.0f);
    gain_.SetTarget(0.0f);
    damping_.SetTarget(2.0f);
    if (host != nullptr) {
        tuning_.SetTarget(TuningOf(f_, host));
    }
}

void KzStateVariableFilterBlock::RetuneTarget() {
    f_ = fmin_ + (fmax_ - fmin_) * mod_;
    if (host != nullptr) {
        tuning_.SetTarget(TuningOf(f_, host));
    }
}

void KzStateVariableFilterBlock::Reset() {
    KzParamSmoother* smoothers[] = {&amount_, &gain_, &damping_, &tuning_};
    for (KzParamSmoother* s : smoothers) {
        s->state = s->target;
    }
    for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
        inputLowPass_[k].Reset();
        band_[k] = 0.0f;
        low_[k] = 0.0f;
    }
}

void KzStateVariableFilterBlock::Process(std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float a = amount_.Step();
        const float d = damping_.Step();
        const float fTuning = KzSvfStableTuning(tuning_.Step(), d);
        const float b = gain_.Step();
        for (std::uint32_t k = 0; k < channels_; ++k) {
            if (in[k] == nullptr || out[k] == nullptr) {
                continue;
            }
            const float x = in[k][i];
            // The low-pass follows x plus the anti-denormal value so that it settles on it in
            // silence; likewise the low state's sum, which keeps band on a small normal value.
            const float lp = inputLowPass_[k].Step(x + KZ_ANTI_DENORMAL);
            const float hp = (a * lp + x) * b - low_[k] - d * band_[k];
            band_[k] = band_[k] + fTuning * hp;
            low_[k] = low_[k] + fTuning * band_[k] + KZ_ANTI_DENORMAL;
            out[k][i] = band_[k];
        }
    }
}

std::uint32_t KzStateVariableFilterBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t k = 0; k < KZ_SVF_MAX_CHANNELS; ++k) {
        replaced += KzSanitizeValue(band_[k], 0.0f) + KzSanitizeValue(low_[k], 0.0f);
        replaced += inputLowPass_[k].Sanitize();
    }
    replaced += KzSanitizeValue(f_, 1.0f) + KzSanitizeValue(fmin_, 1.0f) +
                KzSanitizeValue(fmax_, 1.0f) + KzSanitizeValue(mod_, 0.0f);
    replaced += amount_.Sanitize() + gain_.Sanitize() + damping_.Sanitize() + tuning_.Sanitize();
    return replaced;
}

const KzParamTable* KzStateVariableFilterBlock::Params() const {
    // A negative tuning bound is unstable; a negative corner would give the input low-pass a
    // coefficient above 1.
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .count = 2,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzStateVariableFilterBlock::SetTuningBound>},
        {.id = 3, .apply = &KzParamCall<&KzStateVariableFilterBlock::SetMod>},
        {.id = 4, .apply = &KzParamCall<&KzStateVariableFilterBlock::SetQ>},
        {.id = 5, .apply = &KzParamCall<&KzStateVariableFilterBlock::SetInputGain>},
        {.id = 6,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzStateVariableFilterBlock::SetInputCorner>},
        {.id = 7, .apply = &KzParamCall<&KzStateVariableFilterBlock::SetAmount>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzStateVariableFilterBlock::SetTuningBound(std::uint32_t k, float hz) {
    (k == 0 ? fmin_ : fmax_) = hz;
    RetuneTarget();
}

void KzStateVariableFilterBlock::SetMod(float m) {
    mod_ = m;
    RetuneTarget();
}

std::uint32_t KzStateVariableFilterBlock::SetQ(float q) {
    float d = 0.0f;
    if (!KzSvfDampingFromQ(q, d)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    damping_.SetTarget(d);
    return KZ_ENGINE_OK;
}

void KzStateVariableFilterBlock::SetInputCorner(float hz) {
    for (std::uint32_t k = 0; k < channels_; ++k) {
        inputLowPass_[k].SetFrequency(hz);
    }
}

std::uint32_t KzStateVariableFilterBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    tuning_.SetTarget(TuningOf(f_, host));
    KzParamSmoother* smoothers[] = {&amount_, &gain_, &damping_, &tuning_};
    for (KzParamSmoother* s : smoothers) {
        s->Update();
    }
    for (std::uint32_t k = 0; k < channels_; ++k) {
        // A low-pass that was never given a corner keeps its pass-through coefficient 0.
        if (inputLowPass_[k].coefficient != 0.0f) {
            inputLowPass_[k].Update();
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
