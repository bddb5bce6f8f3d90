#include "kernel/blocks/filters/allpass_feedback_block.h"

#include "kernel/blocks/filters/allpass_coefficient.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzAllpassFeedbackBlock::KzAllpassFeedbackBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs, bool chainOutputTwice)
    : KzBlock(host, inputs, outputs), chainOutputTwice_(chainOutputTwice) {
    Reset();
}

void KzAllpassFeedbackBlock::Reset() {
    s0_ = s1_ = s2_ = s3_ = s4_ = KZ_ANTI_DENORMAL;
}

void KzAllpassFeedbackBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* coefficient = in[1];
    float* chainOut = out[0];
    float* secondOut = out[1];
    if (x == nullptr || coefficient == nullptr || chainOut == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = KzStableAllpassCoefficient(coefficient[i]);
        // The loop input carries the anti-denormal value: the allpasses pass it at unit DC gain,
        // so in silence the stages settle on it instead of decaying through denormals.
        const float u = x[i] + k_ * s4_ + KZ_ANTI_DENORMAL;
        const float third = s3_;
        const float t1 = s0_ + g * (u - s1_);
        s0_ = u;
        const float t2 = s1_ + g * (t1 - s2_);
        const float t3 = s2_ + g * (t2 - s3_);
        const float t4 = s3_ + g * (t3 - s4_);
        s1_ = t1;
        s2_ = t2;
        s3_ = t3;
        s4_ = t4;
        const float y = s4_;
        chainOut[i] = y;
        if (secondOut != nullptr) {
            secondOut[i] = chainOutputTwice_ ? y : third;
        }
    }
}

std::uint32_t KzAllpassFeedbackBlock::Sanitize() {
    return KzSanitizeValue(k_, KZ_ANTI_DENORMAL) + KzSanitizeValue(s0_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(s1_, KZ_ANTI_DENORMAL) + KzSanitizeValue(s2_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(s3_, KZ_ANTI_DENORMAL) + KzSanitizeValue(s4_, KZ_ANTI_DENORMAL);
}

const KzParamTable* KzAllpassFeedbackBlock::Params() const {
    // Parameter 3: the feedback gain in dB; 0 dB or more is refused (with a unit-gain allpass
    // loop the feedback would never decay).
    static constexpr KzParamRow kRows[] = {
        {.id = 3,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Below(0.0f),
         .apply = &KzParamStore<&KzAllpassFeedbackBlock::k_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAllpassFeedbackBlock(const KzBlockCreateArgs& args) {  // 0x20e
    return KzNewBlock<KzAllpassFeedbackBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateAllpassFeedbackVariantBlock(const KzBlockCreateArgs& args) {  // 0x10026
    return KzNewBlock<KzAllpassFeedbackVariantBlock>(args.host, args.inputs, args.outputs);
}
