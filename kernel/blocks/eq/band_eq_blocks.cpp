#include "kernel/blocks/eq/band_eq_blocks.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Runs the cascade over n frames: the first section reads the input, every later one works in
// place on the output. Each section sees the same sample sequence as in a per-frame nesting.
void RunCascade(KzBiquadSection* sections, const float* src, float* dst, std::uint32_t n) {
    sections[0].ProcessBlock(src, dst, n);
    for (std::uint32_t b = 1; b < KZ_EQ_BANDS; ++b) {
        sections[b].ProcessBlock(dst, dst, n);
    }
}

// Splits a sectioned id; answers false with the result for band 0 or a band above 5.
bool SelectBand(KzParamId id, std::uint32_t& band, std::uint32_t& index, std::uint32_t& result) {
    band = KzParamSection(id);
    index = KzParamIndex(id);
    if (band == 0) {
        result = KZ_ENGINE_OK;
        return false;
    }
    if (band > KZ_EQ_BANDS) {
        result = KZ_ENGINE_ERR_UNSUPPORTED;
        return false;
    }
    return true;
}

}  // namespace

// ---- KzFiveBandEqBlock ----

KzFiveBandEqBlock::KzFiveBandEqBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (KzBiquadSection& s : bands) {
        s.SetHost(host);
    }
}

void KzFiveBandEqBlock::Reset() {
    for (KzBiquadSection& s : bands) {
        s.Reset();
    }
}

void KzFiveBandEqBlock::Process(std::uint32_t frames) {
    if (in[0] == nullptr || out[0] == nullptr || host == nullptr) {
        return;
    }
    for (KzBiquadSection& s : bands) {
        s.Design();
    }
    RunCascade(bands, in[0], out[0], frames);
}

std::uint32_t KzFiveBandEqBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (KzBiquadSection& s : bands) {
        replaced += s.Sanitize();
    }
    return replaced;
}

std::uint32_t KzFiveBandEqBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    std::uint32_t band = 0;
    std::uint32_t index = 0;
    std::uint32_t result = KZ_ENGINE_OK;
    if (!SelectBand(id, band, index, result)) {
        return result;
    }
    return bands[band - 1].SetParam(index, value);
}

std::uint32_t KzFiveBandEqBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    for (KzBiquadSection& s : bands) {
        s.Update();
    }
    return KZ_ENGINE_OK;
}

// ---- KzTripleEqBlock ----

KzTripleEqBlock::KzTripleEqBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (auto& channel : bands) {
        for (KzBiquadSection& s : channel) {
            s.SetHost(host);
        }
    }
}

void KzTripleEqBlock::Reset() {
    for (auto& channel : bands) {
        for (KzBiquadSection& s : channel) {
            s.Reset();
        }
    }
}

void KzTripleEqBlock::Process(std::uint32_t frames) {
    if (host == nullptr) {
        return;
    }
    for (auto& channel : bands) {
        for (KzBiquadSection& s : channel) {
            s.Design();
        }
    }
    for (std::uint32_t k = 0; k < KZ_TRIPLE_EQ_CHANNELS; ++k) {
        if (in[k] != nullptr && out[k] != nullptr) {
            RunCascade(bands[k], in[k], out[k], frames);
        }
    }
}

std::uint32_t KzTripleEqBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (auto& channel : bands) {
        for (KzBiquadSection& s : channel) {
            replaced += s.Sanitize();
        }
    }
    return replaced;
}

std::uint32_t KzTripleEqBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    std::uint32_t band = 0;
    std::uint32_t index = 0;
    std::uint32_t result = KZ_ENGINE_OK;
    if (!SelectBand(id, band, index, result)) {
        return result;
    }
    for (auto& channel : bands) {
        result = channel[band - 1].SetParam(index, value);  // the third channel's answer counts
    }
    return result;
}

std::uint32_t KzTripleEqBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    for (auto& channel : bands) {
        for (KzBiquadSection& s : channel) {
            s.Update();
        }
    }
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateFiveBandEqBlock(const KzBlockCreateArgs& args) {  // 0x22c
    return KzNewBlock<KzFiveBandEqBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTripleEqBlock(const KzBlockCreateArgs& args) {  // 0x10023
    return KzNewBlock<KzTripleEqBlock>(args.host, args.inputs, args.outputs);
}
