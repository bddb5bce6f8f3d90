#include "kernel/blocks/dynamics/lookahead_ducker_block.h"

#include <algorithm>
#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzLookaheadDuckerBlock::KzLookaheadDuckerBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    Recompute(false);
    Reset();
}

void KzLookaheadDuckerBlock::RecomputeReleaseStep() {
    if (!(releaseTime >= 0.0f)) {
        return;
    }
    // A release time of 0 means "within one frame": the divisor never drops below one frame,
    // so the step stays finite.
    const float frames = std::max(releaseTime * Rate(), 1.0f);
    releaseStep = (1.0f - floor) / frames;
}

void KzLookaheadDuckerBlock::Recompute(bool built) {
    const float rate = Rate();
    RecomputeReleaseStep();
    // At least one frame of look-ahead, whatever the rate.
    const std::uint32_t lookahead =
        std::max(static_cast<std::uint32_t>(rate * kLookaheadSeconds), 1u);
    attackStep = -(1.0f / static_cast<float>(lookahead));
    holdLength = static_cast<std::uint32_t>(rate * kHoldSeconds);
    // A fresh ring (1e-15, position 0) in every case; once built, it is allocated outside and
    // swapped in under the engine lock, so processing never sees a ring being replaced.
    if (built) {
        line.ResizeUnderEngineLock(host, lookahead);
    } else {
        line.Resize(lookahead);
    }
    peakDecay = std::exp(static_cast<float>(-kPeakOmega / static_cast<double>(rate)));
    triggerFactor = (1.0f - peakDecay) * kTriggerRatio;
}

std::uint32_t KzLookaheadDuckerBlock::Update() {
    Recompute(true);
    return 0;
}

void KzLookaheadDuckerBlock::Reset() {
    line.Clear();
    holdCounter = holdLength;
    step = attackStep;
    gain = 0.0f;
    peak = 0.0f;
}

std::uint32_t KzLookaheadDuckerBlock::Sanitize() {
    return line.Sanitize() + KzSanitizeValue(releaseTime, 0.0f) +
           KzSanitizeValue(releaseStep, 0.0f) + KzSanitizeValue(attackStep, 0.0f) +
           KzSanitizeValue(peak, 0.0f) + KzSanitizeValue(floor, 0.0f) +
           KzSanitizeValue(gain, 0.0f) + KzSanitizeValue(step, 0.0f);
}

std::uint32_t KzLookaheadDuckerBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    switch (id) {
        case 1:
            floor = std::pow(10.0f, v / -20.0f);
            RecomputeReleaseStep();
            return KZ_ENGINE_OK;
        case 2:
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            releaseTime = v;
            RecomputeReleaseStep();
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_UNKNOWN;
    }
}

void KzLookaheadDuckerBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float m = std::fabs(x);
        if (m > peak * triggerFactor && holdCounter <= 1) {
            holdCounter = holdLength;
            step = attackStep;
        } else if (holdCounter > 0) {
            --holdCounter;
        }
        // The 1e-15 keeps the running average normal through long silence.
        peak = peak * peakDecay + m + KZ_ANTI_DENORMAL;
        if (gain < floor) {
            step = releaseStep;
        }
        const float v = gain + step;
        gain = v > 0.0f ? std::min(v, 1.0f) : std::max(v, -1.0f);
        dst[i] = v * line.TapFull(x);
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateLookaheadDuckerBlock(const KzBlockCreateArgs& args) {  // 0x241
    return KzNewBlock<KzLookaheadDuckerBlock>(args.host, args.inputs, args.outputs);
}
