/*
 * Scales input 0 by a gain shaped from a 1 Hz ramp and writes the same result to outputs 0 and 1,
 * optionally filtering the input first. Each frame the ramp value goes through two clamped lines,
 * one set by the rise and fall points and one by the third point, and their difference is bent
 * into the gain. Update derives the filter coefficients from the sample rate, and the point
 * setters refuse values that would make a line divide by zero.
 */
#include "kernel/blocks/modulation/shaped_oscillator_block.h"

#include <cmath>
#include <initializer_list>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Filter corners: 2*pi*2000 Hz, pi*653.8 Hz, pi*800 Hz (divided by the rate in double).
constexpr double kPole1 = 12566.370614359172;
constexpr double kAllpass2 = 2053.973238567487;
constexpr double kAllpass4 = 2513.2741228718346;

// NaN passes through unchanged, since both comparisons fail.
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
                                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    ramp_.SetHost(host);
    ramp_.frequency = 1.0f;
    ramp_.increment = ramp_.range / ramp_.Rate();
    ComputeLine1();
    ComputeLine2();
    Update();
}

const KzParamTable* KzShapedOscillatorBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzShapedOscillatorBlock::SetRise>},
        {.id = 2, .apply = &KzParamCall<&KzShapedOscillatorBlock::SetFall>},
        {.id = 3, .apply = &KzParamCall<&KzShapedOscillatorBlock::SetThird>},
        {.id = 4, .apply = &KzParamCall<&KzShapedOscillatorBlock::SetFrequency>},
        {.id = 5, .count = 4, .apply = &KzParamAnswer<KZ_ENGINE_OK>},
        {.id = 9,
         .kind = KzParamKind::kSwitch,
         .apply = &KzParamStore<&KzShapedOscillatorBlock::filterOn_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzShapedOscillatorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    ramp_.SetHost(ctx);
}

void KzShapedOscillatorBlock::ComputeLine1() {
    // u = a1*m + b1 runs from -1 where the ramp is at 2*p1 - 1 to 1 where it is at 2*p2 - 1, so
    // the points are places in the period counted from 0 to 1; with p1 0.25 and p2 0.5, m -0.5
    // gives -1 and m 0 gives 1.
    a1_ = 1.0f / (p2_ - p1_);
    b1_ = (1.0f - 2.0f * p1_) * a1_ - 1.0f;
}

void KzShapedOscillatorBlock::ComputeLine2() {
    // v runs from -1 where the ramp is at 2*p3 - 1 to 1 at the ramp's maximum.
    a2_ = 1.0f / (1.0f - p3_);
    b2_ = (1.0f - 2.0f * p3_) * a2_ - 1.0f;
}

void KzShapedOscillatorBlock::Reset() {
    ramp_.phase = ramp_.minimum;
    t1_ = KZ_ANTI_DENORMAL;
    t2_ = KZ_ANTI_DENORMAL;
    t3_ = KZ_ANTI_DENORMAL;
}

void KzShapedOscillatorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* first = out[0];
    float* second = out[1];
    if (src == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float m = ramp_.Advance();
        const float u = Limit(a1_ * m + b1_);
        const float v = Limit(a2_ * m + b2_);
        const float w = u - v - 1.0f;
        // For w from -1 to 1 the curve rises from 0 through 0.5 to 1; w below -1, which occurs
        // when v exceeds u, gives other values, such as 2 at w -3.
        const float gain = ((2.0f - std::fabs(w)) * w + 1.0f) * 0.5f;
        const float x = src[i] + KZ_ANTI_DENORMAL;
        float y;
        // The filter states advance only while the switch is on; when it is off they keep their
        // last values and resume from them once it is on again.
        if (filterOn_ != 0) {
            // One pole, then a first-order allpass on it (k2*n1 + t1 - k2*t2), then a one-pole
            // highpass 0.5*(n2 - t2) + k4*t3.
            const float n1 = k1_ * t1_ + x;
            const float n2 = k2_ * n1 + t1_ - k2_ * t2_;
            const float n3 = (n2 - t2_) * k3_ + k4_ * t3_;
            t1_ = n1;
            t2_ = n2;
            t3_ = n3;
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
    std::uint32_t count = ramp_.Sanitize();
    for (float* v : {&p1_, &p2_, &p3_, &a1_, &b1_, &a2_, &b2_}) {
        count += KzSanitizeValue(*v, 0.0f);
    }
    for (float* v : {&t1_, &t2_, &t3_, &k1_, &k2_, &k4_}) {
        count += KzSanitizeValue(*v, KZ_ANTI_DENORMAL);
    }
    // 0.5 is the value Update gives k3.
    count += KzSanitizeValue(k3_, 0.5f);
    return count;
}

std::uint32_t KzShapedOscillatorBlock::Update() {
    if (ramp_.IsUsableFrequency(ramp_.frequency)) {
        ramp_.RecomputeIncrement();
    }
    const double rate = ramp_.Rate();
    // At 44100 Hz: k1 is about 0.752, k2 about -0.911 and k4 about 0.892.
    k1_ = std::exp(static_cast<float>(-kPole1 / rate));
    const float tau2 = std::tan(static_cast<float>(kAllpass2 / rate));
    k2_ = (tau2 - 1.0f) / (tau2 + 1.0f);
    k3_ = 0.5f;
    const float tau4 = std::tan(static_cast<float>(kAllpass4 / rate));
    k4_ = (1.0f - tau4) / (tau4 + 1.0f);
    return 0;
}

std::uint32_t KzShapedOscillatorBlock::SetRise(float v) {
    // Equal rise and fall points would make ComputeLine1 divide by zero.
    if (v == p2_) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    p1_ = v;
    ComputeLine1();
    return KZ_ENGINE_OK;
}

std::uint32_t KzShapedOscillatorBlock::SetFall(float v) {
    if (v == p1_) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    p2_ = v;
    ComputeLine1();
    return KZ_ENGINE_OK;
}

std::uint32_t KzShapedOscillatorBlock::SetThird(float v) {
    if (v == 1.0f) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    p3_ = v;
    ComputeLine2();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateShapedOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x226
    return KzNewBlock<KzShapedOscillatorBlock>(args.host, args.inputs, args.outputs);
}
