#include "kernel/blocks/shaper/shaper_curves.h"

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
        KzShapeInPlace(x + i, run, [&clip](auto v) { return KzLevelClipLanes(v, clip); });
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
    if (WithStatelessShape([x, n](auto shape) { KzShapeInPlace(x, n, shape); })) {
        return;
    }
    if (curve_ == KZ_SHAPER_CURVE_LEVEL_CLIP) {
        RunLevelClip(x, n, factor);
        return;
    }
    // The rectifier: curve 2, the high-pass, then the square.
    KzShapeInPlace(x, n, [](auto v) { return KzCubicLanes(v); });
    highPass_.Run(x, n);
    KzShapeInPlace(x, n, [](auto v) { return v * v; });
}
