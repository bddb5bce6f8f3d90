#include "kernel/blocks/delay/short_delay_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/factory/block_creators.h"

KzShortDelayBlock::KzShortDelayBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (KzParamSmoother* s : {&delay, &fade}) {
        s->SetHost(host);
        s->SetFrequency(kSmoothing);
    }
    delay.SetTarget(1.0f);
    fade.SetTarget(1.0f);
    Reset();
}

void KzShortDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    delay.SetHost(ctx);
    fade.SetHost(ctx);
}

void KzShortDelayBlock::Reset() {
    lines[0].Clear();
    lines[1].Clear();
    delay.state = delay.target;
    fade.Reset();  // the input fades in again
}

std::uint32_t KzShortDelayBlock::Update() {
    // The delay target is already in samples and stays as it is.
    delay.SetFrequency(kSmoothing);
    fade.SetFrequency(kSmoothing);
    return 0;
}

std::uint32_t KzShortDelayBlock::Sanitize() {
    return lines[0].Sanitize() + lines[1].Sanitize() + delay.Sanitize() + fade.Sanitize();
}

std::uint32_t KzShortDelayBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
            delay.SetTarget(1.0f + Rate() * kRangeSeconds * v);
            return KZ_ENGINE_OK;
        case 2:
            delay.SetTarget(1.0f + Rate() * v);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

void KzShortDelayBlock::Process(std::uint32_t frames) {
    const float* in0 = in[0];
    float* out0 = out[0];
    if (in0 == nullptr || out0 == nullptr) {
        return;
    }
    const float* in1 = in[1];
    float* out1 = out[1];
    const bool second = in1 != nullptr && out1 != nullptr;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = fade.Step();
        const float d = delay.Step();  // the taps read delays below 1 (and NaN) as 1
        const float x0 = in0[i];
        const float x1 = second ? in1[i] : 0.0f;
        out0[i] = lines[0].TapLinear(g * x0, d);
        if (second) {
            out1[i] = lines[1].TapLinear(g * x1, d);
        }
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateShortDelayBlock(const KzBlockCreateArgs& args) {  // 0x106
    return KzNewBlock<KzShortDelayBlock>(args.host, args.inputs, args.outputs);
}
