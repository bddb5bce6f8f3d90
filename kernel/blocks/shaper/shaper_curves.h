// The waveshaping curves of the oversampled shaper, applied to each oversampled sample x
// ("clamp" limits x to -1 .. 1 first):
//   1 clamp, (2 - |x|) x                      5 curve 2, the 62 Hz high-pass, then x^2
//   2 clamp, (1.5 - 0.5 x^2) x                6 symmetric knee at +-T
//   3 clamp, (1.25 - 0.25 x^4) x              7 hard limit at -1, knee at +T
//   4 level-dependent asymmetric soft clip
// Any other curve number leaves the signal as it is.
//
// Knee: above T the curve is 1 - 1 / (A x + B), joining the line y = x with the same value and
// slope at T; A = 1 / (1 - T)^2 and B = 1 / (1 - T) - A T. T must lie below 1, where A has its
// pole.
//
// Curve 4: with k = L^2 P5, s = 1 - L P6, u = (1 - s) k and cubic(v) = (1.5 - 0.5 v^2) v, in
// this order: -1 - u < x < -k gives cubic(x + u); x < -1 gives -1; -k < x < k gives cubic(x s);
// k < x < u + 1 gives cubic(x - u); x > 1 gives 1; anything else is unchanged. L follows |y| once
// per base-rate frame (every `factor` samples) through the level follower. With P5 = P6 = 0 it
// is curve 2 with hard limits at +-1.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/shaper/shaper_stage.h"
#include "kernel/engine/param_smoother.h"

enum KzShaperCurveId : std::uint32_t {
    KZ_SHAPER_CURVE_QUADRATIC = 1,
    KZ_SHAPER_CURVE_CUBIC = 2,
    KZ_SHAPER_CURVE_QUINTIC = 3,
    KZ_SHAPER_CURVE_LEVEL_CLIP = 4,
    KZ_SHAPER_CURVE_RECTIFIER = 5,
    KZ_SHAPER_CURVE_KNEE = 6,
    KZ_SHAPER_CURVE_ASYMMETRIC_KNEE = 7,
};

inline float KzClampUnit(float x) {
    if (x > 1.0f) {
        return 1.0f;
    }
    if (x < -1.0f) {
        return -1.0f;
    }
    return x;
}
// (1.5 - 0.5 v^2) v, without the clamp.
inline float KzCubicShape(float v) {
    return (1.5f - 0.5f * (v * v)) * v;
}
inline float KzQuadraticCurve(float x) {
    x = KzClampUnit(x);
    return (2.0f - (x < 0.0f ? -x : x)) * x;
}
inline float KzCubicCurve(float x) {
    return KzCubicShape(KzClampUnit(x));
}
inline float KzQuinticCurve(float x) {
    x = KzClampUnit(x);
    const float x2 = x * x;
    return (1.25f - 0.25f * (x2 * x2)) * x;
}

struct KzKnee {
    // -6 dB, the threshold a shaper is built with.
    static constexpr float kDefaultDb = -6.0f;

    float threshold = 0.0f;  // T
    float a = 1.0f;          // A
    float b = 1.0f;          // B

    // The knee of a threshold of `db` dB (T = 10^(db / 20)); false, and `knee` unchanged, when
    // T is not a finite number below 1.
    static bool FromDb(float db, KzKnee& knee);
    static KzKnee Default();

    float Symmetric(float x) const {
        if (x < -threshold) {
            return -1.0f - 1.0f / (a * x - b);
        }
        if (x > threshold) {
            return 1.0f - 1.0f / (a * x + b);
        }
        return x;
    }
    float Asymmetric(float x) const {
        if (x < -1.0f) {
            return -1.0f;
        }
        if (x > threshold) {
            return 1.0f - 1.0f / (a * x + b);
        }
        return x;
    }
};

struct KzLevelSoftClip {
    float k = 0.0f;
    float s = 1.0f;
    float u = 0.0f;

    void SetShape(float level, float p5, float p6) {
        k = level * level * p5;
        s = 1.0f - level * p6;
        u = (1.0f - s) * k;
    }

    float Apply(float x) const {
        if (-1.0f - u < x && x < -k) {
            return KzCubicShape(x + u);
        }
        if (x < -1.0f) {
            return -1.0f;
        }
        if (-k < x && x < k) {
            return KzCubicShape(x * s);
        }
        if (k < x && x < u + 1.0f) {
            return KzCubicShape(x - u);
        }
        if (x > 1.0f) {
            return 1.0f;
        }
        return x;
    }
};

// The curves written once over a lane type V (float, or KzFloat4 for four independent samples;
// the stateless ones also eight lanes, in the interpolator built for 256-bit vectors); the
// selects keep the priority of the scalar branches in shaper_curves.h, NaN included.
template <typename V>
V KzClampUnitLanes(V x) {
    // 1 < x ? 1 : x, then -1 > x ? -1 : x.
    return KzLaneMax(KzSplat<V>(-1.0f), KzLaneMin(KzSplat<V>(1.0f), x));
}

template <typename V>
V KzCubicShapeLanes(V v) {
    return (KzSplat<V>(1.5f) - KzSplat<V>(0.5f) * (v * v)) * v;
}

template <typename V>
V KzQuadraticLanes(V x) {
    x = KzClampUnitLanes(x);
    const V magnitude = x < KzSplat<V>(0.0f) ? -x : x;
    return (KzSplat<V>(2.0f) - magnitude) * x;
}

template <typename V>
V KzCubicLanes(V x) {
    return KzCubicShapeLanes(KzClampUnitLanes(x));
}

