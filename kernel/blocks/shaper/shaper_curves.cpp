#include "kernel/blocks/shaper/shaper_curves.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/engine_message.h"

bool KzKnee::FromDb(float db, KzKnee& knee) {
    const float t = KzGainFromDbNoFloor(db);
    if (!KzIsAcceptableFloat(t) || !(t < 1.0f)) {
        return false;  // overflow, or the pole of A at T = 1 inside the curve's range
    }
    const float a = 1.0f / ((1.0f - t) * (1.0f - t));
    knee.threshold = t;
    knee.a = a;
    knee.b = 1.0f / (1.0f - t) - a * t;
    return true;
}

KzKnee KzKnee::Default() {
    KzKnee knee;
    FromDb(kDefaultDb, knee);
    return knee;
}

KzShaperCurve::KzShaperCurve() : knee_(KzKnee::Default()) {
    follower_.frequency = kFollowerFrequency;
}

void KzShaperCurve::SetHost(const KzEngineContext* host) {
    follower_.SetHost(host);
    follower_.Update();
    highPass_.SetHost(host);
}

void KzShaperCurve::Update() {
    follower_.Update();
    highPass_.Update();
}

void KzShaperCurve::Reset() {
    follower_.Reset();
    highPass_.Reset();
    counter_ = 0;
    p5_ = 0.0f;
    p6_ = 0.0f;
}

