#include "kernel/blocks/gain/gain_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/blocks/gain/gain_laws.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr KzParamId kIdGainDb = 1;
constexpr KzParamId kIdPolarity = 2;
constexpr KzParamId kIdLevel = 3;
constexpr KzParamId kIdMinimum = 4;

}  // namespace

// ---- KzGainBlock ----

KzGainBlock::KzGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    KzInit3msSmoother(gain, host, 1.0f);
}

void KzGainBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    gain.SetHost(ctx);
}

void KzGainBlock::Reset() {
    gain.Reset();
}

void KzGainBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;  // a block built without its buses writes nothing
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        dst[i] = src[i] * gain.Step();
    }
}

std::uint32_t KzGainBlock::Sanitize() {
    return gain.Sanitize() + KzSanitizeValue(gainDb, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(minimum, KZ_ANTI_DENORMAL) + KzSanitizeValue(level, KZ_ANTI_DENORMAL);
}

std::uint32_t KzGainBlock::Update() {
    KzApply3msSetting(gain);
    return 0;
}

void KzGainBlock::SetSignedTarget(float magnitude) {
    gain.SetTarget(polarity != 0 ? -magnitude : magnitude);
}

void KzGainBlock::ApplyPolarityToTarget() {
    const bool negative = gain.target < 0.0f;
    if ((polarity != 0) != negative) {
        gain.SetTarget(-gain.target);
    }
}

std::uint32_t KzGainBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == kIdPolarity) {  // an integer switch: not subject to the finite-float rule
        std::uint32_t raw = 0;
        if (!ReadIntegerParam(value, raw)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        polarity = raw == 1 ? 1 : 0;
        ApplyPolarityToTarget();
        return KZ_ENGINE_OK;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case kIdGainDb:
            gainDb = v;
            SetSignedTarget(KzGainFromDb(v));
            return KZ_ENGINE_OK;
        case kIdLevel:
            if (KzIsUnitRange(v)) {
                level = v;
                SetSignedTarget(KzGainFromLevel(level, minimum));
            }
            return KZ_ENGINE_OK;
        case kIdMinimum:
            if (KzIsUnitRange(v)) {
                minimum = KzStoredMinimum(v);
                SetSignedTarget(KzGainFromLevel(level, minimum));
            }
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

// ---- KzLevelBlock ----

std::uint32_t KzLevelBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id != kIdPolarity) {  // this table's only parameter is a gain in dB under id 2
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    float db = 0.0f;
    if (!ReadFloatParam(value, db) || !(db > -60.0f && db < 40.0f)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    gainDb = db;
    gain.SetTarget(KzGainFromDb(db));
    return KZ_ENGINE_OK;
}

// ---- KzLinearGainBlock ----

std::uint32_t KzLinearGainBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == 1) {
        float factor = 0.0f;
        if (!ReadFloatParam(value, factor)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        gain.SetTarget(polarity != 0 ? -factor - KZ_ANTI_DENORMAL : factor + KZ_ANTI_DENORMAL);
        return KZ_ENGINE_OK;
    }
    if (id == kIdPolarity) {
        std::uint32_t raw = 0;
        if (!ReadIntegerParam(value, raw)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        polarity = raw != 0 ? 1 : 0;
        ApplyPolarityToTarget();
        return KZ_ENGINE_OK;
    }
    return KZ_ENGINE_OK;  // every other id is accepted and ignored
}

// ---- KzTripleGainBlock ----

KzTripleGainBlock::KzTripleGainBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    KzInit3msSmoother(gain, host, 1.0f);
}

void KzTripleGainBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    gain.SetHost(ctx);
}

void KzTripleGainBlock::Reset() {
    gain.Reset();
}

void KzTripleGainBlock::Process(std::uint32_t frames) {
    const float* a = in[0];
    const float* b = in[1];
    const float* c = in[2];
    float* x = out[0];
    float* y = out[1];
    float* z = out[2];
    if (a == nullptr || b == nullptr || c == nullptr || x == nullptr || y == nullptr ||
        z == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = gain.Step();  // once per frame for all three channels
        const float va = a[i];
        const float vb = b[i];
        const float vc = c[i];
        x[i] = va * g;
        y[i] = vb * g;
        z[i] = vc * g;
    }
}

std::uint32_t KzTripleGainBlock::Sanitize() {
    return gain.Sanitize() + KzSanitizeValue(minimum, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(level, KZ_ANTI_DENORMAL);
}

std::uint32_t KzTripleGainBlock::Update() {
    KzApply3msSetting(gain);
    return 0;
}

std::uint32_t KzTripleGainBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == kIdPolarity) {  // no polarity here; the id is unknown whatever its value
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case kIdLevel:
            if (KzIsUnitRange(v)) {
                level = v;
                gain.SetTarget(KzGainFromLevel(level, minimum));
            }
            return KZ_ENGINE_OK;
        case kIdMinimum:
            if (KzIsUnitRange(v)) {
                minimum = KzStoredMinimum(v);
                gain.SetTarget(KzGainFromLevel(level, minimum));
            }
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

// ---- Creators (block type table) ----

KzBlock* KzCreateGainBlock(const KzBlockCreateArgs& args) {  // 0x80
    return KzNewBlock<KzGainBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateLevelBlock(const KzBlockCreateArgs& args) {  // 0x207
    return KzNewBlock<KzLevelBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateLinearGainBlock(const KzBlockCreateArgs& args) {  // 0x225
    return KzNewBlock<KzLinearGainBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTripleGainBlock(const KzBlockCreateArgs& args) {  // 0x40b
    return KzNewBlock<KzTripleGainBlock>(args.host, args.inputs, args.outputs);
}
