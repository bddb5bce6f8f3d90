#include "kernel/blocks/envelope/threshold_attenuator_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzThresholdAttenuatorBlock::KzThresholdAttenuatorBlock(const KzEngineContext* host,
                                                       float* const* inputs,
                                                       float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    level.SetHost(host);  // keeps frequency 1 Hz and coefficient 0 until Update
    Reset();
}

void KzThresholdAttenuatorBlock::Reset() {
    level.Reset();
}

void KzThresholdAttenuatorBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The follower tracks |x| plus the anti-denormal value, so in silence it settles on it
        // instead of decaying into denormals.
        const float m = std::fabs(x[i]) + KZ_ANTI_DENORMAL;
        const float over = level.Step(m) - threshold;
        y[i] = (1.0f - (over > 0.0f ? over : 0.0f)) * x[i];
    }
}

std::uint32_t KzThresholdAttenuatorBlock::Sanitize() {
    return KzSanitizeValue(threshold, 0.0f) + level.Sanitize();
}

std::uint32_t KzThresholdAttenuatorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_OK;  // ignored
    }
    switch (id) {
        case 1:
            if (v < -60.0f || v > 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            threshold = KzGainFromDbNoFloor(v);
            return KZ_ENGINE_OK;
        case 2:
            if (v < 0.01f || v > 2.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            level.SetFrequency(1.0f / v);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_OK;
    }
}

std::uint32_t KzThresholdAttenuatorBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    level.Update();
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateThresholdAttenuatorBlock(const KzBlockCreateArgs& args) {  // 0x104
    return KzNewBlock<KzThresholdAttenuatorBlock>(args.host, args.inputs, args.outputs);
}
