#include "kernel/blocks/eq/fixed_iir_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFixedIirBlock::KzFixedIirBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    Reset();
}

void KzFixedIirBlock::Reset() {
    for (std::uint32_t i = 0; i < 4; ++i) {
        x[i] = KZ_ANTI_DENORMAL;
        y[i] = KZ_ANTI_DENORMAL;
    }
}

void KzFixedIirBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        x[3] = x[2];
        x[2] = x[1];
        x[1] = x[0];
        y[3] = y[2];
        y[2] = y[1];
        y[1] = y[0];
        x[0] = src[i] * kInputScale;
        // The anti-denormal value keeps the recursion on a small normal value in silence.
        y[0] = x[0] + 3.0f * (x[1] + x[2]) + x[3] + kFeedback1 * y[1] + kFeedback2 * y[2] +
               kFeedback3 * y[3] + KZ_ANTI_DENORMAL;
        dst[i] = y[0];
    }
}

std::uint32_t KzFixedIirBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        replaced += KzSanitizeValue(x[i], KZ_ANTI_DENORMAL);
        replaced += KzSanitizeValue(y[i], KZ_ANTI_DENORMAL);
    }
    return replaced;
}

KzBlock* KzCreateFixedIirBlock(const KzBlockCreateArgs& args) {  // 0x10c
    return KzNewBlock<KzFixedIirBlock>(args.host, args.inputs, args.outputs);
}
