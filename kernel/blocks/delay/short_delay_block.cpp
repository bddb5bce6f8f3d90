#include "kernel/blocks/delay/short_delay_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

KzShortDelayBlock::KzShortDelayBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzParamSmoother* s : {&delay_, &fade_}) {
        s->SetHost(host);
        s->SetFrequency(kSmoothing);
    }
    delay_.SetTarget(1.0f);
    fade_.SetTarget(1.0f);
    Reset();
}

void KzShortDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    delay_.SetHost(ctx);
    fade_.SetHost(ctx);
}

void KzShortDelayBlock::Reset() {
    lines_[0].Clear();
    lines_[1].Clear();
    delay_.state = delay_.target;
    fade_.Reset();  // the input fades in again
}

std::uint32_t KzShortDelayBlock::Update() {
    // The delay target is already in samples and stays as it is.
    delay_.SetFrequency(kSmoothing);
    fade_.SetFrequency(kSmoothing);
    return 0;
}

std::uint32_t KzShortDelayBlock::Sanitize() {
    return lines_[0].Sanitize() + lines_[1].Sanitize() + delay_.Sanitize() + fade_.Sanitize();
}

const KzParamTable* KzShortDelayBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzShortDelayBlock::SetDelayFraction>},
        {.id = 2, .apply = &KzParamCall<&KzShortDelayBlock::SetDelaySeconds>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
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
        const float g = fade_.Step();
        const float d = delay_.Step();  // the taps read delays below 1 (and NaN) as 1
        const float x0 = in0[i];
        const float x1 = second ? in1[i] : 0.0f;
        out0[i] = lines_[0].TapLinear(g * x0, d);
        if (second) {
            out1[i] = lines_[1].TapLinear(g * x1, d);
        }
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateShortDelayBlock(const KzBlockCreateArgs& args) {  // 0x106
    return KzNewBlock<KzShortDelayBlock>(args.host, args.inputs, args.outputs);
}
