#include "kernel/blocks/filters/biquad_section.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/blocks/filters/shelf_design.h"
#include "kernel/engine/engine_message.h"

namespace {

// Corner of the parameter smoothers between SetHost and the first Update, and after it.
constexpr float kInitialSmoothing = 2304.0f;
constexpr float kSmoothing = 64.0f;
constexpr float kDefaultFrequency = 1000.0f;
constexpr float kDefaultQ = 0.7f;
constexpr float kPiFloat = 3.14159274f;

void SetWords(KzSecondOrderWords& w, float b0, float b1, float b2, float f1, float f2) {
    w.b0 = b0;
    w.b1 = b1;
    w.b2 = b2;
    w.f1 = f1;
    w.f2 = f2;
}

// First-order low shelf (gain V at DC, 1 at Nyquist): the lowered corner f*V (V <= 1) or f/V
// (V > 1), each tangent argument formed in double precision.
void LowShelfTerms(float f, float v, float rate, float& p, float& q) {
    const double fd = f;
    const double vd = v;
    if (v <= 1.0f) {
        p = 1.0f / kz_shelf::TanOfFrequency(fd, rate);
        q = 1.0f / kz_shelf::TanOfFrequency(fd * vd, rate);
    } else {
        p = 1.0f / kz_shelf::TanOfFrequency(fd / vd, rate);
        q = 1.0f / kz_shelf::TanOfFrequency(fd, rate);
    }
}

// From this magnitude up, adding KZ_ANTI_DENORMAL gives the value back: half the spacing of
// floats there (2^-48) exceeds it.
constexpr float kAntiDenormalUnseen = 0x1p-24f;
static_assert(KZ_ANTI_DENORMAL < 0x1p-48f);

// The section's steps over n <= KZ_BLOCK_FRAMES samples without adding KZ_ANTI_DENORMAL, which
// shortens each sample's chain of dependent operations by two additions. The results stand only
// where every sum it would have been added to was at least kAntiDenormalUnseen in magnitude
// (then they are the steps' own results), checked every eight samples: answers how many samples
// passed, whose outputs and state it has stored; the caller runs the steps themselves on the
// rest (small or silent signals, NaN).
std::uint32_t RunWhereAntiDenormalUnseen(KzSecondOrderWords& w, const float* in, float* out,
                                         std::uint32_t n) {
    constexpr std::uint32_t kCheckEvery = 8;
    const float b0 = w.b0;
    const float b1 = w.b1;
    const float b2 = w.b2;
    const float f1 = w.f1;
    const float f2 = w.f2;
    float c1 = w.s1;
    float c2 = w.s2;
    float y[KZ_BLOCK_FRAMES];
    std::uint32_t done = 0;
    while (done < n) {
        const std::uint32_t end = std::min(done + kCheckEvery, n);
        const float c1Before = c1;
        const float c2Before = c2;
        bool seen = false;
        for (std::uint32_t i = done; i < end; ++i) {
            const float x = in[i];
            const float t1 = b0 * x + c1;            // y before the anti-denormal value
            const float t2 = f1 * t1 + b1 * x + c2;  // s1 before it
            c2 = f2 * t1 + b2 * x;
            c1 = t2;
            y[i] = t1;
            seen |= !(std::fabs(t1) >= kAntiDenormalUnseen);
            seen |= !(std::fabs(t2) >= kAntiDenormalUnseen);
        }
        if (seen) {
            c1 = c1Before;
            c2 = c2Before;
            break;
        }
        done = end;
    }
    // Outputs only up to the samples already read: in place, the rest of the input stays.
    std::memcpy(out, y, done * sizeof(float));
    w.s1 = c1;
    w.s2 = c2;
    return done;
}

// A section without feedback (f1 and f2 zero, as the pass-through design) over
// 2 <= n <= KZ_BLOCK_FRAMES samples, four at a time. While the outputs are finite, f1 y and f2 y
// are zeros; a zero's sign never reaches an output or s1, since each sum it could decide has the
// anti-denormal value added before use. So each output comes from the inputs and the state
// alone: y[k] = (b0 x[k] + c1[k]) + a with c1[k] = (b1 x[k-1] + b2 x[k-2]) + a, the first two
// from s1 and s2. The state left behind takes the steps' own last two samples. Answers false,
// with nothing written, where an output is not finite.
bool RunWithoutFeedback(KzSecondOrderWords& w, const float* in, float* out, std::uint32_t n) {
    const float b0 = w.b0;
    const float b1 = w.b1;
    const float b2 = w.b2;
    float y[KZ_BLOCK_FRAMES];
    y[0] = b0 * in[0] + w.s1 + KZ_ANTI_DENORMAL;
    y[1] = b0 * in[1] + (b1 * in[0] + w.s2 + KZ_ANTI_DENORMAL) + KZ_ANTI_DENORMAL;
    const auto lane = [&](auto v, std::uint32_t k) {
        using V = decltype(v);
        const V c1 = KzSplat<V>(b1) * KzLoad<V>(in + k - 1) +
                     KzSplat<V>(b2) * KzLoad<V>(in + k - 2) + KZ_ANTI_DENORMAL;
        KzStore(y + k, KzSplat<V>(b0) * KzLoad<V>(in + k) + c1 + KZ_ANTI_DENORMAL);
    };
    std::uint32_t k = 2;
    for (; k + 4 <= n; k += 4) {
        lane(KzFloat4{}, k);
    }
    for (; k < n; ++k) {
        lane(0.0f, k);
    }
    if (!KzAllFinite(y, n)) {
        return false;
    }
    const float c2 = w.f2 * y[n - 2] + b2 * in[n - 2];
    w.s1 = w.f1 * y[n - 1] + b1 * in[n - 1] + c2 + KZ_ANTI_DENORMAL;
    w.s2 = w.f2 * y[n - 1] + b2 * in[n - 1];
    std::memcpy(out, y, n * sizeof(float));
    return true;
}

// The linear gain V for a gain in dB (shelves and peaks).
float ShelfGain(float db) {
    return std::pow(10.0f, db * 0.05f);
}

}  // namespace

