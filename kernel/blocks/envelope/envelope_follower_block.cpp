#include "kernel/blocks/envelope/envelope_follower_block.h"

#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;

}  // namespace

KzEnvelopeFollowerBlock::KzEnvelopeFollowerBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    average_.SetHost(host);
    average_.SetFrequency(kAverageCorner);
    RecomputeDecay();
}

void KzEnvelopeFollowerBlock::RecomputeDecay() {
    if (host == nullptr) {
        return;
    }
    // expf(-2 pi / (t fs)) with the quotient in double; t = 0 gives -inf and a factor of 0.
    const double arg =
        kMinusTwoPi / (static_cast<double>(decayTime_) * static_cast<double>(host->rate));
    decayFactor_ = std::exp(static_cast<float>(arg));
}

void KzEnvelopeFollowerBlock::RecomputeSensitivity() {
    if (host == nullptr) {
        return;
    }
    sensitivityFactor_ = static_cast<float>(static_cast<double>(sensitivity_) * kSensitivityRate /
                                            static_cast<double>(host->rate));
}

void KzEnvelopeFollowerBlock::Reset() {
    average_.Reset();
    envelope_ = KZ_ANTI_DENORMAL;
}

void KzEnvelopeFollowerBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* control = in[1];
    float* y = out[0];
    if (x == nullptr || control == nullptr || y == nullptr) {
        return;
    }
    const float c = average_.coefficient;
    float avg = average_.state;
    float env = envelope_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        y[i] = control[i] + env;
        env = env * decayFactor_ + KZ_ANTI_DENORMAL;
        const float m = std::fabs(x[i]);
        if (m > kTransientRatio * avg) {
            const float jump = m * sensitivityFactor_ + KZ_ANTI_DENORMAL;
            env = jump > env ? jump : env;
        }
        avg = KzOnePoleBlend(avg, m + KZ_ANTI_DENORMAL, c);
    }
    average_.state = avg;
    envelope_ = env;
}

std::uint32_t KzEnvelopeFollowerBlock::Sanitize() {
    return KzSanitizeValue(sensitivityFactor_, 0.0f) + KzSanitizeValue(decayFactor_, 0.0f) +
           KzSanitizeValue(envelope_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(decayTime_, kDefaultDecayTime) + average_.Sanitize();
}

const KzParamTable* KzEnvelopeFollowerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzEnvelopeFollowerBlock::SetSensitivity>},
        // A negative decay time would put the decay factor above 1.
        {.id = 2,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzEnvelopeFollowerBlock::SetDecayTime>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzEnvelopeFollowerBlock::SetSensitivity(float v) {
    sensitivity_ = v;
    RecomputeSensitivity();
}

void KzEnvelopeFollowerBlock::SetDecayTime(float seconds) {
    decayTime_ = seconds;
    RecomputeDecay();
}

std::uint32_t KzEnvelopeFollowerBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    average_.Update();
    RecomputeDecay();
    RecomputeSensitivity();
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateEnvelopeFollowerBlock(const KzBlockCreateArgs& args) {  // 0x235
    return KzNewBlock<KzEnvelopeFollowerBlock>(args.host, args.inputs, args.outputs);
}
