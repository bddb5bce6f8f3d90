#include "kernel/blocks/dynamics/lookahead_ducker_block.h"

#include <algorithm>
#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzLookaheadDuckerBlock::KzLookaheadDuckerBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Recompute(false);
    Reset();
}

void KzLookaheadDuckerBlock::RecomputeReleaseStep() {
    if (!(releaseTime_ >= 0.0f)) {
        return;
    }
    // A release time of 0 means "within one frame": the divisor never drops below one frame,
    // so the step stays finite.
    const float frames = std::max(releaseTime_ * Rate(), 1.0f);
    releaseStep_ = (1.0f - floor_) / frames;
}

void KzLookaheadDuckerBlock::Recompute(bool built) {
    const float rate = Rate();
    RecomputeReleaseStep();
    // At least one frame of look-ahead, whatever the rate.
    const std::uint32_t lookahead =
        std::max(static_cast<std::uint32_t>(rate * kLookaheadSeconds), 1u);
    attackStep_ = -(1.0f / static_cast<float>(lookahead));
    holdLength_ = static_cast<std::uint32_t>(rate * kHoldSeconds);
    // A fresh ring (1e-15, position 0) in every case; once built, it is allocated outside and
    // swapped in under the engine lock, so processing never sees a ring being replaced.
    if (built) {
        line_.ResizeUnderEngineLock(host, lookahead);
    } else {
        line_.Resize(lookahead);
    }
    peakDecay_ = std::exp(static_cast<float>(-kPeakOmega / static_cast<double>(rate)));
    triggerFactor_ = (1.0f - peakDecay_) * kTriggerRatio;
}

std::uint32_t KzLookaheadDuckerBlock::Update() {
    Recompute(true);
    return 0;
}

void KzLookaheadDuckerBlock::Reset() {
    line_.Clear();
    holdCounter_ = holdLength_;
    step_ = attackStep_;
    gain_ = 0.0f;
    peak_ = 0.0f;
}

std::uint32_t KzLookaheadDuckerBlock::Sanitize() {
    return line_.Sanitize() + KzSanitizeValue(releaseTime_, 0.0f) +
           KzSanitizeValue(releaseStep_, 0.0f) + KzSanitizeValue(attackStep_, 0.0f) +
           KzSanitizeValue(peak_, 0.0f) + KzSanitizeValue(floor_, 0.0f) +
           KzSanitizeValue(gain_, 0.0f) + KzSanitizeValue(step_, 0.0f);
}

const KzParamTable* KzLookaheadDuckerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzLookaheadDuckerBlock::SetDepthDb>},
        {.id = 2,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzLookaheadDuckerBlock::SetReleaseTime>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzLookaheadDuckerBlock::SetDepthDb(float db) {
    floor_ = std::pow(10.0f, db / -20.0f);
    RecomputeReleaseStep();
}

void KzLookaheadDuckerBlock::SetReleaseTime(float seconds) {
    releaseTime_ = seconds;
    RecomputeReleaseStep();
}

void KzLookaheadDuckerBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    // State, settings and the ring's position in locals for the call, stored back once.
    float peak = peak_;
    float gain = gain_;
    float step = step_;
    std::uint32_t hold = holdCounter_;
    const std::uint32_t holdLength = holdLength_;
    const float attackStep = attackStep_;
    const float releaseStep = releaseStep_;
    const float floor = floor_;
    const float triggerFactor = triggerFactor_;
    const float peakDecay = peakDecay_;
    float* const ring = line_.Ring();
    const std::uint32_t length = line_.Length();
    std::uint32_t position = line_.Position();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = src[i];
        const float m = std::fabs(x);
        if (m > peak * triggerFactor && hold <= 1) {
            hold = holdLength;
            step = attackStep;
        } else if (hold > 0) {
            --hold;
        }
        // The 1e-15 keeps the running average normal through long silence.
        peak = peak * peakDecay + m + KZ_ANTI_DENORMAL;
        // Below the floor the step turns into the release step. Both sums are formed beside
        // the comparison, so the gain's path per frame is an add, a select and the clamp.
        const bool rising = gain < floor;
        const float v = rising ? gain + releaseStep : gain + step;
        if (rising) {
            step = releaseStep;
        }
        gain = v > 0.0f ? std::min(v, 1.0f) : std::max(v, -1.0f);
        // The full-length tap: the oldest sample out, x in its place (1e-15 without a ring).
        float delayed = KZ_ANTI_DENORMAL;
        if (length != 0) {
            delayed = ring[position];
            ring[position] = x;
            position = position + 1 == length ? 0 : position + 1;
        }
        dst[i] = v * delayed;
    }
    peak_ = peak;
    gain_ = gain;
    step_ = step;
    holdCounter_ = hold;
    if (length != 0) {
        line_.SetPosition(position);
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateLookaheadDuckerBlock(const KzBlockCreateArgs& args) {  // 0x241
    return KzNewBlock<KzLookaheadDuckerBlock>(args.host, args.inputs, args.outputs);
}
