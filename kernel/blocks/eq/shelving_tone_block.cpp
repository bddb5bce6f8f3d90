#include "kernel/blocks/eq/shelving_tone_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/blocks/filters/usable_cutoff.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::uint32_t kSmootherCount = 5;
// The crossover's tangent stays finite when the rate drops below twice a crossover that was
// accepted at a higher rate.
constexpr double kMaxCrossoverRatio = 0.499;

// First-order allpass coefficient (t - 1) / (t + 1), t = tan(pi F / fs), formed in double.
float AllpassCoefficient(float frequency, float rate) {
    double ratio = static_cast<double>(frequency) / static_cast<double>(rate);
    if (ratio > kMaxCrossoverRatio) {
        ratio = kMaxCrossoverRatio;
    }
    const double t = std::tan(ratio * kPi);
    return static_cast<float>((t - 1.0) / (t + 1.0));
}

}  // namespace

KzShelvingToneBlock::KzShelvingToneBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    input = in[0];
    output = out[0];
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->SetHost(host);
        Smoothers(i)->SetFrequency(kSmoothing);
    }
    gain1.SetTarget(0.001f);  // -60 dB
    gain2.SetTarget(1.0f);    // 0 dB
    gain3.SetTarget(0.001f);
    frequency1.SetTarget(200.0f);
    frequency2.SetTarget(2000.0f);
    Reset();
}

KzParamSmoother* KzShelvingToneBlock::Smoothers(std::uint32_t i) {
    KzParamSmoother* all[kSmootherCount] = {&gain1, &gain2, &gain3, &frequency1, &frequency2};
    return all[i];
}

void KzShelvingToneBlock::Reset() {
    s1 = 0.0f;
    s2 = 0.0f;
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->state = Smoothers(i)->target;
    }
}

void KzShelvingToneBlock::Process(std::uint32_t frames) {
    if (input == nullptr || output == nullptr || host == nullptr) {
        return;
    }
    lowGain = gain1.Step();
    middleGainPlusOne = gain2.Step() + 1.0f;
    highGain = gain3.Step();
    c1 = AllpassCoefficient(frequency1.Step(), host->rate);
    c2 = AllpassCoefficient(frequency2.Step(), host->rate);

    float z1 = s1;
    float z2 = s2;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = input[i];
        // Each allpass sum carries the anti-denormal value so that silence settles on a small
        // normal state instead of decaying through denormals.
        const float w1 = x - c1 * z1 + KZ_ANTI_DENORMAL;
        const float a1 = c1 * w1 + z1;
        z1 = w1;
        const float u = lowGain * (x + a1) - x;
        const float w2 = u - c2 * z2 + KZ_ANTI_DENORMAL;
        const float a2 = c2 * w2 + z2;
        z2 = w2;
        output[i] = (a2 - u) * highGain + u + middleGainPlusOne * x;
    }
    s1 = z1;
    s2 = z2;
}

std::uint32_t KzShelvingToneBlock::Sanitize() {
    std::uint32_t replaced =
        KzSanitizeValue(c1, 0.0f) + KzSanitizeValue(c2, 0.0f) + KzSanitizeValue(lowGain, 0.0f) +
        KzSanitizeValue(middleGainPlusOne, 0.0f) + KzSanitizeValue(highGain, 0.0f) +
        KzSanitizeValue(s1, 0.0f) + KzSanitizeValue(s2, 0.0f);
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        replaced += Smoothers(i)->Sanitize();
    }
    return replaced;
}

std::uint32_t KzShelvingToneBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
        case 2:
        case 3: {
            if (v < kMinDb || v > 0.0f) {
                return KZ_ENGINE_ERR_UNSUPPORTED;
            }
            KzParamSmoother& g = id == 1 ? gain1 : (id == 2 ? gain2 : gain3);
            g.SetTarget(KzGainFromDbNoFloor(v));
            return KZ_ENGINE_OK;
        }
        case 4:
        case 5:
            if (v < kMinFrequency || v > kMaxFrequency || !KzIsUsableCutoff(v, host)) {
                return KZ_ENGINE_ERR_UNSUPPORTED;
            }
            (id == 4 ? frequency1 : frequency2).SetTarget(v);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNSUPPORTED;
    }
}

std::uint32_t KzShelvingToneBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    for (std::uint32_t i = 0; i < kSmootherCount; ++i) {
        Smoothers(i)->Update();
    }
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateShelvingToneBlock(const KzBlockCreateArgs& args) {  // 0x100
    return KzNewBlock<KzShelvingToneBlock>(args.host, args.inputs, args.outputs);
}
