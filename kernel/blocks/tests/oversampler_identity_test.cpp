// KzOversampler's interpolator (groups of frames side by side) and decimators (two stages in one
// loop) against the frame-at-a-time interpolator and the stage-after-stage decimators kept here as
// the reference. The oversampled samples, the decimated frames and the history carried in the
// base and oversampled buffers must match bit for bit over blocks of 0, 1, 7, 128 and other frame
// counts (on both sides of the four-frame groups), with the factor and table rate changed between
// blocks, for ordinary, silent, denormal, near-overflow and over-range input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "kernel/blocks/shaper/oversampler.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;

// The oversampler as it was: one output at a time, and the second decimator stage run after the
// first has finished the whole block.
struct ReferenceOversampler {
    KzOversamplingSetup setup;
    float base[KzOversampler::kBaseFrames];
    float over[KzOversampler::kOverFrames];
    float mid[KzOversampler::kMidFrames];
    KzHalfBandStage half1;
    KzHalfBandStage half2;
    KzThirdBandStage third;

    ReferenceOversampler() {
        std::fill(std::begin(base), std::end(base), KZ_ANTI_DENORMAL);
        std::fill(std::begin(over), std::end(over), KZ_ANTI_DENORMAL);
        std::fill(std::begin(mid), std::end(mid), KZ_ANTI_DENORMAL);
    }

    static void KeepTail(float* buffer, std::uint32_t end, std::uint32_t keep) {
        for (std::uint32_t i = 0; i < keep; ++i) {
            buffer[i] = buffer[end + i];
        }
    }

    std::uint32_t Factor() const { return setup.table != nullptr ? setup.table->factor : 1; }

    float* Upsample(std::uint32_t n) {
        n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        const KzOversamplingSetup s = setup;
        float* const o = over + s.overHistory;
        if (s.table == nullptr) {
            for (std::uint32_t i = 0; i < n; ++i) {
                o[i] = base[s.baseHistory + i];
            }
            return o;
        }
        const KzOversamplingTable& t = *s.table;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float* newest = base + s.baseHistory + i;
            float* phases = o + t.factor * i;
            for (std::uint32_t k = 0; k < t.factor; ++k) {
                const float* row = t.rows + k * t.taps;
                float sum = 0.0f;
                for (std::uint32_t j = 0; j < t.taps; ++j) {
                    sum += row[j] * *(newest - j);
                }
                phases[k] = sum;
            }
        }
        KeepTail(base, n, s.baseHistory);
        return o;
    }

    // The shaper's bias low-pass as it ran before Upsample, frame by frame over the whole block.
    float* Upsample(std::uint32_t n, const float* h, float c, float& b) {
        float* newest = base + setup.baseHistory;
        for (std::uint32_t i = 0; i < n && i < KZ_BLOCK_FRAMES; ++i) {
            b = (b - h[i]) * c + h[i];
            newest[i] += b;
        }
        return Upsample(n);
    }

    void Downsample(std::uint32_t n, float* out) {
        n = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        const std::uint32_t factor = Factor();
        switch (factor) {
            case 2:
                half1.Run(over, out, n);
                break;
            case 4:
                half1.Run(over, mid, 2 * n);
                half2.Run(mid, out, n);
                break;
            case 6:
                third.Run(over, mid, 2 * n);
                half1.Run(mid, out, n);
                break;
            default:
                for (std::uint32_t i = 0; i < n; ++i) {
                    out[i] = over[i];
                }
                break;
        }
        KeepTail(over, factor * n, setup.overHistory);
    }
};

struct BlockStep {
    std::uint32_t factor;
    float rate;
    std::uint32_t frames;
};

// Every factor at both table rates, each switched to from another with the buffers kept.
constexpr BlockStep kSchedule[] = {
    {6, 48000.0f, 128}, {6, 48000.0f, 7},   {6, 48000.0f, 1},   {6, 48000.0f, 0},
    {6, 48000.0f, 128}, {4, 48000.0f, 128}, {4, 48000.0f, 7},   {4, 48000.0f, 0},
    {4, 48000.0f, 1},   {4, 44100.0f, 128}, {2, 44100.0f, 5},   {2, 44100.0f, 128},
    {2, 44100.0f, 1},   {2, 44100.0f, 0},   {1, 44100.0f, 128}, {1, 44100.0f, 7},
    {1, 44100.0f, 0},   {6, 44100.0f, 7},   {6, 44100.0f, 128}, {6, 44100.0f, 127},
    {2, 48000.0f, 128}, {2, 48000.0f, 7},   {4, 44100.0f, 1},   {4, 44100.0f, 126},
    {1, 48000.0f, 1},   {6, 48000.0f, 3},   {6, 48000.0f, 128}, {6, 48000.0f, 4},
    {6, 48000.0f, 8},   {4, 48000.0f, 4},   {4, 48000.0f, 9},   {2, 48000.0f, 8},
    {2, 48000.0f, 4},   {6, 44100.0f, 9},   {6, 48000.0f, 12},  {2, 48000.0f, 13},
};