void KzBiquadSection::ProcessBlock(const float* in, float* out, std::uint32_t n) {
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t count = std::min(n - done, KZ_BLOCK_FRAMES);
        const float* x = in + done;
        float* y = out + done;
        done += count;
        if (words_.f1 == 0.0f && words_.f2 == 0.0f && count >= 2 &&
            RunWithoutFeedback(words_, x, y, count)) {
            continue;
        }
        // A state below the mark (silence) would fail the first sample: straight to the steps.
        std::uint32_t passed = 0;
        if (std::fabs(words_.s1) >= kAntiDenormalUnseen) {
            passed = RunWhereAntiDenormalUnseen(words_, x, y, count);
        }
        words_.Run(x + passed, y + passed, count - passed);
    }
}

void KzBiquadSection::SetHost(const KzEngineContext* ctx) {
    KzObject::SetHost(ctx);
    KzParamSmoother* smoothers[] = {&frequencySmoother_, &qSmoother_, &gainSmoother_};
    for (KzParamSmoother* s : smoothers) {
        s->SetHost(ctx);
        s->SetFrequency(kInitialSmoothing);
    }
    frequencySmoother_.SetTarget(kDefaultFrequency);
    qSmoother_.SetTarget(kDefaultQ);
    gainSmoother_.SetTarget(-KZ_ANTI_DENORMAL);
    Reset();
}

void KzBiquadSection::Reset() {
    words_.s1 = 0.0f;
    words_.s2 = 0.0f;
    frequencySmoother_.state = frequencySmoother_.target;
    qSmoother_.state = qSmoother_.target;
    gainSmoother_.state = gainSmoother_.target;
}

