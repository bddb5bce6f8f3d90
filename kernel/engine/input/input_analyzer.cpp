#include "kernel/engine/input/input_analyzer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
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

// The mean of a window, summed oldest first.
float Mean(const float* window) {
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < KzInputAnalyzer::kHistory; ++i) {
        sum += window[i];
    }
    return sum / static_cast<float>(KzInputAnalyzer::kHistory);
}

template <std::size_t N>
void Fill(float (&values)[N], float v) {
    for (float& e : values) {
        e = v;
    }
}

std::uint32_t Bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Subnormal or zero, told from the bits: a float comparison would itself take the slow path.
bool Tiny(float v) {
    return (Bits(v) & 0x7FFFFFFFu) < 0x00800000u;
}

// x + KZ_ANTI_DENORMAL. A subnormal x is far below half a unit of the guard's last place, so
// the sum rounds to the guard itself.
float AddGuard(float x) {
    return Tiny(x) ? KZ_ANTI_DENORMAL : x + KZ_ANTI_DENORMAL;
}

// x - y. Subnormals lie on one grid of 2^-149, where the difference of two is exact: formed on
// their bits as integers. Zero results take the float rule's sign: -0 only for -0 - +0.
float Difference(float x, float y) {
    if (!Tiny(x) || !Tiny(y)) {
        return x - y;
    }
    const auto steps = [](float v) {
        const auto magnitude = static_cast<std::int32_t>(Bits(v) & 0x7FFFFFFFu);
        return (Bits(v) >> 31) != 0 ? -magnitude : magnitude;
    };
    const std::int32_t d = steps(x) - steps(y);
    if (d == 0) {
        return (Bits(x) == 0x80000000u && Bits(y) == 0u) ? -0.0f : 0.0f;
    }
    // Magnitudes up to 2^24 steps: those of 2^23 and above are the bits of the smallest normals.
    const std::uint32_t bits =
        d < 0 ? (0x80000000u | static_cast<std::uint32_t>(-d)) : static_cast<std::uint32_t>(d);
    return std::bit_cast<float>(bits);
}

// x - y for a subnormal x and a y of at least 2^-100 in magnitude (infinity too, not NaN): x is
// below a quarter of a unit of y's last place, so the difference rounds to -y.
float LessTiny(float x, float y) {
    constexpr std::uint32_t kTwoToMinus100 = (127u - 100u) << 23;
    constexpr std::uint32_t kInfinity = 0x7F800000u;
    const std::uint32_t magnitude = Bits(y) & 0x7FFFFFFFu;
    return Tiny(x) && magnitude >= kTwoToMinus100 && magnitude <= kInfinity ? -y : x - y;
}

// Follows a hold with the fast pole while the hold is above the envelope, else the slow one.
float FollowHold(KzGainParamSmoother& envelope, float hold) {
    envelope.coefficient = hold > envelope.state ? kFastPole : kSlowPole;
    return envelope.Step(hold);
}

float Scrubbed(float v) {
    return KzIsAcceptableFloat(v) ? v : 0.0f;
}

