#include "kernel/engine/gain_stage_block.h"

#include <cmath>
#include <initializer_list>

#include "kernel/blocks/common/float_lanes.h"

namespace {

// |v| by lane: the sign bit cleared, as std::fabs does.
inline KzFloat4 KzGainStageMagnitude(KzFloat4 v) {
    return reinterpret_cast<KzFloat4>(reinterpret_cast<KzInt4>(v) & 0x7FFFFFFF);
}

}  // namespace

KzGainStageBlock::KzGainStageBlock(const KzEngineContext* ctx, float* leftBus, float* rightBus) {
    float* const buses[KZ_BLOCK_BUSES] = {leftBus, rightBus};
    BindBuses(buses, buses);
    SetHost(ctx);
    Reset();
    // Muted: both glides aim at the anti-denormal floor.
    RetargetSmoothers();
}

void KzGainStageBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    leftSmoother.SetHost(ctx);
    rightSmoother.SetHost(ctx);
}

float KzGainStageBlock::GainFromDb() const {
    const float g = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb) / 20.0));
    return invert != 0 ? -g : g;
}

void KzGainStageBlock::RetargetSmoothers() {
    leftSmoother.SetTarget(leftFactor * gain + KZ_ANTI_DENORMAL);
    rightSmoother.SetTarget(rightFactor * gain + KZ_ANTI_DENORMAL);
}

std::uint32_t KzGainStageBlock::SetGain(float db) {
    const float g = std::pow(10.0f, db / 20.0f);
    if (!std::isfinite(g)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // an infinite gain would poison everything downstream
    }
    gainDb = db;
    if (KzLoadParameter(mute) != 0) {
        return KZ_ENGINE_OK;
    }
    gain = invert != 0 ? -g : g;
    RetargetSmoothers();
    return KZ_ENGINE_OK;
}

