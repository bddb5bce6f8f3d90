#include "kernel/blocks/filters/allpass_feedback_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzAllpassFeedbackBlock::KzAllpassFeedbackBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs, bool chainOutputTwice)
    : chainOutputTwice_(chainOutputTwice) {
    KzAttachBlock(*this, host, inputs, outputs);
    Reset();
}

void KzAllpassFeedbackBlock::Reset() {
    s0 = s1 = s2 = s3 = s4 = KZ_ANTI_DENORMAL;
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
        const float g = coefficient[i];
        // The loop input carries the anti-denormal value: the allpasses pass it at unit DC gain,
        // so in silence the stages settle on it instead of decaying through denormals.
        const float u = x[i] + k * s4 + KZ_ANTI_DENORMAL;
        const float third = s3;
        const float t1 = s0 + g * (u - s1);
        s0 = u;
        const float t2 = s1 + g * (t1 - s2);
        const float t3 = s2 + g * (t2 - s3);
        const float t4 = s3 + g * (t3 - s4);
        s1 = t1;
        s2 = t2;
        s3 = t3;
        s4 = t4;
        const float y = s4;
        chainOut[i] = y;
        if (secondOut != nullptr) {
            secondOut[i] = chainOutputTwice_ ? y : third;
        }
    }
}

std::uint32_t KzAllpassFeedbackBlock::Sanitize() {
    return KzSanitizeValue(k, KZ_ANTI_DENORMAL) + KzSanitizeValue(s0, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(s1, KZ_ANTI_DENORMAL) + KzSanitizeValue(s2, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(s3, KZ_ANTI_DENORMAL) + KzSanitizeValue(s4, KZ_ANTI_DENORMAL);
}

std::uint32_t KzAllpassFeedbackBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (id != 3) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    if (!(v < 0.0f)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // unit loop gain or more: the feedback never decays
    }
    k = KzGainFromDbNoFloor(v);
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAllpassFeedbackBlock(const KzBlockCreateArgs& args) {  // 0x20e
    return KzNewBlock<KzAllpassFeedbackBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateAllpassFeedbackVariantBlock(const KzBlockCreateArgs& args) {  // 0x10026
    return KzNewBlock<KzAllpassFeedbackVariantBlock>(args.host, args.inputs, args.outputs);
}
