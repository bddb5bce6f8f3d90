#include "kernel/blocks/filters/phaser_core_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr float kMaxCorner = 20000.0f;

bool IsCorner(float v) {
    return v > 0.0f && v < kMaxCorner;
}

}  // namespace

bool KzPhaserLoopIsStable(float fb, float kdc) {
    return 2.0 * static_cast<double>(fb) <
           KzPhaserCoreBlock::kMaxLoopGain * (1.0 + static_cast<double>(kdc));
}

KzPhaserCoreBlock::KzPhaserCoreBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    kdc = PoleFor(f2);
    Reset();
}

float KzPhaserCoreBlock::PoleFor(float corner) const {
    if (host == nullptr) {
        return kdc;
    }
    return KzSmootherFrequencyCoefficient(corner, host->invRate);
}

void KzPhaserCoreBlock::Reset() {
    for (Stage& s : stages) {
        s.state = 0.0f;
    }
    dc = 0.0f;
    prev = 0.0f;
}

void KzPhaserCoreBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    if (x == nullptr || y == nullptr || in[1] == nullptr || in[2] == nullptr || in[3] == nullptr ||
        in[4] == nullptr) {
        return;
    }
    float z[4] = {stages[0].state, stages[1].state, stages[2].state, stages[3].state};
    float hp = dc;
    float last = prev;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The first stage's sum carries the anti-denormal value (passed at unit DC gain).
        float c = in[1][i];
        float w = x[i] + fb * hp - c * z[0] + KZ_ANTI_DENORMAL;
        float v = c * w + z[0];
        z[0] = w;
        for (std::uint32_t s = 1; s < 4; ++s) {
            c = in[s + 1][i];
            w = v - c * z[s];
            v = c * w + z[s];
            z[s] = w;
        }
        y[i] = v;
        // Leaky differentiator; its sum also carries the anti-denormal value, since a constant
        // input would otherwise let it decay towards zero.
        hp = kdc * hp + (v - last) + KZ_ANTI_DENORMAL;
        last = v;
    }
    for (std::uint32_t s = 0; s < 4; ++s) {
        stages[s].state = z[s];
    }
    dc = hp;
    prev = last;
}

std::uint32_t KzPhaserCoreBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(fb, 0.0f) + KzSanitizeValue(dc, 0.0f) +
                             KzSanitizeValue(prev, 0.0f) + KzSanitizeValue(kdc, 0.0f) +
                             KzSanitizeValue(f1, 1.0f) + KzSanitizeValue(f2, 1.0f);
    for (Stage& s : stages) {
        replaced += KzSanitizeValue(s.state, 0.0f) + KzSanitizeValue(s.spare, 0.0f);
    }
    return replaced;
}

std::uint32_t KzPhaserCoreBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_OK;  // ignored
    }
    switch (id) {
        case 1:
            if (!IsCorner(v)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            f1 = v;
            kdc = PoleFor(f2);
            return KZ_ENGINE_OK;
        case 2: {
            if (!IsCorner(v)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            const float pole = PoleFor(v);
            if (!KzPhaserLoopIsStable(fb, pole)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            f2 = v;
            kdc = pole;
            return KZ_ENGINE_OK;
        }
        case 3: {
            if (v < -60.0f || v > 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            const float gain = KzGainFromDbNoFloor(v);
            const float pole = PoleFor(f2);
            if (!KzPhaserLoopIsStable(gain, pole)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            fb = gain;
            kdc = pole;
            return KZ_ENGINE_OK;
        }
        default:
            return KZ_ENGINE_OK;
    }
}

std::uint32_t KzPhaserCoreBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    kdc = PoleFor(f2);
    if (!KzPhaserLoopIsStable(fb, kdc)) {
        // The new rate moved the pole: lower the gain to the largest stable one.
        fb = static_cast<float>(0.5 * kMaxLoopGain * (1.0 + static_cast<double>(kdc)) * 0.999);
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreatePhaserCoreBlock(const KzBlockCreateArgs& args) {  // 0x230
    return KzNewBlock<KzPhaserCoreBlock>(args.host, args.inputs, args.outputs);
}
