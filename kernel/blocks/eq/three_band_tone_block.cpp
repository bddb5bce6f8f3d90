#include "kernel/blocks/eq/three_band_tone_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr std::uint32_t kSmootherCount = 5;

}  // namespace

KzThreeBandToneBlock::KzThreeBandToneBlock(const KzEngineContext* host, float* const* inputs,
                                           float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    lowPass1.SetHost(host);
    lowPass1.SetFrequency(200.0f);
    lowPass2.SetHost(host);
    lowPass2.SetFrequency(2000.0f);
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->SetHost(host);
        Smoothers(i)->SetFrequency(kSmoothing);
    }
    gain1.SetTarget(0.001f);
    gain3.SetTarget(0.001f);
    gain2.SetTarget(KzGainFromDbNoFloor(0.0f) + gain3.target);
    frequency1.SetTarget(200.0f);
    frequency2.SetTarget(2000.0f);
}

KzParamSmoother* KzThreeBandToneBlock::Smoothers(std::uint32_t i) {
    KzParamSmoother* all[kSmootherCount] = {&gain1, &gain2, &gain3, &frequency1, &frequency2};
    return all[i];
}

void KzThreeBandToneBlock::Reset() {
    lowPass1.Reset();
    lowPass2.Reset();
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->state = Smoothers(i)->target;
    }
}

void KzThreeBandToneBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr || host == nullptr) {
        return;
    }
    g1 = gain1.Step();
    g2 = gain2.Step();
    g3 = gain3.Step();
    lowPass1.SetFrequency(frequency1.Step());
    lowPass2.SetFrequency(frequency2.Step());

    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        // The low-passes follow the input plus the anti-denormal value, so in silence they settle
        // on it instead of decaying into denormals.
        const float u = x + KZ_ANTI_DENORMAL;
        const float lp1 = lowPass1.Step(u);
        const float lp2 = lowPass2.Step(u);
        dst[i] = g1 * lp1 + g2 * x - g3 * lp2;
    }
}

std::uint32_t KzThreeBandToneBlock::Sanitize() {
    std::uint32_t replaced = lowPass1.Sanitize() + lowPass2.Sanitize();
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        replaced += Smoothers(i)->Sanitize();
    }
    return replaced;
}

std::uint32_t KzThreeBandToneBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_UNKNOWN;
    }
    switch (id) {
        case 1:
        case 2:
        case 3:
            if (v < kMinDb || v > 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            if (id == 1) {
                db1 = v;
                gain1.SetTarget(KzGainFromDbNoFloor(v));
            } else if (id == 2) {
                db2 = v;
                gain2.SetTarget(KzGainFromDbNoFloor(v) + gain3.target);
            } else {
                db3 = v;
                gain3.SetTarget(KzGainFromDbNoFloor(v));
                gain2.SetTarget(KzGainFromDbNoFloor(db2) + gain3.target);
            }
            return KZ_ENGINE_OK;
        case 4:
        case 5:
            if (v < kMinFrequency || v > kMaxFrequency) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            (id == 4 ? frequency1 : frequency2).SetTarget(v);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_BAD_VALUE;
    }
}

std::uint32_t KzThreeBandToneBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    lowPass1.Update();
    lowPass2.Update();
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->Update();
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateThreeBandToneBlock(const KzBlockCreateArgs& args) {  // 0x101
    return KzNewBlock<KzThreeBandToneBlock>(args.host, args.inputs, args.outputs);
}
