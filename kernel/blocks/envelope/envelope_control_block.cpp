#include "kernel/blocks/envelope/envelope_control_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzEnvelopeControlBlock ----

KzEnvelopeControlBlock::KzEnvelopeControlBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    detector_.SetHost(host);
    detector_.Update();
    Reset();
}

void KzEnvelopeControlBlock::Reset() {
    detector_.Reset();
}

void KzEnvelopeControlBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr) {
        return;
    }
    detector_.Run(x, frames, [y](std::uint32_t i, auto env) {
        if constexpr (sizeof(env) == sizeof(float)) {
            y[i] = env < 1.0f ? env : 1.0f;
        } else {
            KzStore(y + i, KzLaneMin(env, KzSplat<KzFloat4>(1.0f)));
        }
    });
}

std::uint32_t KzEnvelopeControlBlock::Sanitize() {
    return detector_.Sanitize();
}

const KzParamTable* KzEnvelopeControlBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzEnvelopeControlBlock::detector_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzEnvelopeControlBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    detector_.Update();
    return KZ_ENGINE_OK;
}

// ---- KzEnvelopeGainBlock ----

KzEnvelopeGainBlock::KzEnvelopeGainBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    detector_.SetHost(host);
    section_.SetHost(host);
    Update();
    Reset();
}

void KzEnvelopeGainBlock::Reset() {
    detector_.Reset();
    section_.Reset();
}

void KzEnvelopeGainBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr || host == nullptr) {
        return;
    }
    section_.Design();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float xi = x[i];
        const float u = xi + KZ_ANTI_DENORMAL;
        const float env = detector_.Step(u);
        const float filtered = section_.ProcessSample(u);
        y[i] = xi + filtered * (env < maximumGain_ ? env : maximumGain_);
    }
}

std::uint32_t KzEnvelopeGainBlock::Sanitize() {
    return detector_.Sanitize() + KzSanitizeValue(maximumGain_, 1.0f) + section_.Sanitize();
}

const KzParamTable* KzEnvelopeGainBlock::Params() const {
    // Section 1: the detector's indexes 1 to 5 and the maximum gain in dB (6).
    static constexpr KzParamRow kDetectorRows[] = {
        {.id = 1,
         .count = 5,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzEnvelopeGainBlock::detector_>},
        {.id = 6,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzEnvelopeGainBlock::maximumGain_>},
    };
    static constexpr KzParamTable kDetectorTable = KzParamTableFrom(kDetectorRows);
    // Section 0 answers 1, section 2 is the biquad section, other sections answer 3.
    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>),
        KzParamSectionRow(1, &KzParamSubTable<&kDetectorTable>),
        KzParamSectionRow(2, &KzParamForward<&KzEnvelopeGainBlock::section_>),
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, {.valueFirst = false});
    return &kTable;
}

std::uint32_t KzEnvelopeGainBlock::Update() {
    detector_.Update();
    if (host == nullptr) {
        return 1;
    }
    section_.Update();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateEnvelopeControlBlock(const KzBlockCreateArgs& args) {  // 0x110
    return KzNewBlock<KzEnvelopeControlBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateEnvelopeGainBlock(const KzBlockCreateArgs& args) {  // 0x10020
    return KzNewBlock<KzEnvelopeGainBlock>(args.host, args.inputs, args.outputs);
}
