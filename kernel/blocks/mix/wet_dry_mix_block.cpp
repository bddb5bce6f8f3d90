#include "kernel/blocks/mix/wet_dry_mix_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/blocks/gain/gain_laws.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzWetDryMixBlock ----

KzWetDryMixBlock::KzWetDryMixBlock(const KzEngineContext* host, float* const* inputs,
                                   float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    KzInit3msSmoother(gainA, host, 0.5f);
    KzInit3msSmoother(gainB, host, 0.5f);
}

void KzWetDryMixBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    gainA.SetHost(ctx);
    gainB.SetHost(ctx);
}

void KzWetDryMixBlock::Reset() {
    gainA.Reset();
    gainB.Reset();
}

void KzWetDryMixBlock::Mix(std::uint32_t count) {
    const float* a = in[0];
    const float* b = in[1];
    float* dst = out[0];
    if (a == nullptr || b == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const float ga = gainA.Step();
        const float gb = gainB.Step();
        dst[i] = (a[i] + KZ_ANTI_DENORMAL) * ga + (b[i] + KZ_ANTI_DENORMAL) * gb;
    }
}

void KzWetDryMixBlock::Process(std::uint32_t frames) {
    Mix(frames);
}

std::uint32_t KzWetDryMixBlock::Sanitize() {
    return gainA.Sanitize() + gainB.Sanitize();
}

std::uint32_t KzWetDryMixBlock::Update() {
    KzApply3msSetting(gainA);
    KzApply3msSetting(gainB);
    return 0;
}

std::uint32_t KzWetDryMixBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == 3) {  // swap flag: an integer switch, not subject to the finite-float rule
        std::uint32_t raw = 0;
        if (!ReadIntegerParam(value, raw)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        const std::uint8_t next = raw == 1 ? 1 : 0;
        if (next != swap) {
            const float a = gainA.target;
            gainA.SetTarget(gainB.target);
            gainB.SetTarget(a);
            swap = next;
        }
        return KZ_ENGINE_OK;
    }
    float db = 0.0f;
    if (!ReadFloatParam(value, db)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
        case 64:
            (swap != 0 ? gainB : gainA).SetTarget(KzGainFromDbNoFloor(db));
            return KZ_ENGINE_OK;
        case 2:
        case 65:
            (swap != 0 ? gainA : gainB).SetTarget(KzGainFromDbNoFloor(db));
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

// ---- KzHalfRateWetDryMixBlock ----

void KzHalfRateWetDryMixBlock::Reset() {
    KzWetDryMixBlock::Reset();
    carry = 0;
}

void KzHalfRateWetDryMixBlock::Process(std::uint32_t frames) {
    carry = carry + (frames & 1u);
    std::uint32_t count = frames >> 1;
    if (carry >= 2) {
        carry = 0;
        count = count + 1;
    }
    Mix(count);
}

// ---- KzFourWayMixBlock ----

KzFourWayMixBlock::KzFourWayMixBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    const float minus12Db = std::pow(10.0f, -0.6f);
    for (KzParamSmoother& g : gains) {
        KzInit3msSmoother(g, host, minus12Db);
    }
}

void KzFourWayMixBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    for (KzParamSmoother& g : gains) {
        g.SetHost(ctx);
    }
}

void KzFourWayMixBlock::Reset() {
    for (KzParamSmoother& g : gains) {
        g.Reset();
    }
}

void KzFourWayMixBlock::Process(std::uint32_t frames) {
    for (std::uint32_t k = 0; k < kInputs; ++k) {
        if (in[k] == nullptr) {
            return;
        }
    }
    float* dst = out[0];
    if (dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g0 = gains[0].Step();
        const float g1 = gains[1].Step();
        const float g2 = gains[2].Step();
        const float g3 = gains[3].Step();
        dst[i] = (in[0][i] + KZ_ANTI_DENORMAL) * g0 + (in[1][i] + KZ_ANTI_DENORMAL) * g1 +
                 (in[2][i] + KZ_ANTI_DENORMAL) * g2 + (in[3][i] + KZ_ANTI_DENORMAL) * g3;
    }
}

std::uint32_t KzFourWayMixBlock::Sanitize() {
    std::uint32_t count = 0;
    for (KzParamSmoother& g : gains) {
        count += g.Sanitize();
    }
    return count;
}

std::uint32_t KzFourWayMixBlock::Update() {
    for (KzParamSmoother& g : gains) {
        KzApply3msSetting(g);
    }
    return 0;
}

std::uint32_t KzFourWayMixBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float db = 0.0f;
    if (!ReadFloatParam(value, db)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t k = id & 0xFu;
    if (k >= kInputs) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    gains[k].SetTarget(KzGainFromDbNoFloor(db));
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateWetDryMixBlock(const KzBlockCreateArgs& args) {  // 0x84
    return KzNewBlock<KzWetDryMixBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateHalfRateWetDryMixBlock(const KzBlockCreateArgs& args) {  // 0x10021
    return KzNewBlock<KzHalfRateWetDryMixBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateFourWayMixBlock(const KzBlockCreateArgs& args) {  // 0x236
    return KzNewBlock<KzFourWayMixBlock>(args.host, args.inputs, args.outputs);
}
