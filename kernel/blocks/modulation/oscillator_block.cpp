#include "kernel/blocks/modulation/oscillator_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzOscillatorBlock::KzOscillatorBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    ramp.SetHost(host);
    if (ramp.phase > 1.0f) {
        ramp.phase = -1.0f;
    }
    ramp.increment = ramp.frequency * 2.0f / ramp.Rate();
}

void KzOscillatorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    ramp.SetHost(ctx);
}

void KzOscillatorBlock::Reset() {
    ramp.phase = 0.0f;
}

void KzOscillatorBlock::Process(std::uint32_t frames) {
    float* first = out[0];
    float* second = out[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float phase = ramp.Advance();
        float q = phase + offset;
        if (q > 1.0f) {
            q = q - 2.0f;
        } else if (q < -1.0f) {
            q = q + 2.0f;
        }
        if (first != nullptr) {
            first[i] = std::fabs(phase);
        }
        if (second != nullptr) {
            second[i] = std::fabs(q);
        }
    }
}

std::uint32_t KzOscillatorBlock::Sanitize() {
    return ramp.Sanitize() + KzSanitizeValue(offset, 0.0f);
}

std::uint32_t KzOscillatorBlock::Update() {
    if (ramp.IsUsableFrequency(ramp.frequency)) {
        ramp.RecomputeIncrement();
    }
    return 0;
}

std::uint32_t KzOscillatorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
        case 64:
            ramp.SetFrequency(v);  // out of range: ignored
            return KZ_ENGINE_OK;
        case 2:
            if (v < -180.0f || v > 180.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            offset = v / 180.0f;
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

// ---- Creators (block type table) ----

KzBlock* KzCreateOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x229
    return KzNewBlock<KzOscillatorBlock>(args.host, args.inputs, args.outputs);
}
