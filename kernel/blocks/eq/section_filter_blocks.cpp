#include "kernel/blocks/eq/section_filter_blocks.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzBiquadBlock ----

KzBiquadBlock::KzBiquadBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    section_.SetHost(host);
    Reset();
}

void KzBiquadBlock::Reset() {
    section_.Reset();
}

void KzBiquadBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    section_.Design();
    section_.ProcessBlock(in[0], out[0], frames);
}

std::uint32_t KzBiquadBlock::Sanitize() {
    return section_.Sanitize();
}

const KzParamTable* KzBiquadBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzBiquadBlock::section_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzBiquadBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    section_.Update();
    return KZ_ENGINE_OK;
}

// ---- KzMultiModeFilterBlock ----

KzMultiModeFilterBlock::KzMultiModeFilterBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    section_.SetHost(host);
    Reset();
}

void KzMultiModeFilterBlock::Reset() {
    section_.Reset();
}

void KzMultiModeFilterBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    section_.Design();
    section_.ProcessBlock(in[0], out[0], frames);
}

std::uint32_t KzMultiModeFilterBlock::Sanitize() {
    return section_.Sanitize();
}

const KzParamTable* KzMultiModeFilterBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzMultiModeFilterBlock::section_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzMultiModeFilterBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    section_.Update();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateBiquadBlock(const KzBlockCreateArgs& args) {  // 0x102
    return KzNewBlock<KzBiquadBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateMultiModeFilterBlock(const KzBlockCreateArgs& args) {  // 0x239
    return KzNewBlock<KzMultiModeFilterBlock>(args.host, args.inputs, args.outputs);
}
