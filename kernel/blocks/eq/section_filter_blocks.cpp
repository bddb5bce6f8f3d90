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

std::uint32_t KzBiquadBlock::SeriesLength(const KzBlock* const* blocks, std::uint32_t count) {
    constexpr std::uint32_t kMaxInStep = 4;
    const KzBlock* const first = blocks[0];
    float* const bus = first->out[0];
    if (first->in[0] == nullptr || bus == nullptr || first->host == nullptr) {
        return 1;
    }
    std::uint32_t n = 1;
    while (n < count && n < kMaxInStep) {
        const KzBlock* const next = blocks[n];
        if (next->in[0] != bus || next->out[0] != bus || next->host == nullptr) {
            break;
        }
        ++n;
    }
    return n;
}

std::uint32_t KzBiquadBlock::ProcessSeries(KzBlock* const* blocks, std::uint32_t count,
                                           std::uint32_t frames) {
    const std::uint32_t n = SeriesLength(blocks, count);
    if (n == 1) {
        static_cast<KzBiquadBlock*>(blocks[0])->KzBiquadBlock::Process(frames);
        return 1;
    }
    KzBiquadSection* sections[4];
    for (std::uint32_t k = 0; k < n; ++k) {
        sections[k] = &static_cast<KzBiquadBlock*>(blocks[k])->section_;
        // Each Design reads only its own section's settings: designing all first changes nothing.
        sections[k]->Design();
    }
    const float* in = blocks[0]->in[0];
    float* out = blocks[0]->out[0];
    if (n == 2) {
        KzBiquadSection* const two[] = {sections[0], sections[1]};
        KzBiquadSection::ProcessCascade(two, in, out, frames);
    } else if (n == 3) {
        KzBiquadSection* const three[] = {sections[0], sections[1], sections[2]};
        KzBiquadSection::ProcessCascade(three, in, out, frames);
    } else {
        KzBiquadSection* const four[] = {sections[0], sections[1], sections[2], sections[3]};
        KzBiquadSection::ProcessCascade(four, in, out, frames);
    }
    return n;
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

std::uint32_t KzRunBiquadSeries(KzBlock* const* blocks, std::uint32_t count,
                                std::uint32_t frames) {  // 0x102
    return KzBiquadBlock::ProcessSeries(blocks, count, frames);
}

KzBlock* KzCreateMultiModeFilterBlock(const KzBlockCreateArgs& args) {  // 0x239
    return KzNewBlock<KzMultiModeFilterBlock>(args.host, args.inputs, args.outputs);
}
