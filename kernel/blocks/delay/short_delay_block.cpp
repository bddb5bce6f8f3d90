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
    if (in1 != nullptr && out1 != nullptr) {
        Run<true>(in0, in1, out0, out1, frames);
    } else {
        Run<false>(in0, nullptr, out0, nullptr, frames);
    }
}

template <bool kSecond>
void KzShortDelayBlock::Run(const float* in0, const float* in1, float* out0, float* out1,
                            std::uint32_t frames) {
    // Smoothers and line positions in locals, stored once: as members they would go through
    // memory every frame, since the buses could alias them as far as the compiler knows.
    KzSmootherGlide fade(fade_);
    KzSmootherGlide delay(delay_);
    KzDelayLineCursor line0(lines_[0]);
    KzDelayLineCursor line1(lines_[1]);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = fade.Step();
        const float d = delay.Step();  // the reads take delays below 1 (and NaN) as 1
        const float x0 = in0[i];
        const float x1 = kSecond ? in1[i] : 0.0f;
        out0[i] = line0.Read(d);
        line0.Write(g * x0);
        if constexpr (kSecond) {
            out1[i] = line1.Read(d);
            line1.Write(g * x1);
        }
    }
    fade_.state = fade.state;
    delay_.state = delay.state;
    line0.Store();
    if constexpr (kSecond) {
        line1.Store();
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateShortDelayBlock(const KzBlockCreateArgs& args) {  // 0x106
    return KzNewBlock<KzShortDelayBlock>(args.host, args.inputs, args.outputs);
}