std::uint32_t KzBiquadSection::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(words_.f1, 0.0f) + KzSanitizeValue(words_.f2, 0.0f) +
                             KzSanitizeValue(words_.b0, 0.0f) + KzSanitizeValue(words_.b1, 0.0f) +
                             KzSanitizeValue(words_.b2, 0.0f) + KzSanitizeValue(words_.s1, 0.0f) +
                             KzSanitizeValue(words_.s2, 0.0f);
    if (replaced != 0) {
        designed_ = false;  // the words are no longer the last design's
    }
    replaced += frequencySmoother_.Sanitize();
    replaced += qSmoother_.Sanitize();
    replaced += gainSmoother_.Sanitize();
    return replaced;
}

const KzParamTableOf<KzBiquadSection>& KzBiquadSection::Params() {
    using Row = KzParamRowOf<KzBiquadSection>;
    static constexpr Row kRows[] = {
        // The type: an integer parameter, no float test, no conversion.
        {.id = kParamType,
         .count = 2,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzBiquadSection::SetType>},
        // A cut-off the designs cannot take, or a negative Q, would give poles outside the unit
        // circle.
        {.id = kParamFrequency,
         .range = KzParamRange::Cutoff(),
         .apply = &KzParamCall<&KzBiquadSection::SetFrequencyTarget>},
        {.id = kParamGain, .apply = &KzParamCall<&KzBiquadSection::SetGainTarget>},
        {.id = kParamQ,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzBiquadSection::SetQTarget>},
    };
    static constexpr KzParamTableOf<KzBiquadSection> kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK});
    return kTable;
}

void KzBiquadSection::SetType(std::uint32_t type) {
    type_ = type;
    Reset();
}

void KzBiquadSection::Clear() {
    type_ = KZ_BIQUAD_PASS;
    words_ = KzSecondOrderWords{};
    designed_ = false;
}

void KzBiquadSection::Update() {
    KzParamSmoother* smoothers[] = {&frequencySmoother_, &qSmoother_, &gainSmoother_};
    for (KzParamSmoother* s : smoothers) {
        s->Update();
        s->SetFrequency(kSmoothing);
    }
    SetType(type_);
}

void KzBiquadSection::Design() {
    if (host == nullptr) {
        return;  // no rate to design for
    }
    const float f = frequencySmoother_.Step();
    const float q = qSmoother_.Step();
    const float g = gainSmoother_.Step();
    const float rate = host->rate;
    const float invRate = host->invRate;
    const bool same = designed_ && type_ == designedType_ && KzSameBits(f, frequency_) &&
                      KzSameBits(q, q_) && KzSameBits(g, gain_) &&
                      KzSameBits(rate, designedRate_) && KzSameBits(invRate, designedInvRate_);
    frequency_ = f;
    q_ = q;
    gain_ = g;
    if (same) {
        return;
    }
    DesignWords(rate, invRate);
    designed_ = true;
    designedType_ = type_;
    designedRate_ = rate;
    designedInvRate_ = invRate;
}

bool KzBiquadSection::Settled() const {
    if (host == nullptr) {
        return true;  // Design does nothing
    }
    const auto stays = [](const KzParamSmoother& s, float used) {
        return KzSmootherSettled(s) && KzSameBits(s.state, used);
    };
    return designed_ && type_ == designedType_ && stays(frequencySmoother_, frequency_) &&
           stays(qSmoother_, q_) && stays(gainSmoother_, gain_) &&
           KzSameBits(host->rate, designedRate_) && KzSameBits(host->invRate, designedInvRate_);
}

