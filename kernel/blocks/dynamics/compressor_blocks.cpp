#include "kernel/blocks/dynamics/compressor_blocks.h"

#include <algorithm>
#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;
// The threshold parameter names a point 1.5 dB below the threshold the computer uses.
constexpr float kThresholdOffsetDb = 1.5f;

// Smoothers of a gain: the target carries the 1e-15 floor so a gain of 0 (a very low dB value)
// glides to a normal value instead of decaying through denormals.
void SetGainTarget(KzParamSmoother& smoother, float gain) {
    smoother.SetTarget(gain + KZ_ANTI_DENORMAL);
}

}  // namespace

// ---- Shared gain computer ----

KzCompressorBlock::KzCompressorBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs, bool sectioned)
    : sectioned_(sectioned) {
    KzAttachBlock(*this, host, inputs, outputs);
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            s.SetHost(host);
        }
    }
    envelope.SetHost(host);
    KzInit3msSmoother(makeup, host, 1.0f);
    makeup.state = 1.0f;
    KzInit3msSmoother(input, host, 1.0f);
    input.state = 1.0f;
    // The coefficients are computed now, so the block is usable before its first Update.
    attackCoefficient = TimeCoefficient(attackTime, Rate());
    releaseCoefficient = TimeCoefficient(releaseTime, Rate());
}

void KzCompressorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            s.SetHost(ctx);
        }
    }
    envelope.SetHost(ctx);
    makeup.SetHost(ctx);
    input.SetHost(ctx);
}

float KzCompressorBlock::TimeCoefficient(float seconds, float rate) {
    const double q = kMinusTwoPi / (static_cast<double>(seconds) * static_cast<double>(rate));
    return std::exp(static_cast<float>(q));
}

void KzCompressorBlock::Reset() {
    envelope.Reset();
    makeup.state = makeup.target;
    input.state = input.target;
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            s.Reset();
        }
    }
}

std::uint32_t KzCompressorBlock::Update() {
    if (sectioned_ && host != nullptr) {
        for (KzBiquadSection& s : sections_) {
            s.Update();
        }
    }
    attackCoefficient = TimeCoefficient(attackTime, Rate());
    releaseCoefficient = TimeCoefficient(releaseTime, Rate());
    makeup.Update();
    input.Update();
    return 0;
}

std::uint32_t KzCompressorBlock::Sanitize() {
    std::uint32_t count = KzSanitizeValue(slope, 0.0f) + KzSanitizeValue(threshold, 0.0f) +
                          KzSanitizeValue(logThreshold, 0.0f) + KzSanitizeValue(makeupGain, 0.0f) +
                          KzSanitizeValue(inputGain, 0.0f) + KzSanitizeValue(attackTime, 0.0f) +
                          KzSanitizeValue(releaseTime, 0.0f) +
                          KzSanitizeValue(attackCoefficient, 0.0f) +
                          KzSanitizeValue(releaseCoefficient, 0.0f);
    count += envelope.Sanitize() + makeup.Sanitize() + input.Sanitize();
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            count += s.Sanitize();
        }
    }
    return count;
}

float KzCompressorBlock::GainFor(float env) const {
    // A ratio of 1 (slope 0) never reduces the gain, whatever the threshold.
    if (slope == 0.0f || !(env > threshold)) {
        return 1.0f;
    }
    return std::pow(10.0f, (std::log10(env) - logThreshold) * slope);
}

float KzCompressorBlock::Follow(float g, float detection) {
    // The 1e-15 floor lets the envelope settle on a normal value in silence.
    const float r = std::fabs(g * detection) + KZ_ANTI_DENORMAL;
    envelope.coefficient = envelope.state > r ? releaseCoefficient : attackCoefficient;
    return GainFor(envelope.Step(r));
}

std::uint32_t KzCompressorBlock::SetComputerParam(std::uint32_t index, const std::uint32_t* value,
                                                  bool ratioAboveOne, std::uint32_t unknown) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (index) {
        case kThreshold:
            threshold = KzGainFromDbNoFloor(v + kThresholdOffsetDb);
            logThreshold = std::log10(threshold);
            return KZ_ENGINE_OK;
        case kRatio:
            if (ratioAboveOne ? !(v > 1.0f) : !(v >= 1.0f)) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            slope = (1.0f - v) / v;
            return KZ_ENGINE_OK;
        case kAttack:
        case kRelease:
            // A negative time would give a coefficient above 1: the envelope would run away.
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            (index == kAttack ? attackTime : releaseTime) = v;
            Update();
            return KZ_ENGINE_OK;
        case kMakeup:
            makeupGain = KzGainFromDbNoFloor(v);
            SetGainTarget(makeup, makeupGain);
            return KZ_ENGINE_OK;
        case kInputGain:
            inputGain = KzGainFromDbNoFloor(v);
            SetGainTarget(input, inputGain);
            return KZ_ENGINE_OK;
        default:
            return unknown;
    }
}

// ---- 0x243 ----

KzSidechainCompressorBlock::KzSidechainCompressorBlock(const KzEngineContext* host,
                                                       float* const* inputs, float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, true) {}

void KzSidechainCompressorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr || host == nullptr) {
        return;
    }
    for (KzBiquadSection& s : sections_) {
        s.Design();
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = input.Step();
        // A then B once per frame: the result serves detection and audio.
        const float filtered = sections_[1].ProcessSample(sections_[0].ProcessSample(src[i]));
        const float gain = Follow(g, filtered);
        const float m = makeup.Step();
        const float y = g * filtered * gain * m;
        dst[i] = sections_[3].ProcessSample(sections_[2].ProcessSample(y));
    }
}

std::uint32_t KzSidechainCompressorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const std::uint32_t section = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    switch (section) {
        case 0:
            return KZ_ENGINE_OK;
        case 1:
        case 2:
            return sections_[section - 1].SetParam(index, value);
        case 3:
            return SetComputerParam(index, value, true, KZ_ENGINE_ERR_UNKNOWN);
        case 4:
        case 5:
            return sections_[section - 2].SetParam(index, value);
        default:
            return KZ_ENGINE_ERR_UNSUPPORTED;
    }
}

// ---- 0x1001d ----

KzSidechainCompressorVariantBlock::KzSidechainCompressorVariantBlock(const KzEngineContext* host,
                                                                     float* const* inputs,
                                                                     float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, true) {}

void KzSidechainCompressorVariantBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr || host == nullptr) {
        return;
    }
    for (KzBiquadSection& s : sections_) {
        s.Design();
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float g = input.Step();
        float d = sections_[0].ProcessSample(x);
        d = sections_[1].ProcessSample(d);
        d = sections_[2].ProcessSample(d);
        d = sections_[3].ProcessSample(d);
        const float gain = Follow(g, d);
        const float m = makeup.Step();
        dst[i] = g * x * gain * m;
    }
}

std::uint32_t KzSidechainCompressorVariantBlock::SetParam(KzParamId id,
                                                          const std::uint32_t* value) {
    const std::uint32_t section = KzParamSection(id);
    const std::uint32_t index = KzParamIndex(id);
    if (section == 0) {
        return KZ_ENGINE_OK;
    }
    if (section <= 4) {
        return sections_[section - 1].SetParam(index, value);
    }
    if (section == 5) {
        return SetComputerParam(index, value, true, KZ_ENGINE_ERR_UNSUPPORTED);
    }
    return KZ_ENGINE_ERR_UNSUPPORTED;
}

// ---- 0x21f ----

KzKeyedCompressorBlock::KzKeyedCompressorBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, false) {
    if (in[1] == nullptr) {
        in[1] = in[0];  // no key: detect on the processed input
    }
}

void KzKeyedCompressorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    const float* key = in[1] != nullptr ? in[1] : in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = input.Step();
        const float gain = Follow(g, key[i]);
        const float m = makeup.Step();
        dst[i] = g * src[i] * gain * m;
    }
}

std::uint32_t KzKeyedCompressorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    return SetComputerParam(id, value, false, KZ_ENGINE_ERR_UNKNOWN);
}

// ---- 0x10022 ----

KzLinkedCompressorBlock::KzLinkedCompressorBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, false) {
    if (in[1] == nullptr) {
        in[1] = in[0];
    }
}

void KzLinkedCompressorBlock::Process(std::uint32_t frames) {
    const float* in0 = in[0];
    const float* in1 = in[1] != nullptr ? in[1] : in[0];
    const float* in2 = in[2];
    float* out0 = out[0];
    float* out1 = out[1];
    float* out2 = out[2];
    if (in0 == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = input.Step();
        const float gain = Follow(g, std::max(std::fabs(in0[i]), std::fabs(in1[i])));
        const float m = makeup.Step();
        // Outputs are written after every read of the frame: in place is safe.
        const float x0 = in0[i];
        const float x1 = in1[i];
        const float x2 = in2 != nullptr ? in2[i] : 0.0f;
        if (out0 != nullptr) {
            out0[i] = g * x0 * gain * m;
        }
        if (out1 != nullptr) {
            out1[i] = g * x1 * gain * m;
        }
        if (out2 != nullptr && in2 != nullptr) {
            out2[i] = g * x2 * gain * m;
        }
    }
}

std::uint32_t KzLinkedCompressorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    return SetComputerParam(id, value, false, KZ_ENGINE_ERR_UNKNOWN);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateSidechainCompressorBlock(const KzBlockCreateArgs& args) {  // 0x243
    return KzNewBlock<KzSidechainCompressorBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateSidechainCompressorVariantBlock(const KzBlockCreateArgs& args) {  // 0x1001d
    return KzNewBlock<KzSidechainCompressorVariantBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateKeyedCompressorBlock(const KzBlockCreateArgs& args) {  // 0x21f
    return KzNewBlock<KzKeyedCompressorBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateLinkedCompressorBlock(const KzBlockCreateArgs& args) {  // 0x10022
    return KzNewBlock<KzLinkedCompressorBlock>(args.host, args.inputs, args.outputs);
}