class OversamplerIdentity : public testing::TestWithParam<IdentitySignal> {};

void ExpectSameState(const KzDcBlocker& got, const KzDcBlocker& want) {
    const KzDcBlocker::Steps g = got.Begin();
    const KzDcBlocker::Steps w = want.Begin();
    ASSERT_EQ(0, std::memcmp(&g, &w, sizeof g));
}

TEST_P(OversamplerIdentity, GroupedInterpolationAndCascadedDecimationMatchTheReference) {
    KzOversampler o;
    ReferenceOversampler ref;
    std::uint32_t frame = 0;
    for (std::uint32_t round = 0; round < 3; ++round) {
        for (std::size_t b = 0; b < std::size(kSchedule); ++b) {
            const BlockStep& step = kSchedule[b];
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " block " << b << ": factor " << step.factor
                         << ", " << step.rate << " Hz, " << step.frames << " frames");
            KzOversamplingSetup s;
            ASSERT_TRUE(KzFindOversamplingSetup(step.factor, step.rate, s));
            o.SetSetup(s);
            ref.setup = s;
            const std::uint32_t n = step.frames;
            for (std::uint32_t i = 0; i < n; ++i, ++frame) {
                o.Base()[i] = ref.base[s.baseHistory + i] = IdentitySignalAt(GetParam(), frame);
            }

            const float* up = o.Upsample(n);
            const float* refUp = ref.Upsample(n);
            ASSERT_EQ(0, std::memcmp(up, refUp, step.factor * n * sizeof(float)));
            // Everything the base buffer holds, the history for the next block included.
            ASSERT_EQ(0, std::memcmp(o.Base() - s.baseHistory, ref.base, sizeof ref.base));

            float out[KZ_BLOCK_FRAMES];
            float refOut[KZ_BLOCK_FRAMES];
            o.Downsample(n, out);
            ref.Downsample(n, refOut);
            ASSERT_EQ(0, std::memcmp(out, refOut, n * sizeof(float)));
            // The oversampled buffer from its start: the samples kept for the next block and the
            // rest of what this one wrote.
            ASSERT_EQ(0, std::memcmp(up - s.overHistory, ref.over, sizeof ref.over));
        }
    }
}

