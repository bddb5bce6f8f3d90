#include "kernel/blocks/dynamics/peak_limiter_block.h"

#include <algorithm>
#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

KzPeakLimiterBlock::KzPeakLimiterBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : KzBlock(host, inputs, outputs),
      threshold1_(std::pow(10.0f, 0.228f) + KZ_ANTI_DENORMAL),
      threshold2_(std::pow(10.0f, 0.132f) + KZ_ANTI_DENORMAL),
      threshold3_(std::pow(10.0f, 0.06f) + KZ_ANTI_DENORMAL),
      inputGain_(std::pow(10.0f, 0.23f) + KZ_ANTI_DENORMAL) {
    Reset();
}

void KzPeakLimiterBlock::Reset() {
    level_ = KZ_ANTI_DENORMAL;
    heldPeak_ = KZ_ANTI_DENORMAL;
    recentPeak_ = KZ_ANTI_DENORMAL;
    leftDelay_[0] = leftDelay_[1] = KZ_ANTI_DENORMAL;
    rightDelay_[0] = rightDelay_[1] = KZ_ANTI_DENORMAL;
    blockCounter_ = 0;
}

std::uint32_t KzPeakLimiterBlock::Sanitize() {
    std::uint32_t count = KzSanitizeValue(level_, KZ_ANTI_DENORMAL) +
                          KzSanitizeValue(heldPeak_, KZ_ANTI_DENORMAL) +
                          KzSanitizeValue(recentPeak_, KZ_ANTI_DENORMAL);
    for (std::uint32_t k = 0; k < 2; ++k) {
        count += KzSanitizeValue(leftDelay_[k], KZ_ANTI_DENORMAL) +
                 KzSanitizeValue(rightDelay_[k], KZ_ANTI_DENORMAL);
    }
    count += KzSanitizeValue(threshold1_, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(threshold2_, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(threshold3_, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(inputGain_, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(releaseRate1_, 10.0f) + KzSanitizeValue(releaseRate2_, 10.0f) +
             KzSanitizeValue(releaseRate3_, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(releaseRate4_, 10.0f);
    return count;
}

const KzParamTable* KzPeakLimiterBlock::Params() const {
    // A negative rate would give a release coefficient above 1: the level would run away.
    static constexpr KzParamRange kRate = KzParamRange::AtLeast(0.0f);
    static constexpr KzParamRow kRows[] = {
        {.id = 0, .apply = &KzParamCall<&KzPeakLimiterBlock::SetThreshold>},
        {.id = 2, .indexBase = 1, .apply = &KzParamCall<&KzPeakLimiterBlock::SetThreshold>},
        {.id = 4, .indexBase = 2, .apply = &KzParamCall<&KzPeakLimiterBlock::SetThreshold>},
        {.id = 1, .range = kRate, .apply = &KzParamCall<&KzPeakLimiterBlock::SetReleaseRate>},
        {.id = 3,
         .indexBase = 1,
         .range = kRate,
         .apply = &KzParamCall<&KzPeakLimiterBlock::SetReleaseRate>},
        {.id = 5,
         .count = 2,
         .indexBase = 2,
         .range = kRate,
         .apply = &KzParamCall<&KzPeakLimiterBlock::SetReleaseRate>},
        {.id = 7, .apply = &KzParamCall<&KzPeakLimiterBlock::SetInputGainDb>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(
        kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .nonFinite = KZ_ENGINE_ERR_UNSUPPORTED});
    return &kTable;
}

void KzPeakLimiterBlock::SetThreshold(std::uint32_t k, float db) {
    float* const thresholds[] = {&threshold1_, &threshold2_, &threshold3_};
    *thresholds[k] = KzGainFromDbNoFloor(db) + KZ_ANTI_DENORMAL;
}

void KzPeakLimiterBlock::SetReleaseRate(std::uint32_t k, float hz) {
    float* const rates[] = {&releaseRate1_, &releaseRate2_, &releaseRate3_, &releaseRate4_};
    *rates[k] = hz + KZ_ANTI_DENORMAL;
}

void KzPeakLimiterBlock::SetInputGainDb(float db) {
    inputGain_ = std::pow(10.0f, db / -20.0f) + KZ_ANTI_DENORMAL;
}

void KzPeakLimiterBlock::Process(std::uint32_t frames) {
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    if (inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr) {
        return;
    }
    if (blockCounter_ > kPeakInterval) {
        blockCounter_ = 0;
        heldPeak_ = recentPeak_;
        recentPeak_ = kLevelFloor;
    }
    blockCounter_ += frames;

    // Largest signed sample of both channels (negative samples are not folded).
    float p = 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        p = std::max(p, std::max(inL[i], inR[i]));
    }
    p = p * inputGain_ * kKnee;
    p = std::min(p, kPeakLimit);
    heldPeak_ = std::max(heldPeak_, p);
    recentPeak_ = std::max(recentPeak_, p);

    float releaseRate = releaseRate4_;
    if (heldPeak_ > level_ * threshold1_) {
        releaseRate = releaseRate1_;
    } else if (heldPeak_ > level_ * threshold2_) {
        releaseRate = releaseRate2_;
    } else if (heldPeak_ > level_ * threshold3_) {
        releaseRate = releaseRate3_;
    }
    const float c = std::exp(static_cast<float>((static_cast<double>(releaseRate) * -2.0) * kPi /
                                                static_cast<double>(Rate())));

    for (std::uint32_t i = 0; i < frames; ++i) {
        level_ = (1.0f - c) * heldPeak_ + c * level_;
        const float l = inL[i];
        const float r = inR[i];
        if (level_ > kKnee) {
            const float gain = KneeGain(level_);
            outL[i] = gain * leftDelay_[0];
            outR[i] = gain * rightDelay_[0];
        } else {
            outL[i] = leftDelay_[0] * kMakeup;
            outR[i] = rightDelay_[0] * kMakeup;
            if (level_ < kLevelFloor) {
                level_ = kLevelFloor;
            }
        }
        leftDelay_[0] = leftDelay_[1];
        leftDelay_[1] = l * kKnee;
        rightDelay_[0] = rightDelay_[1];
        rightDelay_[1] = r * kKnee;
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePeakLimiterBlock(const KzBlockCreateArgs& args) {  // 0x10015
    return KzNewBlock<KzPeakLimiterBlock>(args.host, args.inputs, args.outputs);
}
