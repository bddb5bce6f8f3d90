#include "kernel/blocks/mix/crossfade_mixer_block.h"

#include <algorithm>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Gains below 0.5 get 1e-15 added so that a faded-out path never turns denormal.
float LiftSmallGain(float g) {
    return g < 0.5f ? g + KZ_ANTI_DENORMAL : g;
}

float Cube(float v) {
    return v * v * v;
}

}  // namespace

KzCrossfadeMixerBlock::KzCrossfadeMixerBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    const float targets[kSmoothers] = {dryGain_, dryGain_, wetGain_,        wetGain_,
                                       share0_,  share1_,  KZ_ANTI_DENORMAL};
    for (std::uint32_t k = 0; k < kSmoothers; ++k) {
        s_[k].Start3ms(host, targets[k]);
    }
    Reset();  // S0, S1 and S6 start at 1.0 (bypass levels), the others at 1e-15
}

const KzParamTable* KzCrossfadeMixerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetCrossfade>},
        {.id = 2, .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetWetAmount>},
        {.id = 3,
         .kind = KzParamKind::kFlag,
         .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetSumRouting>},
        {.id = 4,
         .kind = KzParamKind::kFlag,
         .apply = &KzParamCall<&KzCrossfadeMixerBlock::SetMonoWet>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzCrossfadeMixerBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& smoother : s_) {
        smoother.SetHost(ctx);
    }
}

void KzCrossfadeMixerBlock::Reset() {
    for (std::uint32_t k = 0; k < kSmoothers; ++k) {
        s_[k].state = (k == kDry0 || k == kDry1 || k == kThird) ? 1.0f : KZ_ANTI_DENORMAL;
    }
}

void KzCrossfadeMixerBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < 5; ++k) {
        if (in[k] == nullptr) {
            return;
        }
    }
    if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr) {
        return;
    }
    const float* wetRight = stereo_ != 0 ? in[3] : in[2];
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Read every input of this frame before writing: outputs may share buses with inputs.
        const float dry0 = in[0][i];
        const float dry1 = in[1][i];
        const float wet0 = in[2][i];
        const float wet1 = wetRight[i];
        const float third = in[4][i];
        const float g0 = s_[kDry0].Step();
        const float w0 = s_[kWet0].Step();
        const float o0 = g0 * dry0 + w0 * wet0;
        const float g1 = s_[kDry1].Step();
        const float w1 = s_[kWet1].Step();
        const float o1 = g1 * dry1 + w1 * wet1;
        const float a = s_[kShare0].Step();
        const float b = s_[kShare1].Step();
        const float c = s_[kThird].Step();
        out[0][i] = o0;
        out[1][i] = o1;
        out[2][i] = a * o0 + b * o1 + c * third;
    }
}

void KzTriplePairMixBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < 6; ++k) {
        if (in[k] == nullptr) {
            return;
        }
    }
    if (out[0] == nullptr || out[1] == nullptr || out[2] == nullptr) {
        return;
    }
    const float* wetRight = stereo_ != 0 ? in[3] : in[2];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float dry0 = in[0][i];
        const float dry1 = in[1][i];
        const float wet0 = in[2][i];
        const float wet1 = wetRight[i];
        const float dry2 = in[4][i];
        const float wet2 = in[5][i];
        const float g0 = s_[kDry0].Step();
        const float w0 = s_[kWet0].Step();
        const float g1 = s_[kDry1].Step();
        const float w1 = s_[kWet1].Step();
        out[0][i] = g0 * dry0 + w0 * wet0;
        out[1][i] = g1 * dry1 + w1 * wet1;
        out[2][i] = g0 * dry2 + w0 * wet2;  // the third pair follows the first pair's gains
    }
}

std::uint32_t KzCrossfadeMixerBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& smoother : s_) {
        count += smoother.Sanitize();
    }
    count += KzSanitizeValue(dryGain_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(wetGain_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(share0_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(share1_, KZ_ANTI_DENORMAL);
    return count;
}

std::uint32_t KzCrossfadeMixerBlock::Update() {
    for (KzParamSmoother& smoother : s_) {
        smoother.SetGlide3ms();
    }
    return 0;
}

void KzCrossfadeMixerBlock::ApplyDryWetTargets() {
    s_[kDry0].SetTarget(dryGain_);
    s_[kDry1].SetTarget(dryGain_);
    s_[kWet0].SetTarget(wetGain_);
    s_[kWet1].SetTarget(wetGain_);
}

void KzCrossfadeMixerBlock::SetSumRouting(std::uint32_t on) {
    share0_ = on != 0 ? 1.0f : 0.5f;
    share1_ = on != 0 ? KZ_ANTI_DENORMAL : 0.5f;
    s_[kShare0].SetTarget(share0_);
    s_[kShare1].SetTarget(share1_);
}

void KzCrossfadeMixerBlock::SetCrossfade(float x) {
    // Both paths at full level in the middle.
    const float f = CrossfadeFactor();
    dryGain_ = LiftSmallGain(std::min(Cube(f * (1.0f - x)), 1.0f));
    wetGain_ = LiftSmallGain(std::min(Cube(f * x), 1.0f));
    ApplyDryWetTargets();  // also while disabled
}

void KzCrossfadeMixerBlock::SetWetAmount(float x) {
    // Dry stays at full level unless the mix is all wet.
    dryGain_ = x == 1.0f ? KZ_ANTI_DENORMAL : 1.0f;
    wetGain_ = LiftSmallGain(x * x);
    ApplyDryWetTargets();  // also while disabled
}

std::uint32_t KzCrossfadeMixerBlock::SetEnabled(std::uint8_t on) {
    const std::uint8_t next = on != 0 ? 1 : 0;
    if (next == enabled_) {
        return KZ_ENGINE_OK;
    }
    if (next != 0) {
        ApplyDryWetTargets();
        s_[kShare0].SetTarget(share0_);
        s_[kShare1].SetTarget(share1_);
        s_[kThird].SetTarget(KZ_ANTI_DENORMAL);
    } else {  // bypass: in0, in1 and in4 straight through
        s_[kDry0].SetTarget(1.0f);
        s_[kDry1].SetTarget(1.0f);
        s_[kWet0].SetTarget(KZ_ANTI_DENORMAL);
        s_[kWet1].SetTarget(KZ_ANTI_DENORMAL);
        s_[kShare0].SetTarget(KZ_ANTI_DENORMAL);
        s_[kShare1].SetTarget(KZ_ANTI_DENORMAL);
        s_[kThird].SetTarget(1.0f);
    }
    enabled_ = next;
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateCrossfadeMixerBlock(const KzBlockCreateArgs& args) {  // 0x211
    return KzNewBlock<KzCrossfadeMixerBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateCrossfadeMixerVariantBlock(const KzBlockCreateArgs& args) {  // 0x10013
    return KzNewBlock<KzCrossfadeMixerVariantBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTriplePairMixBlock(const KzBlockCreateArgs& args) {  // 0x11e
    return KzNewBlock<KzTriplePairMixBlock>(args.host, args.inputs, args.outputs);
}
