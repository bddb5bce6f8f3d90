#include "kernel/blocks/eq/section_filter_blocks.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzBiquadBlock ----

KzBiquadBlock::KzBiquadBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    section.SetHost(host);
    Reset();
}

void KzBiquadBlock::Reset() {
    section.Reset();
}

void KzBiquadBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    section.Design();
    section.ProcessBlock(in[0], out[0], frames);
}

std::uint32_t KzBiquadBlock::Sanitize() {
    return section.Sanitize();
}

std::uint32_t KzBiquadBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    return section.SetParam(id, value);
}

std::uint32_t KzBiquadBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    section.Update();
    return KZ_ENGINE_OK;
}

// ---- KzMultiModeFilterBlock ----

KzMultiModeFilterBlock::KzMultiModeFilterBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    section.SetHost(host);
    Reset();
}

void KzMultiModeFilterBlock::Reset() {
    section.Reset();
}

void KzMultiModeFilterBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    section.Design();
    section.ProcessBlock(in[0], out[0], frames);
}

std::uint32_t KzMultiModeFilterBlock::Sanitize() {
    return section.Sanitize();
}

std::uint32_t KzMultiModeFilterBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    return section.SetParam(id, value);
}

std::uint32_t KzMultiModeFilterBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    section.Update();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateBiquadBlock(const KzBlockCreateArgs& args) {  // 0x102
    return KzNewBlock<KzBiquadBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateMultiModeFilterBlock(const KzBlockCreateArgs& args) {  // 0x239
    return KzNewBlock<KzMultiModeFilterBlock>(args.host, args.inputs, args.outputs);
}
