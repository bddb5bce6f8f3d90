#include "kernel/engine/input/input_analyzer.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

#include "kernel/engine/audio/input_converters.h"

namespace {

constexpr float kLowPassHz = 40.0f;
constexpr float kInitialAdaptivePole = 0.55f;
constexpr float kInitialEnvelopePole = 0.999f;
constexpr float kFastPole = 0.043f;             // envelope rising toward a higher hold
constexpr float kSlowPole = 0.995f;             // envelope falling
constexpr float kSecondChannelScale = 0.0625f;  // -24 dB
constexpr float kLowBandFloor = 1e-4f;
constexpr float kHighBandFloor = 1e-6f;
constexpr float kRatioWeight = 12.0f;
constexpr float kRatioLimit = 0.706f;
constexpr float kAdaptiveBase = 0.75f;
constexpr float kLevelScale = 1.4125f;
constexpr float kBlendDifferenceLimit = 0.15f;
constexpr float kBlendRiseLevel = 0.5f;
constexpr double kBlendRiseSeconds = 0.064;

float Mean(const float (&values)[KzInputAnalyzer::kHistory]) {
    float sum = 0.0f;
    for (float v : values) {
        sum += v;
    }
    return sum / static_cast<float>(KzInputAnalyzer::kHistory);
}

// Drops the oldest entry (index 0) and puts v in as the newest.
void Push(float (&values)[KzInputAnalyzer::kHistory], float v) {
    for (std::uint32_t i = 0; i + 1 < KzInputAnalyzer::kHistory; ++i) {
        values[i] = values[i + 1];
    }
    values[KzInputAnalyzer::kHistory - 1] = v;
}

void Fill(float (&values)[KzInputAnalyzer::kHistory], float v) {
    for (float& e : values) {
        e = v;
    }
}

// Follows a hold with the fast pole while the hold is above the envelope, else the slow one.
float FollowHold(KzGainParamSmoother& envelope, float hold) {
    envelope.coefficient = hold > envelope.state ? kFastPole : kSlowPole;
    return envelope.Step(hold);
}

float Scrubbed(float v) {
    return KzIsAcceptableFloat(v) ? v : 0.0f;
}

}  // namespace

void KzInputAnalyzer::SetHost(const KzEngineContext* ctx) {
    host_ = ctx;
    for (KzGainParamSmoother* s :
         {&lp1_, &lp2_, &e2_, &smoothA_, &smoothL_, &smoothH_, &smoothR_, &smoothO_}) {
        s->SetHost(ctx);
    }
}

void KzInputAnalyzer::BindBuses(float* const* inputs, float* const* outputs) {
    for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
        in_[i] = inputs != nullptr ? inputs[i] : nullptr;
        out_[i] = outputs != nullptr ? outputs[i] : nullptr;
    }
}

void KzInputAnalyzer::Reset() {
    lp1_.SetHost(host_);
    lp2_.SetHost(host_);
    lp1_.SetFrequency(kLowPassHz);
    lp2_.SetFrequency(kLowPassHz);
    lp1_.Reset();
    lp2_.Reset();
    e2_.Reset();
    blend_ = 0.0f;

    const double rate = host_ != nullptr ? host_->rate : KzEngineContext{}.rate;
    attack_ = std::exp(static_cast<float>(-std::numbers::pi));
    release_ = std::exp(static_cast<float>(-100.0 * std::numbers::pi / rate));
    blendStep_ = static_cast<float>(1.0 / (kBlendRiseSeconds * rate));

    frameCounter_ = 0;
    lowHold_ = lowHoldNext_ = KZ_ANTI_DENORMAL;
    highHold_ = highHoldNext_ = KZ_ANTI_DENORMAL;
    ratioHold_ = ratioHoldNext_ = KZ_ANTI_DENORMAL;

    smoothA_.coefficient = kInitialAdaptivePole;
    smoothL_.coefficient = kInitialEnvelopePole;
    smoothH_.coefficient = kInitialEnvelopePole;
    smoothR_.coefficient = kInitialEnvelopePole;
    smoothO_.coefficient = kInitialAdaptivePole;
    for (KzGainParamSmoother* s : {&smoothA_, &smoothL_, &smoothH_, &smoothR_, &smoothO_}) {
        s->state = KZ_ANTI_DENORMAL;
    }
    Fill(coefHistory_, kInitialAdaptivePole);
    Fill(blendHistory_, KZ_ANTI_DENORMAL);
    Fill(delay0_, KZ_ANTI_DENORMAL);
    Fill(delay1_, KZ_ANTI_DENORMAL);
}

