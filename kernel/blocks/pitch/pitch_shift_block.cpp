#include "kernel/blocks/pitch/pitch_shift_block.h"

#include <cfloat>
#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/blocks/pitch/period_detector_block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzPitchShiftBlock::KzPitchShiftBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    shift.SetHost(host);
    inputGain.SetHost(host);
    line.Resize(kLineLength);  // not yet reachable by processing
    shift.SetTarget(0.0f);
    inputGain.SetTarget(1.0f);
    Update();
    mix = 0.0f;
    intervalA = KZ_ANTI_DENORMAL;
    intervalB = KZ_ANTI_DENORMAL;
    Reset();  // windows, speed, phase and counter start as after a reset
}

void KzPitchShiftBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    shift.SetHost(ctx);
    inputGain.SetHost(ctx);
}

std::uint32_t KzPitchShiftBlock::Update() {
    inputGain.SetFrequency(kInputGainFrequency);
    shift.coefficient = kShiftCoefficient;
    shift.SetTarget(shift.target);
    interval = host != nullptr ? KzPeriodDetectorBlock::IntervalForRate(host->rate) : 0;
    return 0;
}

void KzPitchShiftBlock::Reset() {
    shift.state = shift.target;
    inputGain.Reset();
    line.Clear();
    windowA = kResetWindow;
    windowB = kResetWindow;
    pendingWindow = kResetWindow;
    speed = 0.0f;
    phase = 0.0f;
    intervalCounter = kResetIntervalCounter;
}

bool KzPitchShiftBlock::WrapPhase(float& p) {
    if (p >= -1.0f && p <= 1.0f) {
        return false;
    }
    if (!std::isfinite(p)) {
        p = 0.0f;
        return true;
    }
    // One step of 2 for the usual speeds; whole multiples of 2 for any larger one.
    float wrapped = p - 2.0f * std::floor((p + 1.0f) * 0.5f);
    if (wrapped > 1.0f) {
        wrapped = 1.0f;  // rounding at the edge of the range
    } else if (wrapped < -1.0f) {
        wrapped = -1.0f;
    }
    p = wrapped;
    return true;
}

void KzPitchShiftBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    const float* control = in[1];
    float* dst = out[0];
    if (src == nullptr || control == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t n = 0; n < frames; ++n) {
        const float g = inputGain.Step();
        line.Write(g * src[n]);

        const std::int32_t k = intervalCounter;
        intervalCounter = k + 1;
        if (k > interval) {
            intervalCounter = 0;
            const float c = control[n];
            const float s = shift.Step();
            const float v = s * c;
            // A speed that overflowed (or a control that is not a number) holds the taps still.
            speed = std::isfinite(v) ? v : 0.0f;
            // One period of the control, at most kMaxWindow (a control of 0 or NaN gives the
            // longest window; a negative one a negative window, whose delays read as 1).
            const float w = c != 0.0f ? 1.0f / c : kMaxWindow;
            pendingWindow = w < kMaxWindow ? w : kMaxWindow;
        }

        float v = phase + 1.0f;
        WrapPhase(v);
        v += speed;
        if (WrapPhase(v)) {
            windowA = pendingWindow;
        }
        phase += speed;
        if (WrapPhase(phase)) {
            windowB = pendingWindow;
        }

        const float delayA = (v + 1.0f) * windowA;
        const float delayB = (phase + 1.0f) * windowB;
        const float tapA = line.Read(delayA);  // the read takes delays below 1 as 1
        const float tapB = line.Read(delayB);
        const float weightA = std::fabs(phase);
        dst[n] = (1.0f - weightA) * tapB + weightA * tapA;
    }
}

void KzPitchShiftBlock::RecomputeShift() {
    const float s = (intervalB - intervalA) * mix + intervalA;
    const float e = std::pow(2.0f, s / 12.0f);
    float h = 1.0f - e;
    if (std::fabs(h) < KZ_ANTI_DENORMAL) {
        h = shift.state >= 0.0f ? KZ_ANTI_DENORMAL : -KZ_ANTI_DENORMAL;
    }
    // A ratio too large for a float (an extreme mix) asks for the fastest finite speed rather
    // than an infinite one that the smoother would keep until the next sanitizing pass.
    if (!(h >= -FLT_MAX)) {
        h = -FLT_MAX;
    }
    shift.SetTarget(h);
}

std::uint32_t KzPitchShiftBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    std::uint32_t answer = KZ_ENGINE_OK;
    switch (id) {
        case 1:
            mix = v;
            break;
        case 2:
            intervalA = std::floor(v + 0.5f);
            break;
        case 3:
            intervalB = std::floor(v + 0.5f);
            break;
        default:
            answer = KZ_ENGINE_ERR_UNKNOWN;
            break;
    }
    RecomputeShift();
    return answer;
}

std::uint32_t KzPitchShiftBlock::Sanitize() {
    return KzSanitizeValue(windowA, kResetWindow) + KzSanitizeValue(windowB, kResetWindow) +
           KzSanitizeValue(pendingWindow, kResetWindow) + KzSanitizeValue(speed, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(mix, 0.0f) + KzSanitizeValue(intervalA, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(intervalB, KZ_ANTI_DENORMAL) + shift.Sanitize() + inputGain.Sanitize();
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePitchShiftBlock(const KzBlockCreateArgs& args) {  // 0x242
    return KzNewBlock<KzPitchShiftBlock>(args.host, args.inputs, args.outputs);
}
