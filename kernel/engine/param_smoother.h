// One-pole parameter smoothers that blocks embed:
//  - KzParamSmoother glides its state toward a stored target (state = state * c + increment,
//    increment = (1 - c) * target);
//  - KzGainParamSmoother follows an input its owner supplies every sample
//    (state = (state - x) * c + x, or in blend form state = c state + (1 - c) x).
// The coefficient comes from a corner frequency f (exp(-2 pi f / fs)) or a time t over k time
// constants (exp(-k / (t fs))), with products and quotients formed in double precision and
// rounded to float before expf, so results are the same on every build. The owner steps them.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/parameter_store.h"

// The common 3 ms glide: a new target is reached to within e^-4 in 3 ms.
inline constexpr float KZ_GLIDE_3MS_SECONDS = 0.003f;
inline constexpr float KZ_GLIDE_3MS_TIME_CONSTANTS = 4.0f;

class KzParamSmoother : public KzObject {
  public:
    // The constructed pole holds only until the first Update or SetFrequency.
    static constexpr std::uint32_t kInitialCoefficientBits = 0x3F7FEF37u;  // 0.99974388
    static constexpr float kInitialFrequency = 18.0f;

    KzParamSmoother() = default;
    explicit KzParamSmoother(const KzEngineContext* ctx) : KzObject(ctx) {}

    // 2: state = KZ_ANTI_DENORMAL.
    virtual void Reset();
    // 3: target and increment replaced by 0, state and coefficient by KZ_ANTI_DENORMAL, each
    // only when it fails the finite-float rule; answers the count.
    virtual std::uint32_t Sanitize();
    // 4: recompute the coefficient from the stored frequency (when >= 0) and the increment.
    virtual std::uint32_t Update();
    // 5: f < 0 (or not finite): answers 2, nothing changes. No host context: answers 1.
    virtual std::uint32_t SetFrequency(float f);
    // 6: t < 0 (or not finite): answers 2, nothing changes. No host context: answers 1.
    virtual std::uint32_t SetTimeConstant(float t, float k);

    // The common 3 ms glide.
    std::uint32_t SetGlide3ms() {
        return SetTimeConstant(KZ_GLIDE_3MS_SECONDS, KZ_GLIDE_3MS_TIME_CONSTANTS);
    }
    // An embedded smoother's start: host context, target, and the 3 ms glide (which also
    // computes the increment for the target).
    void Start3ms(const KzEngineContext* ctx, float initialTarget) {
        SetHost(ctx);
        SetTarget(initialTarget);
        SetGlide3ms();
    }

    // Set a new target; the state glides to it from where it is. Target and increment are
    // stored as one unit: processing on another processor takes both or neither.
    void SetTarget(float t) { KzStoreParameter(aim, KzGlideAim{t, (1.0f - coefficient) * t}); }
    // The aim as processing on another processor than the setters' reads it.
    KzGlideAim LoadAim() const { return KzLoadParameter(aim); }
    // One per-sample step.
    float Step() {
        state = state * coefficient + increment;
        return state;
    }

    float coefficient = std::bit_cast<float>(kInitialCoefficientBits);
    float state = KZ_ANTI_DENORMAL;
    float frequency = kInitialFrequency;
    // Target and increment: written whole by SetTarget and read whole by LoadAim, where the
    // setters and processing may run on two processors; `target` and `increment` name its
    // halves for code in one thread (the two structs share their layout, so either may be read).
    union {
        KzGlideAim aim{};
        struct {
            float target;
            float increment;
        };
    };

  private:
    // The increment for the stored target after a change of coefficient.
    void RecomputeIncrement() { SetTarget(target); }
};

// The glide of a KzParamSmoother in plain floats, for frame loops that hold several smoothers in
// local arrays: the compiler keeps these in registers, where copies of the smoother itself (which
// carries a vtable) stay in memory. Stepped as KzParamSmoother::Step; store `state` back once.
struct KzSmootherGlide {
    explicit KzSmootherGlide(const KzParamSmoother& s)
        : coefficient(s.coefficient), increment(s.LoadAim().increment), state(s.state) {}

    float Step() {
        state = state * coefficient + increment;
        return state;
    }

    float coefficient;
    float increment;
    float state;
};

// One step of a one-pole low-pass in blend form: c y + (1 - c) x.
inline float KzOnePoleBlend(float y, float x, float c) {
    return c * y + (1.0f - c) * x;
}

class KzGainParamSmoother : public KzObject {
  public:
    KzGainParamSmoother() = default;
    explicit KzGainParamSmoother(const KzEngineContext* ctx) : KzObject(ctx) {}

    virtual void Reset();
    // State and coefficient replaced by KZ_ANTI_DENORMAL when they fail the rule.
    virtual std::uint32_t Sanitize();
    // Recomputes the coefficient from the stored frequency.
    virtual std::uint32_t Update();
    virtual std::uint32_t SetFrequency(float f);
    virtual std::uint32_t SetTimeConstant(float t, float k);

    // One per-sample step following x.
    float Step(float x) {
        state = (state - x) * coefficient + x;
        return state;
    }
    // The same pole in blend form (KzOnePoleBlend), which rounds differently: the envelope
    // detector and follower step it so.
    float Blend(float x) {
        state = KzOnePoleBlend(state, x, coefficient);
        return state;
    }

    float coefficient = 0.0f;
    float state = KZ_ANTI_DENORMAL;
    float frequency = 1.0f;
};

// Coefficient formulas shared by both smoothers (and by blocks that need the same poles).
// exp(-2 pi f / fs): the product with 1/fs and the exponential in double, then rounded.
float KzSmootherFrequencyCoefficient(float f, float invRate);
// exp(-k / (t fs)): the quotient in double, rounded, then expf.
float KzSmootherTimeCoefficient(float t, float k, float rate);
// k / (2 pi t), the corner frequency a time setting stands for.
float KzSmootherTimeFrequency(float t, float k);
