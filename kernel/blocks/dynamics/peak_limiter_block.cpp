#include "kernel/blocks/dynamics/peak_limiter_block.h"

#include <algorithm>
#include <cmath>

#include "kernel/blocks/common/float_lanes.h"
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
    float p = LargestSample(inL, inR, frames);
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

    // The level's path does not depend on the samples: it runs alone, frame after frame, into
    // `levels`; the gains and outputs then go four frames at a time. Each channel's delayed
    // samples (scaled by the knee) sit in a buffer behind the two carried over, so in-place
    // buses are read whole before any output is written.
    const float rise = (1.0f - c) * heldPeak_;
    float level = level_;
    float levels[KZ_BLOCK_FRAMES];
    float delayedL[KZ_BLOCK_FRAMES + 2];
    float delayedR[KZ_BLOCK_FRAMES + 2];
    delayedL[0] = leftDelay_[0];
    delayedL[1] = leftDelay_[1];
    delayedR[0] = rightDelay_[0];
    delayedR[1] = rightDelay_[1];
    for (std::uint32_t done = 0; done < frames; done += KZ_BLOCK_FRAMES) {
        const std::uint32_t n = std::min(frames - done, KZ_BLOCK_FRAMES);
        // The floor lies below the knee, so it only ever lifts a level the knee passes over.
        // While no level falls below it the lift changes nothing, and the recursion runs
        // without it (a multiply and an add per frame); from the first level below, with it.
        std::uint32_t i = 0;
        const float first = rise + c * level;
        const bool stays =
            first < kLevelFloor ? KzSameBits(level, kLevelFloor) : KzSameBits(first, level);
        if (stays) {
            // The level maps onto itself (directly, or lifted back onto the floor): it stays
            // for every frame.
            for (; i < n; ++i) {
                levels[i] = level;
            }
        }
        for (; i < n; ++i) {
            const float next = rise + c * level;
            if (next < kLevelFloor) {
                break;
            }
            level = next;
            levels[i] = level;
        }
        for (; i < n; ++i) {
            level = rise + c * level;
            level = level < kLevelFloor ? kLevelFloor : level;
            levels[i] = level;
        }
        const float* l = inL + done;
        const float* r = inR + done;
        KzForEachLane(n, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            KzStore(delayedL + 2 + i, KzLoad<V>(l + i) * kKnee);
            KzStore(delayedR + 2 + i, KzLoad<V>(r + i) * kKnee);
        });
        float* yL = outL + done;
        float* yR = outR + done;
        KzForEachLane(n, [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            const V v = KzLoad<V>(levels + i);
            const V gain = v > kKnee ? KneeGain(v) : KzSplat<V>(kMakeup);
            KzStore(yL + i, gain * KzLoad<V>(delayedL + i));
            KzStore(yR + i, gain * KzLoad<V>(delayedR + i));
        });
        // The two newest delayed samples move to the front for the next frames.
        delayedL[0] = delayedL[n];
        delayedL[1] = delayedL[n + 1];
        delayedR[0] = delayedR[n];
        delayedR[1] = delayedR[n + 1];
    }
    level_ = level;
    leftDelay_[0] = delayedL[0];
    leftDelay_[1] = delayedL[1];
    rightDelay_[0] = delayedR[0];
    rightDelay_[1] = delayedR[1];
}

float KzPeakLimiterBlock::LargestSample(const float* l, const float* r, std::uint32_t frames) {
    // Four running maxima of the same selects, folded at the end: the largest of +0 and the
    // values that are not NaN is the same whatever order it is taken in.
    KzFloat4 lanes = KzSplat<KzFloat4>(0.0f);
    float p = 0.0f;
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        const V a = KzLoad<V>(l + i);
        const V b = KzLoad<V>(r + i);
        const V m = a < b ? b : a;  // std::max(a, b)
        if constexpr (sizeof(V) == sizeof(float)) {
            p = p < m ? m : p;
        } else {
            lanes = lanes < m ? m : lanes;
        }
    });
    for (std::uint32_t k = 0; k < 4; ++k) {
        p = std::max(p, lanes[k]);
    }
    return p;
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePeakLimiterBlock(const KzBlockCreateArgs& args) {  // 0x10015
    return KzNewBlock<KzPeakLimiterBlock>(args.host, args.inputs, args.outputs);
}