// Whether the `count` frames from `frames` are all the bytes of the first.
bool InputRepeats(const std::uint8_t* frames, std::size_t frameBytes, std::uint32_t count) {
    for (std::uint32_t i = 1; i < count; ++i) {
        if (std::memcmp(frames + i * frameBytes, frames, frameBytes) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

float KzInputAnalyzer::StepFollower(KzGainParamSmoother& follower, FixedPoint& fixed, float x) {
    const std::uint32_t state = Bits(follower.state);
    if (state == fixed.state && Bits(x) == fixed.input &&
        Bits(follower.coefficient) == fixed.coefficient) {
        return follower.state;
    }
    const float next = follower.Step(x);
    if (Bits(next) == state) {
        fixed = FixedPoint{state, Bits(x), Bits(follower.coefficient)};
    }
    return next;
}

// Drops the oldest entry and puts v in as the newest. Called once per frame for every history,
// before the frame's start moves on (AnalyzeFrame's end).
void KzInputAnalyzer::Push(Ring& ring, float v) {
    ring[head_] = v;
    ring[head_ + kHistory] = v;
}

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
    head_ = 0;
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
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(sampleBytes);
    const std::uint8_t* const start = source;
    Settled afterFirst{};
    for (std::uint32_t i = 0; i < frames; ++i, source += frameBytes) {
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
        if (i == 0 && frames > 2) {
            Note(afterFirst);
        } else if (i == 1 && frames > 2) {
            Settled afterSecond;
            Note(afterSecond);
            if (std::memcmp(&afterFirst, &afterSecond, sizeof afterFirst) != 0 ||
                !InputRepeats(start + frameBytes, frameBytes, frames - 1)) {
                continue;
            }
            // The second frame gave back the state the first left, from the input every later
            // frame has: they all give its output. Each pushed its entry onto histories whose
            // entries are then all alike, so only the rings' start moves on.
            const std::uint32_t rest = frames - 2;
            for (std::uint32_t k = 0; k < 2; ++k) {
                if (out_[k] != nullptr) {
                    std::fill(out_[k] + 2, out_[k] + frames, smoothO_.state);
                }
            }
            head_ = (head_ + rest) % kHistory;
            settledFrames_ += rest;
            return;
        }
    }
}

void KzInputAnalyzer::Note(Settled& into) const {
    float* v = into.values;
    for (const KzGainParamSmoother* s :
         {&lp1_, &lp2_, &e2_, &smoothA_, &smoothL_, &smoothH_, &smoothR_, &smoothO_}) {
        *v++ = s->state;
        *v++ = s->coefficient;
    }
    for (float f :
         {blend_, lowHold_, lowHoldNext_, highHold_, highHoldNext_, ratioHold_, ratioHoldNext_}) {
        *v++ = f;
    }
    for (const Ring* ring : {&coefHistory_, &blendHistory_, &delay0_, &delay1_}) {
        v = std::copy(Window(*ring), Window(*ring) + kHistory, v);
    }
}

void KzInputAnalyzer::AnalyzeFrame(float x0, float x1, std::uint32_t index) {
    // 1. High-pass both channels (the second at -24 dB) by subtracting a 40 Hz low-pass.
    const float y0 = StepFollower(lp1_, lp1Fixed_, x0);
    const float h0 = Difference(x0, y0);
    const float m = kSecondChannelScale * x1;
    const float y1 = StepFollower(lp2_, lp2Fixed_, m);
    const float h1 = Difference(m, y1);

    // 2. Adaptive low-pass of channel 1 with the pole chosen on the previous frame.
    smoothA_.coefficient = Window(coefHistory_)[kHistory - 1];
    const float a = smoothA_.Step(AddGuard(h0));

    // 3. Low-band envelope over its peak hold.
    const float p = std::fabs(a) + kLowBandFloor;
    lowHold_ = p > lowHold_ ? p : lowHold_;
    lowHoldNext_ = p > lowHoldNext_ ? p : lowHoldNext_;
    FollowHold(smoothL_, lowHold_);

    // 4. High-band envelope (what the low-pass removed).
    const float q = std::fabs(LessTiny(h0, a)) + kHighBandFloor;
    highHold_ = q > highHold_ ? q : highHold_;
    highHoldNext_ = q > highHoldNext_ ? q : highHoldNext_;
    FollowHold(smoothH_, highHold_);

    // 5. Ratio envelope; its square picks the next pole of A, the output pole is their mean.
    const float v = smoothH_.state / smoothL_.state;
    ratioHold_ = v > ratioHold_ ? v : ratioHold_;
    ratioHoldNext_ = v > ratioHoldNext_ ? v : ratioHoldNext_;
    smoothR_.coefficient = ratioHold_ > smoothR_.state ? kFastPole : kSlowPole;
    const float r = smoothR_.Step(ratioHold_);
    const float e = kRatioWeight * (r * r);
    Push(coefHistory_, e < kRatioLimit ? kAdaptiveBase - e : kFastPole);

    // 6. Level follower of |channel 2|.
    const float level1 = std::fabs(x1);
    e2_.coefficient = level1 > e2_.state ? attack_ : release_;
    StepFollower(e2_, e2Fixed_, level1);

    // 7. Blend toward channel 2 while both channels carry the same, quiet signal.
    const float d = std::fabs(std::fabs(x0) - kSecondChannelScale * level1);
    // A subnormal level is far below both thresholds (and its product would be slow).
    const float g = Tiny(e2_.state) ? 0.0f : kLevelScale * e2_.state;
    if (g >= 1.0f || d > kBlendDifferenceLimit) {
        blend_ = 0.0f;
    } else if (g < kBlendRiseLevel) {
        blend_ += blendStep_;
        if (blend_ > 1.0f) {
            blend_ = 1.0f;
        }
    }
    Push(blendHistory_, blend_);

    // 8. Nine-frame delay of both high-passed channels.
    Push(delay0_, h0);
    Push(delay1_, h1);
    head_ = head_ + 1 == kHistory ? 0 : head_ + 1;
    const float kO = Mean(Window(coefHistory_));
    const float b = Mean(Window(blendHistory_)) + KZ_ANTI_DENORMAL;
    const float d0 = Window(delay0_)[0];
    const float d1 = Window(delay1_)[0];

    // 9. Cross-fade and smooth.
    const float u = AddGuard(d0) * (1.0f - b) + AddGuard(d1) * b;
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