void KzBiquadSection::DesignWords(float rate, float invRate) {
    const float f = frequency_;
    const float q = q_;
    const float g = gain_;

    // The rows that need neither the bilinear prewarp nor its prototype poles.
    switch (type_) {
        case KZ_BIQUAD_PASS:
            SetWords(words_, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            return;
        case KZ_BIQUAD_LOW_SHELF1: {
            const float v = ShelfGain(g);
            float p = 0.0f;
            float qq = 0.0f;
            LowShelfTerms(f, v, rate, p, qq);
            SetWords(words_, v * (qq + 1.0f) / (p + 1.0f), v * (1.0f - qq) / (p + 1.0f), 0.0f,
                     (p - 1.0f) / (p + 1.0f), 0.0f);
            return;
        }
        case KZ_BIQUAD_HIGH_SHELF1: {
            const float v = ShelfGain(g);
            float p = 0.0f;
            float qq = 0.0f;
            kz_shelf::HighShelfTerms(f, v, rate, p, qq);
            SetWords(words_, (qq + 1.0f) / (p + 1.0f), (1.0f - qq) / (p + 1.0f), 0.0f,
                     (p - 1.0f) / (p + 1.0f), 0.0f);
            return;
        }
        case KZ_BIQUAD_PEAK_LINEAR_GAIN: {
            // Type 10 with 1 + G in place of V, written in W = 1/K.
            const float w = 1.0f / kz_shelf::TanOfFrequency(f, rate);
            const float ww = w * w;
            const float dw = ww + w / q + 1.0f;
            const float b0 = 1.0f + g * (w / q) / dw;
            const double wd = w;
            const auto f1 = static_cast<float>(-2.0 * (1.0 - wd * wd) / static_cast<double>(dw));
            const float f2 = -(ww - w / q + 1.0f) / dw;
            SetWords(words_, b0, -f1, 1.0f - b0 - f2, f1, f2);
            return;
        }
        default:
            break;  // the bilinear rows below
    }

    // The remaining rows share the prewarped K and, for peaks and boosts, compute V themselves.
    const float k = std::tan(f * kPiFloat * invRate);
    const float kk = k * k;
    const float d = 1.0f + k / q + kk;
    // Shared by the second-order rows: the poles of the analogue prototype with this Q.
    const float poleF1 = 2.0f * (1.0f - kk) / d;
    const float poleF2 = -(1.0f - k / q + kk) / d;

    switch (type_) {
        case KZ_BIQUAD_LOWPASS1: {
            const float c = k / (1.0f + k);
            SetWords(words_, c, c, 0.0f, (1.0f - k) / (1.0f + k), 0.0f);
            break;
        }
        case KZ_BIQUAD_HIGHPASS1: {
            const float c = 1.0f / (1.0f + k);
            SetWords(words_, c, -c, 0.0f, (1.0f - k) / (1.0f + k), 0.0f);
            break;
        }
        case KZ_BIQUAD_LOWPASS2:
            SetWords(words_, kk / d, 2.0f * kk / d, kk / d, poleF1, poleF2);
            break;
        case KZ_BIQUAD_HIGHPASS2:
            SetWords(words_, 1.0f / d, -2.0f / d, 1.0f / d, poleF1, poleF2);
            break;
        case KZ_BIQUAD_PEAK_CONSTANT_Q:
        case KZ_BIQUAD_PEAK_UNIT_CENTRE: {
            const float v = ShelfGain(g);
            const float s = std::sqrt(v / q);
            const float e = 1.0f + k / (s * q) + kk;
            // Type 9 divides the feed-forward side by V: unit centre gain, 1/V far from it.
            const float ff = type_ == KZ_BIQUAD_PEAK_UNIT_CENTRE ? e * v : e;
            SetWords(words_, (1.0f + s * k + kk) / ff, 2.0f * (kk - 1.0f) / ff,
                     (1.0f - s * k + kk) / ff, 2.0f * (1.0f - kk) / e,
                     -(1.0f - k / (s * q) + kk) / e);
            break;
        }
        case KZ_BIQUAD_BANDPASS:
            SetWords(words_, (k / q) / d, 0.0f, -(k / q) / d, poleF1, poleF2);
            break;
        case KZ_BIQUAD_PEAK_BOOST: {
            const float v = ShelfGain(g);
            SetWords(words_, (1.0f + v * k / q + kk) / d, 2.0f * (kk - 1.0f) / d,
                     (1.0f - v * k / q + kk) / d, poleF1, poleF2);
            break;
        }
        case KZ_BIQUAD_BANDPASS_LINEAR_GAIN:
            // The smoothed gain itself is the linear factor here (no dB conversion).
            SetWords(words_, g * (k / q) / d, 0.0f, -g * (k / q) / d, poleF1, poleF2);
            break;
        default:
            break;  // unknown types keep the coefficients they have
    }
}
