// KzOversampler's interpolator, whose loops built for 32 vector registers read each tap once from
// a table of one value a tap and phase (spread over the lanes as they load it), against the
// grouped interpolator as it was, kept here as the reference: four frames side by side, each tap
// loaded as a vector from the table laid out for a group (the value repeated for each frame),
// the frames left past the last group one at a time. Both of the oversampler's loops (the wide
// ones where the processor has them, and SSE2) over every factor at both table rates, the factor
// switched between calls both ways (a table of fewer phases after one of more), frame counts on
// both sides of the groups and pairs of groups, for ordinary, silent, denormal, near-overflow and
// over-range input: the oversampled samples, the base frames the low-pass finished, the history
// the next call reads and the low-pass's state, bit for bit, call after call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/shaper/oversampler.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace kz_lane_taps_test {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;

constexpr std::uint32_t kLanes = KzOversampler::kGroupFrames;
constexpr std::uint32_t kStride = kLanes * KzOversampler::kMaxFactor;

// The interpolator with the bias low-pass before it, as the oversampler ran them before its wide
// loops read the taps one value at a time.
struct GroupedReference {
    KzOversamplingSetup setup;
    float base[KzOversampler::kBaseFrames];
    float over[KzOversampler::kOverFrames];
    float groupTaps[KZ_OVERSAMPLING_MAX_TAPS * kStride] = {};

    GroupedReference() {
        std::fill(std::begin(base), std::end(base), KZ_ANTI_DENORMAL);
        std::fill(std::begin(over), std::end(over), KZ_ANTI_DENORMAL);
    }

    void SetSetup(const KzOversamplingSetup& s) {
        setup = s;
        if (s.table != nullptr) {
            for (std::uint32_t j = 0; j < s.table->taps; ++j) {
                for (std::uint32_t m = 0; m < kLanes * s.table->factor; ++m) {
                    groupTaps[j * kStride + m] = s.table->Tap(m / kLanes, j);
                }
            }
        }
    }

    float* Upsample(std::uint32_t n, const float* h, float c, float& b) {
        const KzOversamplingSetup s = setup;
        float* const newest = base + s.baseHistory;
        for (std::uint32_t i = 0; i < n; ++i) {
            b = (b - h[i]) * c + h[i];
            newest[i] += b;
        }
        float* const o = over + s.overHistory;
        if (s.table == nullptr) {
            std::copy(newest, newest + n, o);
        } else {
            const std::uint32_t factor = s.table->factor;
            const std::uint32_t taps = s.table->taps;
            const std::uint32_t groups = n / kLanes;
            for (std::uint32_t g = 0; g < groups; ++g) {
                const float* x = newest + kLanes * g;
                KzFloat4 phases[KzOversampler::kMaxFactor];
                for (std::uint32_t k = 0; k < factor; ++k) {
                    phases[k] =
                        KzFloat4{} + KzLoad<KzFloat4>(groupTaps + kLanes * k) * KzLoad<KzFloat4>(x);
                }
                for (std::uint32_t j = 1; j < taps; ++j) {
                    const KzFloat4 xj = KzLoad<KzFloat4>(x - j);
                    for (std::uint32_t k = 0; k < factor; ++k) {
                        phases[k] += KzLoad<KzFloat4>(groupTaps + j * kStride + kLanes * k) * xj;
                    }
                }
                for (std::uint32_t l = 0; l < kLanes; ++l) {
                    for (std::uint32_t k = 0; k < factor; ++k) {
                        o[factor * (kLanes * g + l) + k] = phases[k][l];
                    }
                }
            }
            for (std::uint32_t i = kLanes * groups; i < n; ++i) {
                for (std::uint32_t k = 0; k < factor; ++k) {
                    float sum = 0.0f;
                    for (std::uint32_t j = 0; j < taps; ++j) {
                        sum += s.table->Tap(k, j) * *(newest + i - j);
                    }
                    o[factor * i + k] = sum;
                }
            }
        }
        for (std::uint32_t i = 0; i < s.baseHistory; ++i) {
            base[i] = base[n + i];
        }
        return o;
    }

    // The decimators' history: the last overHistory oversampled samples moved to the front.
    void KeepOversampledTail(std::uint32_t n) {
        const std::uint32_t factor = setup.table != nullptr ? setup.table->factor : 1;
        for (std::uint32_t i = 0; i < setup.overHistory; ++i) {
            over[i] = over[factor * n + i];
        }
    }
};

