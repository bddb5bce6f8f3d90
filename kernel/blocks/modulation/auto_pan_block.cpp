#include "kernel/blocks/modulation/auto_pan_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzAutoPanBlock::KzAutoPanBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    lfo_.SetHost(host);
    lfo_.SetFrequency(1.0f);
    lfo_.sine = 0.0f;
    lfo_.cosine = 1.0f;
}

const KzParamTable* KzAutoPanBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzAutoPanBlock::SetRate>},
        {.id = 2, .kind = KzParamKind::kDecibel, .apply = &KzParamCall<&KzAutoPanBlock::SetDepth>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzAutoPanBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    lfo_.SetHost(ctx);
}

void KzAutoPanBlock::Reset() {
    lfo_.sine = 0.0f;
    lfo_.cosine = 1.0f;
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
        float p = lfo_.sine * depth_;
        if (p > 0.5f) {
            p = 0.5f;
        } else if (p < -0.5f) {
            p = -0.5f;
        }
        left[i] = (0.5f - p) * x;
        right[i] = (0.5f + p) * x;
        lfo_.Advance();
    }
}

std::uint32_t KzAutoPanBlock::Sanitize() {
    return lfo_.Sanitize() + KzSanitizeValue(depth_, 0.0f);
}

std::uint32_t KzAutoPanBlock::Update() {
    if (lfo_.frequency >= 0.0f) {
        lfo_.SetFrequency(lfo_.frequency);
    }
    return 0;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAutoPanBlock(const KzBlockCreateArgs& args) {  // 0x212
    return KzNewBlock<KzAutoPanBlock>(args.host, args.inputs, args.outputs);
}
