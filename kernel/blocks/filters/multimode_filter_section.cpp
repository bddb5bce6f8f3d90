/*
 * Builds the coefficients of one second-order section as the product of two first-order sections
 * chosen by the mode, and runs them through the stored words. The parameter table sends mode
 * changes to SetMode and frequency and gain changes to the four smoothers' targets. Design steps
 * each smoother once per block, keeps the stepped values for Settled and the getters, and writes
 * b0..b2, f1 and f2 for ProcessSample and ProcessBlock. Reset, reached from SetHost, SetMode and
 * Update, makes the smoothers jump to their targets and restores the state words.
 */
#include "kernel/blocks/filters/multimode_filter_section.h"

#include <cmath>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/filters/shelf_design.h"
#include "kernel/engine/engine_message.h"

namespace {

// Passed to every smoother's SetFrequency in Update; before the first Update the smoothers keep
// their constructed pole.
constexpr float kMultimodeSmoothing = 128.0f;

// One first-order section: y = c0*x + c1*x[n-1] + r*y[n-1].
struct FirstOrder {
    float c0;
    float c1;
    float r;
};

// Mode 0 uses this for both halves, giving b0 = 1 and every other coefficient 0.
constexpr FirstOrder kPass = {1.0f, 0.0f, 0.0f};
constexpr FirstOrder kSilent = {0.0f, 0.0f, 0.0f};

// The shelves' linear gain for a gain in dB.
float MultimodeShelfGain(float db) {
    // 6 dB gives about 1.995, -20 dB gives 0.1 and 0 dB gives 1.
    return std::pow(10.0f, db * 0.05f);
}

// The bilinear prewarp tan(pi F / fs), pi/fs rounded to float first.
float Prewarp(float f, float rate) {
    const auto w = static_cast<float>(kz_shelf::kPi / static_cast<double>(rate));
    return std::tan(f * w);
}

FirstOrder LowPass(float k) {
    // Example: f = fs/4 gives k = tan(pi/4) = 1, so c = 0.5 and r = 0; r moves from near 1 toward
    // -1 as k grows.
    const float c = k / (1.0f + k);
    return {c, c, (1.0f - k) / (1.0f + k)};
}

// The high-pass with its sign turned over.
FirstOrder InvertedHighPass(float k) {
    // With k = 1 this gives {-0.5, 0.5, 0}: the DC gain c0 + c1 is 0 and the Nyquist gain (c0 -
    // c1)/(1 + r) is -1.
    const float c = 1.0f / (1.0f + k);
    return {-c, c, (1.0f - k) / (1.0f + k)};
}

// Gain V at DC, 1 at Nyquist. a = pi*F/fs, rounded to float once.
FirstOrder LowShelf(float f, float v, float rate) {
    const auto a =
        static_cast<float>(static_cast<double>(f) * kz_shelf::kPi / static_cast<double>(rate));
    float p = 0.0f;
    float q = 0.0f;
    // Both tangent arguments stay at or below a (a*v when v <= 1, a/v otherwise), so a corner
    // below fs/2 keeps them under pi/2.
    if (v <= 1.0f) {
        p = 1.0f / std::tan(a);
        q = 1.0f / std::tan(a * v);
    } else {
        p = 1.0f / std::tan(a / v);
        q = 1.0f / std::tan(a);
    }
    // Algebraically the DC gain (c0 + c1)/(1 - r) is v and the Nyquist gain is v*q/p; with v =
    // 0.5, q/p = tan a / tan(a/2) is about 2, so Nyquist comes out near 1.
    const double h = 1.0 / (static_cast<double>(p) + 1.0);
    const double vd = v;
    return {static_cast<float>(vd * (static_cast<double>(q) + 1.0) * h),
            static_cast<float>(vd * (1.0 - static_cast<double>(q)) * h),
            static_cast<float>((static_cast<double>(p) - 1.0) * h)};
}

// 1 at DC, V at Nyquist.
FirstOrder HighShelf(float f, float v, float rate) {
    float p = 0.0f;
    float q = 0.0f;
    kz_shelf::HighShelfTerms(f, v, rate, p, q);
    // Algebraically the DC gain is 1 and the Nyquist gain is q/p, which is about v.
    return {(q + 1.0f) / (p + 1.0f), (1.0f - q) / (p + 1.0f), (p - 1.0f) / (p + 1.0f)};
}

}  // namespace

void KzMultiModeFilterSection::SetHost(const KzEngineContext* ctx) {
    KzObject::SetHost(ctx);
    gain1Smoother_.SetHost(ctx);
    gain2Smoother_.SetHost(ctx);
    frequency1Smoother_.SetHost(ctx);
    frequency2Smoother_.SetHost(ctx);
    Reset();
}

void KzMultiModeFilterSection::Reset() {
    words_.s1 = KZ_ANTI_DENORMAL;
    words_.s2 = KZ_ANTI_DENORMAL;
    KzParamSmoother* smoothers[] = {&gain1Smoother_, &gain2Smoother_, &frequency1Smoother_,
                                    &frequency2Smoother_};
    for (KzParamSmoother* s : smoothers) {
        // The next Design's Step starts at the target, so a reset section has no glide left.
        s->state = s->target;
    }
}

