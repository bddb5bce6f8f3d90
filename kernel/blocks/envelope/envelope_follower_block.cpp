#include "kernel/blocks/envelope/envelope_follower_block.h"

#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;

}  // namespace

KzEnvelopeFollowerBlock::KzEnvelopeFollowerBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    average.SetHost(host);
    average.SetFrequency(kAverageCorner);
    RecomputeDecay();
}

void KzEnvelopeFollowerBlock::RecomputeDecay() {
    if (host == nullptr) {
        return;
    }
    // expf(-2 pi / (t fs)) with the quotient in double; t = 0 gives -inf and a factor of 0.
    const double arg =
        kMinusTwoPi / (static_cast<double>(decayTime) * static_cast<double>(host->rate));
    decayFactor = std::exp(static_cast<float>(arg));
}

void KzEnvelopeFollowerBlock::RecomputeSensitivity() {
    if (host == nullptr) {
        return;
    }
    sensitivityFactor = static_cast<float>(static_cast<double>(sensitivity) * kSensitivityRate /
                                           static_cast<double>(host->rate));
}

void KzEnvelopeFollowerBlock::Reset() {
    average.Reset();
    envelope = KZ_ANTI_DENORMAL;
}

void KzEnvelopeFollowerBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* control = in[1];
    float* y = out[0];
    if (x == nullptr || control == nullptr || y == nullptr) {
        return;
    }
    const float c = average.coefficient;
    float avg = average.state;
    float env = envelope;
    for (std::uint32_t i = 0; i < frames; ++i) {
        y[i] = control[i] + env;
        env = env * decayFactor + KZ_ANTI_DENORMAL;
        const float m = std::fabs(x[i]);
        if (m > kTransientRatio * avg) {
            const float jump = m * sensitivityFactor + KZ_ANTI_DENORMAL;
            env = jump > env ? jump : env;
        }
        avg = c * avg + (1.0f - c) * (m + KZ_ANTI_DENORMAL);
    }
    average.state = avg;
    envelope = env;
}

std::uint32_t KzEnvelopeFollowerBlock::Sanitize() {
    return KzSanitizeValue(sensitivityFactor, 0.0f) + KzSanitizeValue(decayFactor, 0.0f) +
           KzSanitizeValue(envelope, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(decayTime, kDefaultDecayTime) + average.Sanitize();
}

std::uint32_t KzEnvelopeFollowerBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
            sensitivity = v;
            RecomputeSensitivity();
            return KZ_ENGINE_OK;
        case 2:
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;  // the decay factor would exceed 1
            }
            decayTime = v;
            RecomputeDecay();
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

std::uint32_t KzEnvelopeFollowerBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    average.Update();
    RecomputeDecay();
    RecomputeSensitivity();
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateEnvelopeFollowerBlock(const KzBlockCreateArgs& args) {  // 0x235
    return KzNewBlock<KzEnvelopeFollowerBlock>(args.host, args.inputs, args.outputs);
}
