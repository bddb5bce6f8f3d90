#include "kernel/blocks/modulation/gated_modulator_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzGatedModulatorBlock::KzGatedModulatorBlock(const KzEngineContext* host, float* const* inputs,
                                             float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    envelope.SetHost(host);
    carrier.SetHost(host);
    carrier.SetFrequency(1000.0f);
    depth = std::pow(10.0f, -2.0f);
    envelope.SetTimeConstant(kDefaultEnvelopeTime, kEnvelopeFactor);
    Reset();
}

void KzGatedModulatorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    envelope.SetHost(ctx);
    carrier.SetHost(ctx);
}

void KzGatedModulatorBlock::Reset() {
    envelope.Reset();
}  // the carrier keeps running

void KzGatedModulatorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float gate = std::fabs(x) - threshold > 0.0f ? 1.0f : 0.0f;
        const float g = gate * depth + KZ_ANTI_DENORMAL;
        const float env = envelope.Step(g);
        carrier.Advance();
        dst[i] = (env * carrier.sine + 1.0f) * x;
    }
}

std::uint32_t KzGatedModulatorBlock::Sanitize() {
    return envelope.Sanitize() + carrier.Sanitize() + KzSanitizeValue(depth, 0.0f) +
           KzSanitizeValue(threshold, 0.0f);
}

std::uint32_t KzGatedModulatorBlock::Update() {
    if (carrier.frequency >= 0.0f) {
        carrier.SetFrequency(carrier.frequency);
    }
    envelope.Update();
    return 0;
}

std::uint32_t KzGatedModulatorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_OK;  // a non-finite value is ignored
    }
    switch (id) {
        case 1:
            if (v < 1.0f || v > 18000.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            return carrier.SetFrequency(v);
        case 2:
            if (v < -40.0f || v > 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            threshold = KzGainFromDbNoFloor(v);
            return KZ_ENGINE_OK;
        case 3:
            if (v < -40.0f || v > 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            depth = KzGainFromDbNoFloor(v);
            return KZ_ENGINE_OK;
        case 4:
            if (v < 0.01f || v > 5.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            envelope.SetTimeConstant(v, kEnvelopeFactor);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_OK;
    }
}

// ---- Creators (block type table) ----

KzBlock* KzCreateGatedModulatorBlock(const KzBlockCreateArgs& args) {  // 0x105
    return KzNewBlock<KzGatedModulatorBlock>(args.host, args.inputs, args.outputs);
}
