#include "kernel/blocks/pitch/pitch_shift_block.h"

#include <cfloat>
#include <cmath>

#include "kernel/blocks/pitch/period_detector_block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzPitchShiftBlock::KzPitchShiftBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    shift_.SetHost(host);
    inputGain_.SetHost(host);
    line_.Resize(kLineLength);  // not yet reachable by processing
    shift_.SetTarget(0.0f);
    inputGain_.SetTarget(1.0f);
    Update();
    mix_ = 0.0f;
    intervalA_ = KZ_ANTI_DENORMAL;
    intervalB_ = KZ_ANTI_DENORMAL;
    Reset();  // windows, speed, phase and counter start as after a reset
}

void KzPitchShiftBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    shift_.SetHost(ctx);
    inputGain_.SetHost(ctx);
}

std::uint32_t KzPitchShiftBlock::Update() {
    inputGain_.SetFrequency(kInputGainFrequency);
    shift_.coefficient = kShiftCoefficient;
    shift_.SetTarget(shift_.target);
    interval_ = host != nullptr ? KzPeriodDetectorBlock::IntervalForRate(host->rate) : 0;
    return 0;
}

void KzPitchShiftBlock::Reset() {
    shift_.state = shift_.target;
    inputGain_.Reset();
    line_.Clear();
    windowA_ = kResetWindow;
    windowB_ = kResetWindow;
    pendingWindow_ = kResetWindow;
    speed_ = 0.0f;
    phase_ = 0.0f;
    intervalCounter_ = kResetIntervalCounter;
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
    // The smoothers, windows, speed, phase, counter and the line's ring and write position run
    // on locals and are stored once.
    KzDelayLineCursor line(line_);
    KzSmootherGlide gain(inputGain_);
    KzSmootherGlide shift(shift_);
    const std::int32_t interval = interval_;
    std::int32_t counter = intervalCounter_;
    float windowA = windowA_;
    float windowB = windowB_;
    float pendingWindow = pendingWindow_;
    float speed = speed_;
    float phase = phase_;
    for (std::uint32_t n = 0; n < frames; ++n) {
        const float g = gain.Step();
        line.Write(g * src[n]);

        const std::int32_t k = counter;
        counter = k + 1;
        if (k > interval) {
            counter = 0;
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
    line.Store();
    inputGain_.state = gain.state;
    shift_.state = shift.state;
    intervalCounter_ = counter;
    windowA_ = windowA;
    windowB_ = windowB;
    pendingWindow_ = pendingWindow;
    speed_ = speed;
    phase_ = phase;
}

void KzPitchShiftBlock::RecomputeShift() {
    const float s = (intervalB_ - intervalA_) * mix_ + intervalA_;
    const float e = std::pow(2.0f, s / 12.0f);
    float h = 1.0f - e;
    if (std::fabs(h) < KZ_ANTI_DENORMAL) {
        h = shift_.state >= 0.0f ? KZ_ANTI_DENORMAL : -KZ_ANTI_DENORMAL;
    }
    // A ratio too large for a float (an extreme mix) asks for the fastest finite speed rather
    // than an infinite one that the smoother would keep until the next sanitizing pass.
    if (!(h >= -FLT_MAX)) {
        h = -FLT_MAX;
    }
    shift_.SetTarget(h);
}

const KzParamTable* KzPitchShiftBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzPitchShiftBlock::SetMix>},
        {.id = 2, .count = 2, .apply = &KzParamCall<&KzPitchShiftBlock::SetInterval>},
        // Every other id (the rows are searched in order).
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .apply = &KzParamCall<&KzPitchShiftBlock::RecomputeForUnknownId>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzPitchShiftBlock::SetMix(float v) {
    mix_ = v;
    RecomputeShift();
}

void KzPitchShiftBlock::SetInterval(std::uint32_t k, float semitones) {
    (k == 0 ? intervalA_ : intervalB_) = std::floor(semitones + 0.5f);
    RecomputeShift();
}

std::uint32_t KzPitchShiftBlock::RecomputeForUnknownId() {
    RecomputeShift();
    return KZ_ENGINE_ERR_UNKNOWN;
}

std::uint32_t KzPitchShiftBlock::Sanitize() {
    return KzSanitizeValue(windowA_, kResetWindow) + KzSanitizeValue(windowB_, kResetWindow) +
           KzSanitizeValue(pendingWindow_, kResetWindow) +
           KzSanitizeValue(speed_, KZ_ANTI_DENORMAL) + KzSanitizeValue(mix_, 0.0f) +
           KzSanitizeValue(intervalA_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(intervalB_, KZ_ANTI_DENORMAL) + shift_.Sanitize() +
           inputGain_.Sanitize();
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePitchShiftBlock(const KzBlockCreateArgs& args) {  // 0x242
    return KzNewBlock<KzPitchShiftBlock>(args.host, args.inputs, args.outputs);
}
