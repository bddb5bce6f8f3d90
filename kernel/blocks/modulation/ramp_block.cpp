#include "kernel/blocks/modulation/ramp_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/factory/block_creators.h"

KzRampBlock::KzRampBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                         std::uint32_t minimumBits, std::uint32_t maximumBits) {
    KzAttachBlock(*this, host, inputs, outputs);
    ramp.SetHost(host);
    ramp.RecomputeIncrement();
    if (KzIsAcceptableFloatBits(minimumBits) && KzIsAcceptableFloatBits(maximumBits)) {
        const float minimum = KzFloatFromBits(minimumBits);
        const float maximum = KzFloatFromBits(maximumBits);
        if (minimum <= maximum) {
            ramp.minimum = minimum;
            ramp.maximum = maximum;
            ramp.range = maximum - minimum;
            ramp.RecomputeIncrement();
            if (maximum < 0.0f) {
                ramp.phase = minimum;  // a ramp entirely below 0 starts at its minimum
            }
        }
    }
}

void KzRampBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    ramp.SetHost(ctx);
}

void KzRampBlock::Reset() {
    ramp.phase = ramp.minimum;
}

void KzRampBlock::Process(std::uint32_t frames) {
    float* dst = out[0];
    if (dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        dst[i] = ramp.Advance();
    }
}

std::uint32_t KzRampBlock::Sanitize() {
    return ramp.Sanitize();
}

std::uint32_t KzRampBlock::Update() {
    if (ramp.IsUsableFrequency(ramp.frequency)) {
        ramp.RecomputeIncrement();
    }
    return 0;
}

std::uint32_t KzRampBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id >= 128) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_OK;  // an unusable value is ignored
    }
    const bool isFrequency = id == 2 || id == 64;
    if (isFrequency) {
        ramp.SetFrequency(v);  // out of range: ignored
        return KZ_ENGINE_OK;
    }
    if (id == 1 || id == 5) {
        return KZ_ENGINE_OK;  // accepted and ignored
    }
    return KZ_ENGINE_ERR_UNKNOWN;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateRampBlock(const KzBlockCreateArgs& args) {  // 0x2
    return KzNewBlock<KzRampBlock>(args.host, args.inputs, args.outputs, args.parameters[0],
                                   args.parameters[1]);
}
