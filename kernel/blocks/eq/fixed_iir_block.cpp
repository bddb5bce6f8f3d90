#include "kernel/blocks/eq/fixed_iir_block.h"

#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFixedIirBlock::KzFixedIirBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Reset();
}

void KzFixedIirBlock::Reset() {
    for (std::uint32_t i = 0; i < 4; ++i) {
        x_[i] = KZ_ANTI_DENORMAL;
        y_[i] = KZ_ANTI_DENORMAL;
    }
}

void KzFixedIirBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        x_[3] = x_[2];
        x_[2] = x_[1];
        x_[1] = x_[0];
        y_[3] = y_[2];
        y_[2] = y_[1];
        y_[1] = y_[0];
        x_[0] = src[i] * kInputScale;
        // The anti-denormal value keeps the recursion on a small normal value in silence.
        y_[0] = x_[0] + 3.0f * (x_[1] + x_[2]) + x_[3] + kFeedback1 * y_[1] + kFeedback2 * y_[2] +
                kFeedback3 * y_[3] + KZ_ANTI_DENORMAL;
        dst[i] = y_[0];
    }
}

std::uint32_t KzFixedIirBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        replaced += KzSanitizeValue(x_[i], KZ_ANTI_DENORMAL);
        replaced += KzSanitizeValue(y_[i], KZ_ANTI_DENORMAL);
    }
    return replaced;
}

KzBlock* KzCreateFixedIirBlock(const KzBlockCreateArgs& args) {  // 0x10c
    return KzNewBlock<KzFixedIirBlock>(args.host, args.inputs, args.outputs);
}
