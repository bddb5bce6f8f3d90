#include "kernel/blocks/envelope/envelope_control_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzEnvelopeControlBlock ----

KzEnvelopeControlBlock::KzEnvelopeControlBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    detector.SetHost(host);
    detector.Update();
    Reset();
}

void KzEnvelopeControlBlock::Reset() {
    detector.Reset();
}

void KzEnvelopeControlBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float env = detector.Step(x[i] + KZ_ANTI_DENORMAL);
        y[i] = env < 1.0f ? env : 1.0f;
    }
}

std::uint32_t KzEnvelopeControlBlock::Sanitize() {
    return detector.Sanitize();
}

std::uint32_t KzEnvelopeControlBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    return detector.SetParam(id, v);
}

std::uint32_t KzEnvelopeControlBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    detector.Update();
    return KZ_ENGINE_OK;
}

// ---- KzEnvelopeGainBlock ----

KzEnvelopeGainBlock::KzEnvelopeGainBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    detector.SetHost(host);
    section.SetHost(host);
    Update();
    Reset();
}

void KzEnvelopeGainBlock::Reset() {
    detector.Reset();
    section.Reset();
}

void KzEnvelopeGainBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr || host == nullptr) {
        return;
    }
    section.Design();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float xi = x[i];
        const float u = xi + KZ_ANTI_DENORMAL;
        const float env = detector.Step(u);
        const float filtered = section.ProcessSample(u);
        y[i] = xi + filtered * (env < maximumGain ? env : maximumGain);
    }
}

std::uint32_t KzEnvelopeGainBlock::Sanitize() {
    return detector.Sanitize() + KzSanitizeValue(maximumGain, 1.0f) + section.Sanitize();
}

std::uint32_t KzEnvelopeGainBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const std::uint32_t sectionNumber = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    switch (sectionNumber) {
        case 0:
            return KZ_ENGINE_ERR_UNSUPPORTED;
        case 1: {
            float v = 0.0f;
            if (!ReadFloatParam(value, v)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            if (index == 6) {
                maximumGain = KzGainFromDbNoFloor(v);
                return KZ_ENGINE_OK;
            }
            return detector.SetParam(index, v);
        }
        case 2:
            return section.SetParam(index, value);
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEnvelopeGainBlock::Update() {
    detector.Update();
    if (host == nullptr) {
        return 1;
    }
    section.Update();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateEnvelopeControlBlock(const KzBlockCreateArgs& args) {  // 0x110
    return KzNewBlock<KzEnvelopeControlBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateEnvelopeGainBlock(const KzBlockCreateArgs& args) {  // 0x10020
    return KzNewBlock<KzEnvelopeGainBlock>(args.host, args.inputs, args.outputs);
}
