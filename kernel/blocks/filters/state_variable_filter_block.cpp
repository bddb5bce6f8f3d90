#include "kernel/blocks/filters/state_variable_filter_block.h"

#include <cfloat>
#include <cmath>

#include "kernel/blocks/filters/svf_stability.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kSvfTwoPi = 6.283185307179586;

// 2 pi f / fs in double precision from 1/fs.
float TuningOf(float frequency, const KzEngineContext* host) {
    return static_cast<float>(kSvfTwoPi * static_cast<double>(frequency) *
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
    if (channels_ == 1) {
        Run<1>(frames);
    } else {
        Run<KZ_SVF_MAX_CHANNELS>(frames);
    }
}

template <std::uint32_t N>
void KzStateVariableFilterBlock::Run(std::uint32_t frames) {
    // Silent until parameter 5, the input gain glides from the anti-denormal value toward 0 and
    // settles on a subnormal that its step no longer moves. Its products are subnormal too, and
    // each costs the processor a slow path (four times the whole loop); RunWith skips them where
    // they cannot change the sum they feed.
    KzSmootherGlide gain(gain_);
    const bool tinyGain = !(std::fabs(gain.state) >= FLT_MIN) && gain.Step() == gain_.state;
    gain.state = gain_.state;
    if (tinyGain) {
        RunWith<N, true>(frames);
    } else {
        RunWith<N, false>(frames);
    }
}

template <std::uint32_t N, bool TinyGain>
void KzStateVariableFilterBlock::RunWith(std::uint32_t frames) {
    // Smoothers, low-passes and filter state run in plain-float locals and are stored once: as
    // members (or copies that carry a vtable) they would go through memory every frame, since
    // the output buses could alias them as far as the compiler knows.
    KzSmootherGlide amount(amount_);
    KzSmootherGlide damping(damping_);
    KzSmootherGlide tuning(tuning_);
    KzSmootherGlide gain(gain_);
    const float* src[N];
    float* dst[N];
    bool active[N];
    float lpCoefficient[N];
    float lpState[N];
    float band[N];
    float low[N];
    for (std::uint32_t k = 0; k < N; ++k) {
        src[k] = in[k];
        dst[k] = out[k];
        active[k] = src[k] != nullptr && dst[k] != nullptr;
        lpCoefficient[k] = inputLowPass_[k].coefficient;
        lpState[k] = inputLowPass_[k].state;
        band[k] = band_[k];
        low[k] = low_[k];
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float a = amount.Step();
        const float d = damping.Step();
        const float fTuning = KzSvfStableTuning(tuning.Step(), d);
        // A settled subnormal gain is its own next step.
        const float b = TinyGain ? gain.state : gain.Step();
        // Unrolled, so that the channels' state stays in registers.
#pragma GCC unroll 3
        for (std::uint32_t k = 0; k < N; ++k) {
            if (!active[k]) {
                continue;
            }
            const float x = src[k][i];
            // The low-pass follows x plus the anti-denormal value so that it settles on it in
            // silence; likewise the low state's sum, which keeps band on a small normal value.
            const float target = x + KZ_ANTI_DENORMAL;
            lpState[k] = (lpState[k] - target) * lpCoefficient[k] + target;
            const float drive = a * lpState[k] + x;
            // With a subnormal gain the drive's product is below 2^-106 and vanishes against a
            // low state of 2^-70 or more: the difference rounds to -low exactly.
            const bool vanishes =
                TinyGain && std::fabs(drive) <= 0x1p20f && std::fabs(low[k]) >= 0x1p-70f;
            const float lessLow = vanishes ? -low[k] : drive * b - low[k];
            const float hp = lessLow - d * band[k];
            band[k] = band[k] + fTuning * hp;
            low[k] = low[k] + fTuning * band[k] + KZ_ANTI_DENORMAL;
            dst[k][i] = band[k];
        }
    }
    amount_.state = amount.state;
    damping_.state = damping.state;
    tuning_.state = tuning.state;
    gain_.state = gain.state;
    for (std::uint32_t k = 0; k < N; ++k) {
        inputLowPass_[k].state = lpState[k];
        band_[k] = band[k];
        low_[k] = low[k];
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
