#include "kernel/blocks/filters/phaser_core_block.h"

#include "kernel/blocks/filters/allpass_coefficient.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"
#include "kernel/engine/param_smoother.h"

namespace {

// Corners lie strictly between 0 and 20000 Hz.
constexpr KzParamRange kCorner = KzParamRange::Open(0.0f, 20000.0f);

}  // namespace

bool KzPhaserLoopIsStable(float fb, float kdc) {
    return 2.0 * static_cast<double>(fb) <
           KzPhaserCoreBlock::kMaxLoopGain * (1.0 + static_cast<double>(kdc));
}

KzPhaserCoreBlock::KzPhaserCoreBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    kdc_ = PoleFor(f2_);
    Reset();
}

float KzPhaserCoreBlock::PoleFor(float corner) const {
    if (host == nullptr) {
        return kdc_;
    }
    return KzSmootherFrequencyCoefficient(corner, host->invRate);
}

void KzPhaserCoreBlock::Reset() {
    for (Stage& s : stages_) {
        s.state = 0.0f;
    }
    dc_ = 0.0f;
    prev_ = 0.0f;
}

void KzPhaserCoreBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr || in[1] == nullptr || in[2] == nullptr || in[3] == nullptr ||
        in[4] == nullptr) {
        return;
    }
    float z[4] = {stages_[0].state, stages_[1].state, stages_[2].state, stages_[3].state};
    float hp = dc_;
    float last = prev_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The first stage's sum carries the anti-denormal value (passed at unit DC gain).
        float c = KzStableAllpassCoefficient(in[1][i]);
        float w = x[i] + fb_ * hp - c * z[0] + KZ_ANTI_DENORMAL;
        float v = c * w + z[0];
        z[0] = w;
        for (std::uint32_t s = 1; s < 4; ++s) {
            c = KzStableAllpassCoefficient(in[s + 1][i]);
            w = v - c * z[s];
            v = c * w + z[s];
            z[s] = w;
        }
        y[i] = v;
        // Leaky differentiator; its sum also carries the anti-denormal value, since a constant
        // input would otherwise let it decay towards zero.
        hp = kdc_ * hp + (v - last) + KZ_ANTI_DENORMAL;
        last = v;
    }
    for (std::uint32_t s = 0; s < 4; ++s) {
        stages_[s].state = z[s];
    }
    dc_ = hp;
    prev_ = last;
}

std::uint32_t KzPhaserCoreBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(fb_, 0.0f) + KzSanitizeValue(dc_, 0.0f) +
                             KzSanitizeValue(prev_, 0.0f) + KzSanitizeValue(kdc_, 0.0f) +
                             KzSanitizeValue(f1_, 1.0f) + KzSanitizeValue(f2_, 1.0f);
    for (Stage& s : stages_) {
        replaced += KzSanitizeValue(s.state, 0.0f) + KzSanitizeValue(s.spare, 0.0f);
    }
    return replaced;
}

const KzParamTable* KzPhaserCoreBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .range = kCorner, .apply = &KzParamCall<&KzPhaserCoreBlock::SetF1>},
        {.id = 2, .range = kCorner, .apply = &KzParamCall<&KzPhaserCoreBlock::SetF2>},
        {.id = 3,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Closed(-60.0f, 0.0f),
         .apply = &KzParamCall<&KzPhaserCoreBlock::SetFeedback>},
    };
    // Non-finite values and other ids change nothing and answer 0.
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK});
    return &kTable;
}

void KzPhaserCoreBlock::SetF1(float f) {
    f1_ = f;  // kept; no effect on the sound
    kdc_ = PoleFor(f2_);
}

// Settings that would break the loop's stability bound are refused.
std::uint32_t KzPhaserCoreBlock::SetLoop(float gain, float f) {
    const float pole = PoleFor(f);
    if (!KzPhaserLoopIsStable(gain, pole)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    fb_ = gain;
    f2_ = f;
    kdc_ = pole;
    return KZ_ENGINE_OK;
}

std::uint32_t KzPhaserCoreBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    kdc_ = PoleFor(f2_);
    if (!KzPhaserLoopIsStable(fb_, kdc_)) {
        // The new rate moved the pole: lower the gain to the largest stable one.
        fb_ = static_cast<float>(0.5 * kMaxLoopGain * (1.0 + static_cast<double>(kdc_)) * 0.999);
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreatePhaserCoreBlock(const KzBlockCreateArgs& args) {  // 0x230
    return KzNewBlock<KzPhaserCoreBlock>(args.host, args.inputs, args.outputs);
}
