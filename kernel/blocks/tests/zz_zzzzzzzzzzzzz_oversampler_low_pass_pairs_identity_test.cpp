// KzOversampler's interpolator with the bias low-pass folded in, whose loops built for 32 vector
// registers now finish each pair of groups' base frames in a register a pair ahead and take the
// taps' frames from the registers, against the loop as it was, kept here as the reference: the
// low-pass stepped frame by frame into the base buffer, and every phase summed from the frames
// read back from it, term by term in the taps' order, then shaped by the curve. Both of the
// oversampler's loops (the wide ones where the processor has them, and SSE2), every factor at both
// table rates, every curve that keeps no state, frame counts on both sides of the pairs of groups
// (none, fewer than a pair, one, and a pair's frames left after the last pair), input and bias
// terms with NaN and infinities among them: the shaped samples, the whole base buffer (the history
// the next call reads included) and the low-pass's state, call after call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "kernel/blocks/shaper/oversampler.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_low_pass_pairs_test {

using kz_test::SameBits;

// The curves Upsample shapes inside its loop (the others keep state and run after it).
constexpr std::uint32_t kStatelessCurves[] = {0,
                                              KZ_SHAPER_CURVE_QUADRATIC,
                                              KZ_SHAPER_CURVE_CUBIC,
                                              KZ_SHAPER_CURVE_QUINTIC,
                                              KZ_SHAPER_CURVE_KNEE,
                                              KZ_SHAPER_CURVE_ASYMMETRIC_KNEE};

float Shaped(std::uint32_t curve, const KzKnee& knee, float x) {
    switch (curve) {
        case KZ_SHAPER_CURVE_QUADRATIC:
            return KzQuadraticCurve(x);
        case KZ_SHAPER_CURVE_CUBIC:
            return KzCubicCurve(x);
        case KZ_SHAPER_CURVE_QUINTIC:
            return KzQuinticCurve(x);
        case KZ_SHAPER_CURVE_KNEE:
            return knee.Symmetric(x);
        case KZ_SHAPER_CURVE_ASYMMETRIC_KNEE:
            return knee.Asymmetric(x);
        default:
            return x;
    }
}

// The low-pass, the interpolator and the curve as the loop ran them before, one value at a time.
struct FrameLoopReference {
    KzOversamplingSetup setup;
    float base[KzOversampler::kBaseFrames];
    float over[KzOversampler::kOverFrames];

    FrameLoopReference() { std::fill(std::begin(base), std::end(base), KZ_ANTI_DENORMAL); }

    const float* Upsample(std::uint32_t n, const float* h, float c, float& b, std::uint32_t curve,
                          const KzKnee& knee) {
        const KzOversamplingSetup s = setup;
        float* const newest = base + s.baseHistory;
        for (std::uint32_t i = 0; i < n; ++i) {
            b = (b - h[i]) * c + h[i];
            newest[i] += b;
        }
        const std::uint32_t factor = s.table != nullptr ? s.table->factor : 1;
        float* const o = over + s.overHistory;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t k = 0; k < factor; ++k) {
                float sum = newest[i];
                if (s.table != nullptr) {
                    sum = 0.0f;
                    for (std::uint32_t j = 0; j < s.table->taps; ++j) {
                        sum += s.table->Tap(k, j) * *(newest + i - j);
                    }
                }
                o[factor * i + k] = Shaped(curve, knee, sum);
            }
        }
        for (std::uint32_t i = 0; i < s.baseHistory; ++i) {
            base[i] = base[n + i];
        }
        return o;
    }
};

struct Call {
    std::uint32_t factor;
    float rate;
    std::uint32_t frames;
};

// Around the pairs of groups (eight frames): none, fewer than a pair, exactly one, pairs with a
// group and single frames after them, whole blocks; each factor after one of more phases and of
// fewer.
constexpr Call kCalls[] = {
    {6, 48000.0f, 128}, {6, 48000.0f, 8},  {6, 48000.0f, 7},   {6, 48000.0f, 9},
    {6, 48000.0f, 16},  {6, 48000.0f, 23}, {6, 48000.0f, 0},   {6, 48000.0f, 127},
    {2, 48000.0f, 128}, {2, 48000.0f, 17}, {4, 48000.0f, 120}, {4, 48000.0f, 12},
    {6, 44100.0f, 128}, {6, 44100.0f, 31}, {2, 44100.0f, 8},   {4, 44100.0f, 125},
    {1, 44100.0f, 16},  {6, 44100.0f, 15}, {6, 48000.0f, 64},  {6, 48000.0f, 128},
};