// The low-pass that finishes the base frames and the curve, inside the interpolator's loop, and
// the DC blocker stepped inside the decimators' loop, against the same steps taken over the
// whole block before and after: every curve number in turn (the two that keep state, 4 and 5,
// included).
TEST_P(OversamplerIdentity, FrontEndCurveAndDcBlockerInsideTheLoopsMatchTheBlockLoops) {
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    KzOversampler o;
    ReferenceOversampler ref;
    KzDcBlocker dc;
    KzDcBlocker refDc;
    for (KzDcBlocker* d : {&dc, &refDc}) {
        d->SetHost(&host);
        ASSERT_EQ(d->Update(), KZ_ENGINE_OK);
        d->Reset();
    }
    KzShaperCurve curve;
    KzShaperCurve refCurve;
    for (KzShaperCurve* v : {&curve, &refCurve}) {
        v->SetHost(&host);
        v->Update();
        v->Reset();
        v->SetP5(0.3f);
        v->SetP6(0.2f);
        ASSERT_EQ(v->SetFollowerFrequency(200.0f), KZ_ENGINE_OK);
    }
    // A slow and a fast low-pass, the slow one as the shaper runs it by default.
    constexpr float kCoefficients[] = {0.99998693f, 0.5f};
    float b = KZ_ANTI_DENORMAL;
    float refB = KZ_ANTI_DENORMAL;
    std::uint32_t frame = 0;
    for (std::uint32_t round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < std::size(kSchedule); ++k) {
            const BlockStep& step = kSchedule[k];
            const float c = kCoefficients[(round + k) % 2];
            const std::uint32_t curveNumber = (k + round) % 9;  // 0 and 8 unshaped
            curve.SetCurve(curveNumber);
            refCurve.SetCurve(curveNumber);
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " block " << k << ": factor " << step.factor
                         << ", " << step.rate << " Hz, " << step.frames << " frames, c " << c
                         << ", curve " << curveNumber);
            KzOversamplingSetup s;
            ASSERT_TRUE(KzFindOversamplingSetup(step.factor, step.rate, s));
            o.SetSetup(s);
            ref.setup = s;
            const std::uint32_t n = step.frames;
            float h[KZ_BLOCK_FRAMES];
            for (std::uint32_t i = 0; i < n; ++i, ++frame) {
                o.Base()[i] = ref.base[s.baseHistory + i] = IdentitySignalAt(GetParam(), frame);
                h[i] = 0.5f * IdentitySignalAt(GetParam(), frame + 7);
            }

            const float* up = o.Upsample(n, h, c, b, curve);
            float* refUp = ref.Upsample(n, h, c, refB);
            refCurve.Run(refUp, step.factor * n, step.factor);
            ASSERT_EQ(0, std::memcmp(up, refUp, step.factor * n * sizeof(float)));
            ASSERT_EQ(0, std::memcmp(o.Base() - s.baseHistory, ref.base, sizeof ref.base));
            ASSERT_EQ(0, std::memcmp(&b, &refB, sizeof b));
            const float level = curve.Level();
            const float refLevel = refCurve.Level();
            ASSERT_EQ(0, std::memcmp(&level, &refLevel, sizeof level));

            float out[KZ_BLOCK_FRAMES];
            float refOut[KZ_BLOCK_FRAMES];
            o.Downsample(n, out, dc);
            ref.Downsample(n, refOut);
            refDc.Run(refOut, n);
            ASSERT_EQ(0, std::memcmp(out, refOut, n * sizeof(float)));
            ASSERT_EQ(0, std::memcmp(up - s.overHistory, ref.over, sizeof ref.over));
            ExpectSameState(dc, refDc);
        }
    }
}

// The half-band stage with its branches in lanes against its scalar step, from every state word
// set to each special value and on pairs of them: zeros of both signs (whose sign the lanes'
// added -0 and subtracted +0 must keep), denormals, the largest finite values, infinities and
// NaN. Outputs and states match bit for bit; where two NaNs meet in one operation either one's
// bits may come out (the operand order is the compiler's), so NaN only has to meet NaN.
TEST(HalfBandLanes, StepMatchesTheScalarStepOnSpecialValues) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float kValues[] = {0.0f,
                             -0.0f,
                             -KZ_ANTI_DENORMAL,
                             KZ_ANTI_DENORMAL,
                             std::numeric_limits<float>::denorm_min(),
                             -1e-39f,
                             0.75f,
                             -3.0f,
                             std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(),
                             kInf,
                             -kInf,
                             std::numeric_limits<float>::quiet_NaN()};
    const auto same = [](float a, float b) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
    };
    constexpr std::uint32_t kWords = 6;
    for (std::uint32_t word = 0; word < kWords; ++word) {
        for (float seed : kValues) {
            KzHalfBandStage scalar;
            float* words[kWords] = {&scalar.yA, &scalar.xA, &scalar.y1,
                                    &scalar.y2, &scalar.x1, &scalar.x2};
            *words[word] = seed;
            std::optional<KzHalfBandLanes> lanes(std::in_place, scalar);
            std::uint32_t step = 0;
            for (float e : kValues) {
                for (float o : kValues) {
                    SCOPED_TRACE(testing::Message() << "word " << word << " = " << seed << ", step "
                                                    << step << " (" << e << ", " << o << ")");
                    const float expected = scalar.Step(e, o);
                    const float got = lanes->Step(KzHalfBandLanes::Lanes{e, o, 0.0f, 0.0f});
                    ASSERT_TRUE(same(got, expected)) << got << " against " << expected;
                    KzHalfBandStage stored;
                    lanes->Store(stored);
                    const float a[kWords] = {stored.yA, stored.xA, stored.y1,
                                             stored.y2, stored.x1, stored.x2};
                    const float b[kWords] = {scalar.yA, scalar.xA, scalar.y1,
                                             scalar.y2, scalar.x1, scalar.x2};
                    for (std::uint32_t w = 0; w < kWords; ++w) {
                        ASSERT_TRUE(same(a[w], b[w])) << "state word " << w;
                    }
                    ++step;
                    // Back to finite states now and then, so that later pairs meet states
                    // that are not NaN.
                    if (step % 7 == 0) {
                        scalar.Reset();
                        lanes.emplace(scalar);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OversamplerIdentity,
                         testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                         IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                         IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

}  // namespace