struct Call {
    std::uint32_t factor;
    float rate;
    std::uint32_t frames;
};

// Frame counts at and around the groups of four and the pairs of groups the wide loops take, and
// each factor after one of more phases and of fewer.
constexpr Call kCalls[] = {
    {6, 48000.0f, 128}, {6, 48000.0f, 12}, {6, 48000.0f, 7},   {2, 48000.0f, 128},
    {2, 48000.0f, 13},  {6, 48000.0f, 4},  {6, 48000.0f, 0},   {4, 48000.0f, 127},
    {4, 48000.0f, 8},   {2, 44100.0f, 5},  {4, 44100.0f, 124}, {6, 44100.0f, 128},
    {6, 44100.0f, 1},   {1, 44100.0f, 9},  {6, 44100.0f, 20},  {4, 44100.0f, 3},
    {6, 48000.0f, 126}, {2, 48000.0f, 64}, {6, 48000.0f, 16},  {6, 48000.0f, 28},
};

struct Case {
    IdentitySignal signal;
    bool wide;
};

class OversamplerLaneTaps : public testing::TestWithParam<Case> {};

TEST_P(OversamplerLaneTaps, InterpolatorMatchesTheGroupedTapsItReadBefore) {
    const Case& param = GetParam();
    if (param.wide && !KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor has no 32 vector registers: the wide loops do not run";
    }
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    KzOversampler o;
    o.AllowWideVectors(param.wide);
    ASSERT_EQ(o.WideVectors(), param.wide);
    GroupedReference ref;
    KzShaperCurve curve;  // curve 0: the interpolator's samples as they are
    curve.SetHost(&host);
    curve.Update();
    curve.Reset();
    curve.SetCurve(0);
    float b = KZ_ANTI_DENORMAL;
    float refB = KZ_ANTI_DENORMAL;
    std::uint32_t frame = 0;
    for (std::uint32_t round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < std::size(kCalls); ++k) {
            const Call& call = kCalls[k];
            const float c = (round + k) % 2 == 0 ? 0.99998693f : 0.5f;
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " call " << k << ": factor " << call.factor << ", "
                         << call.rate << " Hz, " << call.frames << " frames");
            KzOversamplingSetup s;
            ASSERT_TRUE(KzFindOversamplingSetup(call.factor, call.rate, s));
            o.SetSetup(s);
            ref.SetSetup(s);
            const std::uint32_t n = call.frames;
            float h[KZ_BLOCK_FRAMES];
            for (std::uint32_t i = 0; i < n; ++i, ++frame) {
                o.Base()[i] = ref.base[s.baseHistory + i] = IdentitySignalAt(param.signal, frame);
                h[i] = 0.25f * IdentitySignalAt(param.signal, frame + 5);
            }
            const float* up = o.Upsample(n, h, c, b, curve);
            const float* refUp = ref.Upsample(n, h, c, refB);
            ASSERT_EQ(0, std::memcmp(up, refUp, call.factor * n * sizeof(float)));
            ASSERT_EQ(0, std::memcmp(o.Base() - s.baseHistory, ref.base, sizeof ref.base));
            ASSERT_EQ(0, std::memcmp(&b, &refB, sizeof b));
            // The decimators' own steps are not what changed: the history they keep for the next
            // call is taken from the samples above.
            float out[KZ_BLOCK_FRAMES];
            o.Downsample(n, out);
            ref.KeepOversampledTail(n);
            ASSERT_EQ(0, std::memcmp(up - s.overHistory, ref.over, s.overHistory * sizeof(float)));
        }
    }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    const testing::TestParamInfo<IdentitySignal> signal(info.param.signal, info.index);
    return kz_test::IdentitySignalTestName()(signal) + (info.param.wide ? "_wide" : "_sse2");
}

INSTANTIATE_TEST_SUITE_P(
    SignalsAndLoops, OversamplerLaneTaps,
    testing::Values(Case{IdentitySignal::kNoise, true}, Case{IdentitySignal::kNoise, false},
                    Case{IdentitySignal::kSilence, true}, Case{IdentitySignal::kDenormals, true},
                    Case{IdentitySignal::kHuge, true}, Case{IdentitySignal::kHuge, false},
                    Case{IdentitySignal::kOverRange, true},
                    Case{IdentitySignal::kOverRange, false}),
    CaseName);

}  // namespace kz_lane_taps_test