void KzInputAnalyzer::Analyze(const std::uint8_t* source, std::uint32_t frames,
                              KzSampleCoding coding) {
    if (frames > KZ_BLOCK_FRAMES) {
        frames = KZ_BLOCK_FRAMES;
    }
    frameCounter_ += frames;
    if (frameCounter_ > kHoldFrames) {
        frameCounter_ = 0;
        lowHold_ = lowHoldNext_;
        highHold_ = highHoldNext_;
        ratioHold_ = ratioHoldNext_;
        lowHoldNext_ = highHoldNext_ = ratioHoldNext_ = KZ_ANTI_DENORMAL;
    }
    const std::uint32_t sampleBytes = KzSampleBytes(coding);
    for (std::uint32_t i = 0; i < frames; ++i, source += 2 * sampleBytes) {
        float x0;
        float x1;
        switch (coding) {
            case KzSampleCoding::Pcm16:
                x0 = KzPcm16ToFloat(source);
                x1 = KzPcm16ToFloat(source + 2);
                break;
            case KzSampleCoding::Pcm24:
                x0 = KzPcm24ToFloat(source);
                x1 = KzPcm24ToFloat(source + 3);
                break;
            default:
                x0 = Scrubbed(KzLoadFloat(source));
                x1 = Scrubbed(KzLoadFloat(source + 4));
                break;
        }
        AnalyzeFrame(x0, x1, i);
    }
}

void KzInputAnalyzer::AnalyzeFrame(float x0, float x1, std::uint32_t index) {
    // 1. High-pass both channels (the second at -24 dB) by subtracting a 40 Hz low-pass.
    const float y0 = lp1_.Step(x0);
    const float h0 = x0 - y0;
    const float m = kSecondChannelScale * x1;
    const float y1 = lp2_.Step(m);
    const float h1 = m - y1;

    // 2. Adaptive low-pass of channel 1 with the pole chosen on the previous frame.
    smoothA_.coefficient = coefHistory_[kHistory - 1];
    const float a = smoothA_.Step(h0 + KZ_ANTI_DENORMAL);

    // 3. Low-band envelope over its peak hold.
    const float p = std::fabs(a) + kLowBandFloor;
    lowHold_ = p > lowHold_ ? p : lowHold_;
    lowHoldNext_ = p > lowHoldNext_ ? p : lowHoldNext_;
    FollowHold(smoothL_, lowHold_);

    // 4. High-band envelope (what the low-pass removed).
    const float q = std::fabs(h0 - a) + kHighBandFloor;
    highHold_ = q > highHold_ ? q : highHold_;
    highHoldNext_ = q > highHoldNext_ ? q : highHoldNext_;
    FollowHold(smoothH_, highHold_);

    // 5. Ratio envelope; its square picks the next pole of A, the output pole is their mean.
    const float v = smoothH_.state / smoothL_.state;
    ratioHold_ = v > ratioHold_ ? v : ratioHold_;
    ratioHoldNext_ = v > ratioHoldNext_ ? v : ratioHoldNext_;
    smoothR_.coefficient = ratioHold_ > smoothR_.state ? kFastPole : kSlowPole;
    Push(coefHistory_, coefHistory_[kHistory - 1]);
    const float r = smoothR_.Step(ratioHold_);
    const float e = kRatioWeight * (r * r);
    coefHistory_[kHistory - 1] = e < kRatioLimit ? kAdaptiveBase - e : kFastPole;
    const float kO = Mean(coefHistory_);

    // 6. Level follower of |channel 2|.
    const float level1 = std::fabs(x1);
    e2_.coefficient = level1 > e2_.state ? attack_ : release_;
    e2_.Step(level1);

    // 7. Blend toward channel 2 while both channels carry the same, quiet signal.
    const float d = std::fabs(std::fabs(x0) - kSecondChannelScale * level1);
    const float g = kLevelScale * e2_.state;
    if (g >= 1.0f || d > kBlendDifferenceLimit) {
        blend_ = 0.0f;
    } else if (g < kBlendRiseLevel) {
        blend_ += blendStep_;
        if (blend_ > 1.0f) {
            blend_ = 1.0f;
        }
    }
    Push(blendHistory_, blend_);
    const float b = Mean(blendHistory_) + KZ_ANTI_DENORMAL;

    // 8. Nine-frame delay of both high-passed channels.
    Push(delay0_, h0);
    Push(delay1_, h1);
    const float d0 = delay0_[0];
    const float d1 = delay1_[0];

    // 9. Cross-fade and smooth.
    const float u = (d0 + KZ_ANTI_DENORMAL) * (1.0f - b) + (d1 + KZ_ANTI_DENORMAL) * b;
    smoothO_.coefficient = kO;
    const float o = smoothO_.Step(u);

    // 10. Both outputs carry the result.
    if (out_[0] != nullptr) {
        out_[0][index] = o;
    }
    if (out_[1] != nullptr) {
        out_[1][index] = o;
    }
}