template <typename V>
V KzQuinticLanes(V x) {
    x = KzClampUnitLanes(x);
    const V x2 = x * x;
    return (KzSplat<V>(1.25f) - KzSplat<V>(0.25f) * (x2 * x2)) * x;
}

// The knee's upper and lower arms, both computed and selected by lane.
template <typename V>
V KzUpperKneeLanes(V x, const KzKnee& knee) {
    return KzSplat<V>(1.0f) - KzSplat<V>(1.0f) / (KzSplat<V>(knee.a) * x + KzSplat<V>(knee.b));
}

template <typename V>
V KzSymmetricKneeLanes(V x, const KzKnee& knee) {
    const V lower =
        KzSplat<V>(-1.0f) - KzSplat<V>(1.0f) / (KzSplat<V>(knee.a) * x - KzSplat<V>(knee.b));
    const V y = x > KzSplat<V>(knee.threshold) ? KzUpperKneeLanes(x, knee) : x;
    return x < KzSplat<V>(-knee.threshold) ? lower : y;
}

template <typename V>
V KzAsymmetricKneeLanes(V x, const KzKnee& knee) {
    const V y = x > KzSplat<V>(knee.threshold) ? KzUpperKneeLanes(x, knee) : x;
    return x < KzSplat<V>(-1.0f) ? KzSplat<V>(-1.0f) : y;
}

// KzLevelSoftClip::Apply by lane: the conditions from last to first, each later select
// overriding the earlier ones as the earlier branch would have returned first. (`&` joins two
// comparisons alike for bools and for lane masks.)
template <typename V>
V KzLevelClipLanes(V x, const KzLevelSoftClip& clip) {
    const V k = KzSplat<V>(clip.k);
    const V u = KzSplat<V>(clip.u);
    V y = KzLaneMin(KzSplat<V>(1.0f), x);  // x > 1 ? 1 : x
    y = ((k < x) & (x < KzSplat<V>(clip.u + 1.0f))) ? KzCubicShapeLanes(x - u) : y;
    y = ((-k < x) & (x < k)) ? KzCubicShapeLanes(x * KzSplat<V>(clip.s)) : y;
    y = x < KzSplat<V>(-1.0f) ? KzSplat<V>(-1.0f) : y;
    return ((KzSplat<V>(-1.0f - clip.u) < x) & (x < -k)) ? KzCubicShapeLanes(x + u) : y;
}

// The curve stage with its state: the curve number, the knee, curve 4's shape values, level
// follower and sample counter, and curve 5's high-pass.
class KzShaperCurve {
  public:
    static constexpr float kFollowerFrequency = 0.1f;  // Hz, until set

    KzShaperCurve();

    // The host context for the follower and the high-pass; both compute their coefficients.
    void SetHost(const KzEngineContext* host);
    // Follower and high-pass recompute their coefficients for the host's rate.
    void Update();
    // Follower and high-pass states to 1e-15, the counter to 0, P5 = P6 = 0.
    void Reset();
    // The follower's and high-pass's repairs, plus P5 and P6 (to 1e-15); a knee with a bad T, A
    // or B becomes the default knee. Answers the count of bad values.
    std::uint32_t Sanitize();

    void SetCurve(std::uint32_t curve) { curve_ = curve; }
    void SetKnee(const KzKnee& knee) { knee_ = knee; }
    // The level follower's corner frequency; the follower's own answer (2 for f < 0).
    std::uint32_t SetFollowerFrequency(float f) { return follower_.SetFrequency(f); }
    void SetP5(float v) { p5_ = v; }
    void SetP6(float v) { p6_ = v; }

    // Shapes n samples in place; `factor` oversampled samples make one base-rate frame.
    void Run(float* x, std::uint32_t n, std::uint32_t factor);
    // When the curve keeps no state (every curve but 4 and 5), calls body(shape) with `shape`
    // the curve as a generic function of a lane (float or KzFloat4), shaping each sample as Run
    // does, and answers true; answers false for curves 4 and 5, which only Run can shape.
    template <class Body>
    bool WithStatelessShape(Body body) const;

    std::uint32_t Curve() const { return curve_; }
    const KzKnee& Knee() const { return knee_; }
    float Level() const { return follower_.state; }

  private:
    void RunLevelClip(float* x, std::uint32_t n, std::uint32_t factor);

    std::uint32_t curve_ = KZ_SHAPER_CURVE_QUADRATIC;
    KzKnee knee_;
    KzLevelSoftClip clip_;
    float p5_ = 0.0f;
    float p6_ = 0.0f;
    std::uint32_t counter_ = 0;
    KzGainParamSmoother follower_;
    KzShaperStage highPass_;
};

template <class Body>
bool KzShaperCurve::WithStatelessShape(Body body) const {
    const KzKnee knee = knee_;
    switch (curve_) {
        case KZ_SHAPER_CURVE_QUADRATIC:
            body([](auto v) { return KzQuadraticLanes(v); });
            return true;
        case KZ_SHAPER_CURVE_CUBIC:
            body([](auto v) { return KzCubicLanes(v); });
            return true;
        case KZ_SHAPER_CURVE_QUINTIC:
            body([](auto v) { return KzQuinticLanes(v); });
            return true;
        case KZ_SHAPER_CURVE_LEVEL_CLIP:
        case KZ_SHAPER_CURVE_RECTIFIER:
            return false;
        case KZ_SHAPER_CURVE_KNEE:
            body([knee](auto v) { return KzSymmetricKneeLanes(v, knee); });
            return true;
        case KZ_SHAPER_CURVE_ASYMMETRIC_KNEE:
            body([knee](auto v) { return KzAsymmetricKneeLanes(v, knee); });
            return true;
        default:
            body([](auto v) { return v; });  // unshaped
            return true;
    }
}