std::uint32_t KzShaperCurve::Sanitize() {
    // A knee that a repair would leave with its pole inside the curve's range is replaced by the
    // default knee as a whole.
    KzKnee knee = knee_;
    const std::uint32_t kneeRepairs = KzSanitizeValue(knee.threshold, 0.0f) +
                                      KzSanitizeValue(knee.a, 0.0f) + KzSanitizeValue(knee.b, 0.0f);
    if (kneeRepairs != 0) {
        knee_ = KzKnee::Default();
    }
    return follower_.Sanitize() + highPass_.Sanitize() + KzSanitizeValue(p5_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(p6_, KZ_ANTI_DENORMAL) + kneeRepairs;
}

namespace {

// The curves written once over a lane type V (float, or KzFloat4 for four independent samples);
// the selects keep the priority of the scalar branches in shaper_curves.h, NaN included.
template <typename V>
V ClampUnitLanes(V x) {
    // 1 < x ? 1 : x, then -1 > x ? -1 : x.
    return KzLaneMax(KzSplat<V>(-1.0f), KzLaneMin(KzSplat<V>(1.0f), x));
}

template <typename V>
V CubicShapeLanes(V v) {
    return (KzSplat<V>(1.5f) - KzSplat<V>(0.5f) * (v * v)) * v;
}

template <typename V>
V QuadraticLanes(V x) {
    x = ClampUnitLanes(x);
    const V magnitude = x < KzSplat<V>(0.0f) ? -x : x;
    return (KzSplat<V>(2.0f) - magnitude) * x;
}

template <typename V>
V CubicLanes(V x) {
    return CubicShapeLanes(ClampUnitLanes(x));
}

template <typename V>
V QuinticLanes(V x) {
    x = ClampUnitLanes(x);
    const V x2 = x * x;
    return (KzSplat<V>(1.25f) - KzSplat<V>(0.25f) * (x2 * x2)) * x;
}

// The knee's upper and lower arms, both computed and selected by lane.
template <typename V>
V UpperKneeLanes(V x, const KzKnee& knee) {
    return KzSplat<V>(1.0f) - KzSplat<V>(1.0f) / (KzSplat<V>(knee.a) * x + KzSplat<V>(knee.b));
}

template <typename V>
V SymmetricKneeLanes(V x, const KzKnee& knee) {
    const V lower =
        KzSplat<V>(-1.0f) - KzSplat<V>(1.0f) / (KzSplat<V>(knee.a) * x - KzSplat<V>(knee.b));
    const V y = x > KzSplat<V>(knee.threshold) ? UpperKneeLanes(x, knee) : x;
    return x < KzSplat<V>(-knee.threshold) ? lower : y;
}

template <typename V>
V AsymmetricKneeLanes(V x, const KzKnee& knee) {
    const V y = x > KzSplat<V>(knee.threshold) ? UpperKneeLanes(x, knee) : x;
    return x < KzSplat<V>(-1.0f) ? KzSplat<V>(-1.0f) : y;
}

// KzLevelSoftClip::Apply by lane: the conditions from last to first, each later select
// overriding the earlier ones as the earlier branch would have returned first. (`&` joins two
// comparisons alike for bools and for lane masks.)
template <typename V>
V LevelClipLanes(V x, const KzLevelSoftClip& clip) {
    const V k = KzSplat<V>(clip.k);
    const V u = KzSplat<V>(clip.u);
    V y = KzLaneMin(KzSplat<V>(1.0f), x);  // x > 1 ? 1 : x
    y = (k < x) & (x < KzSplat<V>(clip.u + 1.0f)) ? CubicShapeLanes(x - u) : y;
    y = (-k < x) & (x < k) ? CubicShapeLanes(x * KzSplat<V>(clip.s)) : y;
    y = x < KzSplat<V>(-1.0f) ? KzSplat<V>(-1.0f) : y;
    return (KzSplat<V>(-1.0f - clip.u) < x) & (x < -k) ? CubicShapeLanes(x + u) : y;
}

}  // namespace

void KzShaperCurve::RunLevelClip(float* x, std::uint32_t n, std::uint32_t factor) {
    KzLevelSoftClip clip = clip_;
    std::uint32_t counter = counter_;
    const float p5 = p5_;
    const float p6 = p6_;
    KzGainParamSmoother follower = follower_;
    std::uint32_t i = 0;
    while (i < n) {
        // The samples up to and including the one after which the follower steps share one
        // shape; the follower steps on the magnitude of the last of them.
        const std::uint32_t untilStep = counter + 1 >= factor ? 1 : factor - counter;
        const std::uint32_t run = untilStep < n - i ? untilStep : n - i;
        KzShapeInPlace(x + i, run, [&clip](auto v) { return LevelClipLanes(v, clip); });
        i += run;
        if (run < untilStep) {
            counter += run;
            break;
        }
        counter = 0;
        const float y = x[i - 1];
        clip.SetShape(follower.Step(y < 0.0f ? -y : y), p5, p6);
    }
    follower_.state = follower.state;
    clip_ = clip;
    counter_ = counter;
}

void KzShaperCurve::Run(float* x, std::uint32_t n, std::uint32_t factor) {
    const KzKnee knee = knee_;
    switch (curve_) {
        case KZ_SHAPER_CURVE_QUADRATIC:
            KzShapeInPlace(x, n, [](auto v) { return QuadraticLanes(v); });
            break;
        case KZ_SHAPER_CURVE_CUBIC:
            KzShapeInPlace(x, n, [](auto v) { return CubicLanes(v); });
            break;
        case KZ_SHAPER_CURVE_QUINTIC:
            KzShapeInPlace(x, n, [](auto v) { return QuinticLanes(v); });
            break;
        case KZ_SHAPER_CURVE_LEVEL_CLIP:
            RunLevelClip(x, n, factor);
            break;
        case KZ_SHAPER_CURVE_RECTIFIER:
            KzShapeInPlace(x, n, [](auto v) { return CubicLanes(v); });
            highPass_.Run(x, n);
            KzShapeInPlace(x, n, [](auto v) { return v * v; });
            break;
        case KZ_SHAPER_CURVE_KNEE:
            KzShapeInPlace(x, n, [&knee](auto v) { return SymmetricKneeLanes(v, knee); });
            break;
        case KZ_SHAPER_CURVE_ASYMMETRIC_KNEE:
            KzShapeInPlace(x, n, [&knee](auto v) { return AsymmetricKneeLanes(v, knee); });
            break;
        default:
            break;  // unshaped
    }
}