struct Case {
    std::uint32_t signal;
    bool wide;
};

class OversamplerLowPassPairs : public testing::TestWithParam<Case> {};

TEST_P(OversamplerLowPassPairs, ShapedSamplesBaseAndLowPassMatchTheFrameLoop) {
    const Case& param = GetParam();
    if (param.wide && !KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor has no 32 vector registers: the wide loops do not run";
    }
    const kz_test::LoopSignals signals = kz_test::SignalsWithNonFinite();
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    KzKnee knee;
    ASSERT_TRUE(KzKnee::FromDb(-9.0f, knee));
    for (const std::uint32_t curveId : kStatelessCurves) {
        KzOversampler o;
        o.AllowWideVectors(param.wide);
        ASSERT_EQ(o.WideVectors(), param.wide);
        FrameLoopReference ref;
        KzShaperCurve curve;
        curve.SetHost(&host);
        curve.Update();
        curve.Reset();
        curve.SetCurve(curveId);
        curve.SetKnee(knee);
        float b = KZ_ANTI_DENORMAL;
        float refB = KZ_ANTI_DENORMAL;
        std::uint32_t frame = 0;
        for (std::uint32_t round = 0; round < 2; ++round) {
            for (std::size_t k = 0; k < std::size(kCalls); ++k) {
                const Call& call = kCalls[k];
                const float c = (round + k) % 2 == 0 ? 0.99998693f : 0.5f;
                SCOPED_TRACE(testing::Message()
                             << "curve " << curveId << ", round " << round << ", call " << k
                             << ": factor " << call.factor << ", " << call.rate << " Hz, "
                             << call.frames << " frames");
                KzOversamplingSetup s;
                ASSERT_TRUE(KzFindOversamplingSetup(call.factor, call.rate, s));
                o.SetSetup(s);
                ref.setup = s;
                const std::uint32_t n = call.frames;
                float h[KZ_BLOCK_FRAMES];
                for (std::uint32_t i = 0; i < n; ++i, ++frame) {
                    const float x = 2.0f * signals.at(param.signal, frame, 0);
                    o.Base()[i] = ref.base[s.baseHistory + i] = x;
                    h[i] = 0.25f * signals.at(param.signal, frame + 5, 1);
                }
                const float* up = o.Upsample(n, h, c, b, curve);
                const float* refUp = ref.Upsample(n, h, c, refB, curveId, knee);
                for (std::uint32_t i = 0; i < call.factor * n; ++i) {
                    ASSERT_TRUE(SameBits(up[i], refUp[i]))
                        << "sample " << i << ": " << up[i] << " against " << refUp[i];
                }
                const float* base = o.Base() - s.baseHistory;
                for (std::uint32_t i = 0; i < s.baseHistory + n; ++i) {
                    ASSERT_TRUE(SameBits(base[i], ref.base[i]))
                        << "base frame " << i << ": " << base[i] << " against " << ref.base[i];
                }
                ASSERT_TRUE(SameBits(b, refB)) << b << " against " << refB;
                // A NaN or infinite bias term leaves the low-pass there for good: started again
                // on both sides, so that the calls after it have finite frames to compare.
                if (!std::isfinite(b)) {
                    b = refB = KZ_ANTI_DENORMAL;
                }
            }
        }
    }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = kz_test::SignalsWithNonFinite().name(info.param.signal);
    std::replace_if(
        name.begin(), name.end(),
        [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name + (info.param.wide ? "_wide" : "_sse2");
}

INSTANTIATE_TEST_SUITE_P(SignalsAndLoops, OversamplerLowPassPairs,
                         testing::Values(Case{0, true}, Case{0, false}, Case{1, true},
                                         Case{2, true}, Case{3, true}, Case{3, false},
                                         Case{4, true}, Case{5, true}, Case{5, false}),
                         CaseName);

}  // namespace kz_low_pass_pairs_test