std::uint32_t KzMultiModeFilterSection::Sanitize() {
    // The state words are repaired too: a bad value there would otherwise persist, since Design
    // rewrites only the coefficients.
    std::uint32_t replaced = KzSanitizeValue(gain2_, 0.0f) + KzSanitizeValue(frequency2_, 0.0f) +
                             KzSanitizeValue(words_.s1, KZ_ANTI_DENORMAL) +
                             KzSanitizeValue(words_.s2, KZ_ANTI_DENORMAL);
    replaced += gain1Smoother_.Sanitize();
    replaced += gain2Smoother_.Sanitize();
    replaced += frequency1Smoother_.Sanitize();
    replaced += frequency2Smoother_.Sanitize();
    return replaced;
}

const KzParamTableOf<KzMultiModeFilterSection>& KzMultiModeFilterSection::Params() {
    using Row = KzParamRowOf<KzMultiModeFilterSection>;
    // Because the mode row has a count of 2, alias id 1 also reaches SetMode; ids outside the
    // table answer KZ_ENGINE_OK.
    static constexpr Row kRows[] = {
        // The mode: an integer parameter, no float test, no conversion.
        {.id = kParamMode,
         .count = 2,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzMultiModeFilterSection::SetMode>},
        // A cut-off outside 0 .. fs/2 would make the tangent design unstable.
        {.id = kParamFrequency1,
         .range = KzParamRange::Cutoff(),
         .apply = &KzParamCall<&KzMultiModeFilterSection::SetFrequency1Target>},
        {.id = kParamGain1, .apply = &KzParamCall<&KzMultiModeFilterSection::SetGain1Target>},
        {.id = kParamFrequency2,
         .range = KzParamRange::Cutoff(),
         .apply = &KzParamCall<&KzMultiModeFilterSection::SetFrequency2Target>},
        {.id = kParamGain2, .apply = &KzParamCall<&KzMultiModeFilterSection::SetGain2Target>},
    };
    static constexpr KzParamTableOf<KzMultiModeFilterSection> kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK});
    return kTable;
}

void KzMultiModeFilterSection::SetMode(std::uint32_t mode) {
    mode_ = mode;
    Reset();
}

void KzMultiModeFilterSection::Update() {
    KzParamSmoother* smoothers[] = {&gain1Smoother_, &gain2Smoother_, &frequency1Smoother_,
                                    &frequency2Smoother_};
    for (KzParamSmoother* s : smoothers) {
        s->Update();
        s->SetFrequency(kMultimodeSmoothing);
    }
    // Because SetMode resets, a rate change makes every parameter jump to its target.
    SetMode(mode_);
}

bool KzMultiModeFilterSection::Settled() const {
    if (host == nullptr) {
        return true;  // Design does nothing
    }
    const auto stays = [](const KzParamSmoother& s, float used) {
        // The smoother must not move, and its state must match, bit for bit, the value Design last
        // used.
        return KzSmootherSettled(s) && KzSameBits(s.state, used);
    };
    return stays(gain1Smoother_, gain1_) && stays(gain2Smoother_, gain2_) &&
           stays(frequency1Smoother_, frequency1_) && stays(frequency2Smoother_, frequency2_);
}

void KzMultiModeFilterSection::Design() {
    if (host == nullptr) {
        return;  // no rate to design for
    }
    gain1_ = gain1Smoother_.Step();
    gain2_ = gain2Smoother_.Step();
    frequency1_ = frequency1Smoother_.Step();
    frequency2_ = frequency2Smoother_.Step();

    // Each mode computes only the terms it uses: the prewarped corners (1-3) or the shelf
    // gains (4-6).
    const float rate = host->rate;

    FirstOrder a = kSilent;
    FirstOrder b = kSilent;
    switch (mode_) {
        case 0:
            a = kPass;
            b = kPass;
            break;
        case 1:
            a = LowPass(Prewarp(frequency1_, rate));
            b = LowPass(Prewarp(frequency2_, rate));
            break;
        case 2:
            a = InvertedHighPass(Prewarp(frequency1_, rate));
            b = InvertedHighPass(Prewarp(frequency2_, rate));
            break;
        case 3:
            a = LowPass(Prewarp(frequency1_, rate));
            b = InvertedHighPass(Prewarp(frequency2_, rate));
            break;
        case 4:
            a = LowShelf(frequency1_, MultimodeShelfGain(gain1_), rate);
            b = LowShelf(frequency2_, MultimodeShelfGain(gain2_), rate);
            break;
        case 5:
            a = HighShelf(frequency1_, MultimodeShelfGain(gain1_), rate);
            b = HighShelf(frequency2_, MultimodeShelfGain(gain2_), rate);
            break;
        case 6:
            a = LowShelf(frequency1_, MultimodeShelfGain(gain1_), rate);
            b = HighShelf(frequency2_, MultimodeShelfGain(gain2_), rate);
            break;
        default:
            break;  // unknown modes give all-zero coefficients
    }
    // The numerators multiply into b0..b2, and (1 - a.r z^-1)(1 - b.r z^-1) gives f1 and f2.
    // Example: mode 3 with k = 1 for both gives b0 = -0.25, b1 = 0, b2 = 0.25 and f1 = f2 = 0.
    words_.b0 = a.c0 * b.c0;
    words_.b1 = a.c0 * b.c1 + a.c1 * b.c0;
    words_.b2 = a.c1 * b.c1;
    words_.f1 = a.r + b.r;
    words_.f2 = -a.r * b.r;
}
