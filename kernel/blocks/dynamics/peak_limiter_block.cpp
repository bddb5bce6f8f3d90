#include "kernel/blocks/dynamics/peak_limiter_block.h"

#include <algorithm>
#include <cmath>

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kPi = 3.141592653589793;

float DbThreshold(float db) {
    return KzGainFromDbNoFloor(db) + KZ_ANTI_DENORMAL;
}

}  // namespace

KzPeakLimiterBlock::KzPeakLimiterBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : threshold1(std::pow(10.0f, 0.228f) + KZ_ANTI_DENORMAL),
      threshold2(std::pow(10.0f, 0.132f) + KZ_ANTI_DENORMAL),
      threshold3(std::pow(10.0f, 0.06f) + KZ_ANTI_DENORMAL),
      inputGain(std::pow(10.0f, 0.23f) + KZ_ANTI_DENORMAL) {
    KzAttachBlock(*this, host, inputs, outputs);
    Reset();
}

void KzPeakLimiterBlock::Reset() {
    level = KZ_ANTI_DENORMAL;
    heldPeak = KZ_ANTI_DENORMAL;
    recentPeak = KZ_ANTI_DENORMAL;
    leftDelay[0] = leftDelay[1] = KZ_ANTI_DENORMAL;
    rightDelay[0] = rightDelay[1] = KZ_ANTI_DENORMAL;
    blockCounter = 0;
}

std::uint32_t KzPeakLimiterBlock::Sanitize() {
    std::uint32_t count = KzSanitizeValue(level, KZ_ANTI_DENORMAL) +
                          KzSanitizeValue(heldPeak, KZ_ANTI_DENORMAL) +
                          KzSanitizeValue(recentPeak, KZ_ANTI_DENORMAL);
    for (std::uint32_t k = 0; k < 2; ++k) {
        count += KzSanitizeValue(leftDelay[k], KZ_ANTI_DENORMAL) +
                 KzSanitizeValue(rightDelay[k], KZ_ANTI_DENORMAL);
    }
    count += KzSanitizeValue(threshold1, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(threshold2, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(threshold3, KZ_ANTI_DENORMAL) +
             KzSanitizeValue(inputGain, KZ_ANTI_DENORMAL);
    count += KzSanitizeValue(releaseRate1, 10.0f) + KzSanitizeValue(releaseRate2, 10.0f) +
             KzSanitizeValue(releaseRate3, KZ_ANTI_DENORMAL) + KzSanitizeValue(releaseRate4, 10.0f);
    return count;
}

std::uint32_t KzPeakLimiterBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    float* rate = nullptr;
    switch (id) {
        case 0:
            threshold1 = DbThreshold(v);
            return KZ_ENGINE_OK;
        case 2:
            threshold2 = DbThreshold(v);
            return KZ_ENGINE_OK;
        case 4:
            threshold3 = DbThreshold(v);
            return KZ_ENGINE_OK;
        case 7:
            inputGain = std::pow(10.0f, v / -20.0f) + KZ_ANTI_DENORMAL;
            return KZ_ENGINE_OK;
        case 1:
            rate = &releaseRate1;
            break;
        case 3:
            rate = &releaseRate2;
            break;
        case 5:
            rate = &releaseRate3;
            break;
        case 6:
            rate = &releaseRate4;
            break;
        default:
            return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // A negative rate would give a release coefficient above 1: the level would run away.
    if (v < 0.0f) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    *rate = v + KZ_ANTI_DENORMAL;
    return KZ_ENGINE_OK;
}

void KzPeakLimiterBlock::Process(std::uint32_t frames) {
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    if (inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr) {
        return;
    }
    if (blockCounter > kPeakInterval) {
        blockCounter = 0;
        heldPeak = recentPeak;
        recentPeak = kLevelFloor;
    }
    blockCounter += frames;

    // Largest signed sample of both channels (negative samples are not folded).
    float p = 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        p = std::max(p, std::max(inL[i], inR[i]));
    }
    p = p * inputGain * kKnee;
    p = std::min(p, kPeakLimit);
    heldPeak = std::max(heldPeak, p);
    recentPeak = std::max(recentPeak, p);

    float releaseRate = releaseRate4;
    if (heldPeak > level * threshold1) {
        releaseRate = releaseRate1;
    } else if (heldPeak > level * threshold2) {
        releaseRate = releaseRate2;
    } else if (heldPeak > level * threshold3) {
        releaseRate = releaseRate3;
    }
    const float c = std::exp(static_cast<float>((static_cast<double>(releaseRate) * -2.0) * kPi /
                                                static_cast<double>(Rate())));

    for (std::uint32_t i = 0; i < frames; ++i) {
        level = (1.0f - c) * heldPeak + c * level;
        const float l = inL[i];
        const float r = inR[i];
        if (level > kKnee) {
            const float gain = KneeGain(level);
            outL[i] = gain * leftDelay[0];
            outR[i] = gain * rightDelay[0];
        } else {
            outL[i] = leftDelay[0] * kMakeup;
            outR[i] = rightDelay[0] * kMakeup;
            if (level < kLevelFloor) {
                level = kLevelFloor;
            }
        }
        leftDelay[0] = leftDelay[1];
        leftDelay[1] = l * kKnee;
        rightDelay[0] = rightDelay[1];
        rightDelay[1] = r * kKnee;
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreatePeakLimiterBlock(const KzBlockCreateArgs& args) {  // 0x10015
    return KzNewBlock<KzPeakLimiterBlock>(args.host, args.inputs, args.outputs);
}
