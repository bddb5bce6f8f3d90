#include "kernel/blocks/modulation/shaped_oscillator_block.h"

#include <cmath>
#include <initializer_list>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Filter corners: 2*pi*2000 Hz, pi*653.8 Hz, pi*800 Hz (divided by the rate in double).
constexpr double kPole1 = 12566.370614359172;
constexpr double kAllpass2 = 2053.973238567487;
constexpr double kAllpass4 = 2513.2741228718346;

float Limit(float v) {
    if (v > 1.0f) {
        return 1.0f;
    }
    if (v < -1.0f) {
        return -1.0f;
    }
    return v;
}

}  // namespace

KzShapedOscillatorBlock::KzShapedOscillatorBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    ramp.SetHost(host);
    ramp.frequency = 1.0f;
    ramp.increment = ramp.range / ramp.Rate();
    ComputeLine1();
    ComputeLine2();
    Update();
}

void KzShapedOscillatorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    ramp.SetHost(ctx);
}

void KzShapedOscillatorBlock::ComputeLine1() {
    a1 = 1.0f / (p2 - p1);
    b1 = (1.0f - 2.0f * p1) * a1 - 1.0f;
}

void KzShapedOscillatorBlock::ComputeLine2() {
    a2 = 1.0f / (1.0f - p3);
    b2 = (1.0f - 2.0f * p3) * a2 - 1.0f;
}

void KzShapedOscillatorBlock::Reset() {
    ramp.phase = ramp.minimum;
    t1 = KZ_ANTI_DENORMAL;
    t2 = KZ_ANTI_DENORMAL;
    t3 = KZ_ANTI_DENORMAL;
}

void KzShapedOscillatorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* first = out[0];
    float* second = out[1];
    if (src == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float m = ramp.Advance();
        const float u = Limit(a1 * m + b1);
        const float v = Limit(a2 * m + b2);
        const float w = u - v - 1.0f;
        const float gain = ((2.0f - std::fabs(w)) * w + 1.0f) * 0.5f;
        const float x = src[i] + KZ_ANTI_DENORMAL;
        float y;
        if (filterOn != 0) {
            const float n1 = k1 * t1 + x;
            const float n2 = k2 * n1 + t1 - k2 * t2;
            const float n3 = (n2 - t2) * k3 + k4 * t3;
            t1 = n1;
            t2 = n2;
            t3 = n3;
            y = (n3 * 1.6f + KZ_ANTI_DENORMAL) * gain;
        } else {
            y = x * gain;
        }
        if (first != nullptr) {
            first[i] = y;
        }
        if (second != nullptr) {
            second[i] = y;
        }
    }
}

std::uint32_t KzShapedOscillatorBlock::Sanitize() {
    std::uint32_t count = ramp.Sanitize();
    for (float* v : {&p1, &p2, &p3, &a1, &b1, &a2, &b2}) {
        count += KzSanitizeValue(*v, 0.0f);
    }
    for (float* v : {&t1, &t2, &t3, &k1, &k2, &k4}) {
        count += KzSanitizeValue(*v, KZ_ANTI_DENORMAL);
    }
    count += KzSanitizeValue(k3, 0.5f);
    return count;
}

std::uint32_t KzShapedOscillatorBlock::Update() {
    if (ramp.IsUsableFrequency(ramp.frequency)) {
        ramp.RecomputeIncrement();
    }
    const double rate = ramp.Rate();
    k1 = std::exp(static_cast<float>(-kPole1 / rate));
    const float tau2 = std::tan(static_cast<float>(kAllpass2 / rate));
    k2 = (tau2 - 1.0f) / (tau2 + 1.0f);
    k3 = 0.5f;
    const float tau4 = std::tan(static_cast<float>(kAllpass4 / rate));
    k4 = (1.0f - tau4) / (tau4 + 1.0f);
    return 0;
}

std::uint32_t KzShapedOscillatorBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    if (id == 9) {  // filter switch: an integer, not subject to the finite-float rule
        std::uint32_t raw = 0;
        if (!ReadIntegerParam(value, raw)) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        filterOn = raw == 1 ? 1 : 0;
        return KZ_ENGINE_OK;
    }
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
            if (v == p2) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            p1 = v;
            ComputeLine1();
            return KZ_ENGINE_OK;
        case 2:
            if (v == p1) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            p2 = v;
            ComputeLine1();
            return KZ_ENGINE_OK;
        case 3:
            if (v == 1.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            p3 = v;
            ComputeLine2();
            return KZ_ENGINE_OK;
        case 4:
            ramp.SetFrequency(v);  // a refused frequency is ignored
            return KZ_ENGINE_OK;
        case 5:
        case 6:
        case 7:
        case 8:
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

// ---- Creators (block type table) ----

KzBlock* KzCreateShapedOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x226
    return KzNewBlock<KzShapedOscillatorBlock>(args.host, args.inputs, args.outputs);
}
