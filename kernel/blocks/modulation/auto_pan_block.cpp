#include "kernel/blocks/modulation/auto_pan_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzAutoPanBlock::KzAutoPanBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    lfo.SetHost(host);
    lfo.SetFrequency(1.0f);
    lfo.sine = 0.0f;
    lfo.cosine = 1.0f;
}

void KzAutoPanBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    lfo.SetHost(ctx);
}

void KzAutoPanBlock::Reset() {
    lfo.sine = 0.0f;
    lfo.cosine = 1.0f;
}

void KzAutoPanBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* left = out[0];
    float* right = out[1];
    if (src == nullptr || left == nullptr || right == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        float p = lfo.sine * depth;
        if (p > 0.5f) {
            p = 0.5f;
        } else if (p < -0.5f) {
            p = -0.5f;
        }
        left[i] = (0.5f - p) * x;
        right[i] = (0.5f + p) * x;
        lfo.Advance();
    }
}

std::uint32_t KzAutoPanBlock::Sanitize() {
    return lfo.Sanitize() + KzSanitizeValue(depth, 0.0f);
}

std::uint32_t KzAutoPanBlock::Update() {
    if (lfo.frequency >= 0.0f) {
        lfo.SetFrequency(lfo.frequency);
    }
    return 0;
}

std::uint32_t KzAutoPanBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
            return lfo.SetFrequency(v);  // 2 below 0
        case 2:
            depth = KzGainFromDbNoFloor(v) * 0.5f;
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAutoPanBlock(const KzBlockCreateArgs& args) {  // 0x212
    return KzNewBlock<KzAutoPanBlock>(args.host, args.inputs, args.outputs);
}