std::uint32_t KzGainStageBlock::SetBalance(float balance) {
    if (!(balance >= -1.0f && balance <= 1.0f)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    if (balance < 0.0f) {
        leftFactor = 1.0f;
        rightFactor = 1.0f + balance;
    } else {
        rightFactor = 1.0f;
        leftFactor = 1.0f - balance;
    }
    RetargetSmoothers();
    return KZ_ENGINE_OK;
}

std::uint32_t KzGainStageBlock::SetMute(std::uint8_t v) {
    const std::uint8_t muted = v == 1 ? 1 : 0;
    KzStoreParameter(mute, muted);
    if (muted != 0) {
        gain = 0.0f;
        leftSmoother.SetTarget(KZ_ANTI_DENORMAL);
        rightSmoother.SetTarget(KZ_ANTI_DENORMAL);
    } else {
        gain = GainFromDb();
        RetargetSmoothers();
    }
    return KZ_ENGINE_OK;
}

std::uint32_t KzGainStageBlock::SetInvert(std::uint8_t v) {
    invert = v == 1 ? 1 : 0;
    if (KzLoadParameter(mute) == 0) {
        gain = GainFromDb();
        RetargetSmoothers();
    }
    return KZ_ENGINE_OK;
}

void KzGainStageBlock::Reset() {
    leftSmoother.SetGlide3ms();
    rightSmoother.SetGlide3ms();
    leftSmoother.state = KZ_ANTI_DENORMAL;
    rightSmoother.state = KZ_ANTI_DENORMAL;
}

void KzGainStageBlock::Process(std::uint32_t frames) {
    float* const left = in[0];
    float* const right = in[1];
    float* const outLeft = out[0];
    float* const outRight = out[1];
    if (left == nullptr || right == nullptr || outLeft == nullptr || outRight == nullptr) {
        return;
    }
    // Smoothers and meters run in locals and are stored once: as members they would go through
    // memory every frame, since the output buses could alias them as far as the compiler knows.
    // Each glide takes its smoother's aim as one unit, as a setter last stored it.
    KzSmootherGlide smoothL(leftSmoother);
    KzSmootherGlide smoothR(rightSmoother);
    KzPeakMeter peakL = meterA;
    KzPeakMeter peakR = meterB;
    const bool isMono = KzLoadParameter(mono) != 0;
    // Once both glides have arrived where a step maps each state onto itself, bit for bit, they
    // stay there for the whole block (as almost always between changes): the two recursions are
    // left out and the frames, each independent of the others, run four to a vector; the
    // meters then take the block at once (KzPeakMeter::FeedBlock), as the gain smoothers do.
    if (KzSameBits(smoothL.state * smoothL.coefficient + smoothL.increment, smoothL.state) &&
        KzSameBits(smoothR.state * smoothR.coefficient + smoothR.increment, smoothR.state)) {
        const float sL = smoothL.state;
        const float sR = smoothR.state;
        float largestL = 0.0f;
        float largestR = 0.0f;
        KzFloat4 largestL4 = {};
        KzFloat4 largestR4 = {};
        auto step = [&](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            V l;
            V r;
            if (!isMono) {
                l = (KzLoad<V>(left + i) + KzSplat<V>(KZ_ANTI_DENORMAL)) * KzSplat<V>(sL);
                r = (KzLoad<V>(right + i) + KzSplat<V>(KZ_ANTI_DENORMAL)) * KzSplat<V>(sR);
            } else {
                const V m = (KzLoad<V>(left + i) + KzLoad<V>(right + i)) * KzSplat<V>(0.5f) +
                            KzSplat<V>(KZ_ANTI_DENORMAL);
                l = m * KzSplat<V>(sL);
                r = m * KzSplat<V>(sR);
            }
            KzStore(outLeft + i, l);
            KzStore(outRight + i, r);
            if constexpr (sizeof(V) == sizeof(float)) {
                largestL = KzLaneMax(std::fabs(l), largestL);
                largestR = KzLaneMax(std::fabs(r), largestR);
            } else {
                largestL4 = KzLaneMax(KzGainStageMagnitude(l), largestL4);
                largestR4 = KzLaneMax(KzGainStageMagnitude(r), largestR4);
            }
        };
        KzForEachLane(frames, step);
        for (std::uint32_t k = 0; k < 4; ++k) {
            largestL = KzLaneMax(largestL4[k], largestL);
            largestR = KzLaneMax(largestR4[k], largestR);
        }
        // The outputs hold the values themselves (a meter reaching full scale reads them back).
        peakL.FeedBlock(outLeft, frames, largestL);
        peakR.FeedBlock(outRight, frames, largestR);
        meterA = peakL;
        meterB = peakR;
        return;
    }
    auto run = [&]<bool kMono>() {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float sL = smoothL.Step();
            const float sR = smoothR.Step();
            float l;
            float r;
            if constexpr (!kMono) {
                l = (left[i] + KZ_ANTI_DENORMAL) * sL;
                r = (right[i] + KZ_ANTI_DENORMAL) * sR;
            } else {
                const float m = (left[i] + right[i]) * 0.5f + KZ_ANTI_DENORMAL;
                l = m * sL;
                r = m * sR;
            }
            outLeft[i] = l;
            outRight[i] = r;
            peakL.Feed(std::fabs(l));
            peakR.Feed(std::fabs(r));
        }
    };
    if (!isMono) {
        run.operator()<false>();
    } else {
        run.operator()<true>();
    }
    leftSmoother.state = smoothL.state;
    rightSmoother.state = smoothR.state;
    meterA = peakL;
    meterB = peakR;
}

std::uint32_t KzGainStageBlock::Sanitize() {
    std::uint32_t count = leftSmoother.Sanitize() + rightSmoother.Sanitize();
    for (float* v : {&gain, &gainDb, &leftFactor, &rightFactor}) {
        count += KzSanitizeValue(*v, 0.0f);
    }
    return count;
}

std::uint32_t KzGainStageBlock::Update() {
    leftSmoother.Update();
    rightSmoother.Update();
    return 0;
}
