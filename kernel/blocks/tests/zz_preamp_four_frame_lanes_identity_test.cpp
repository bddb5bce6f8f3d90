// The preamp loops' four-frame steps against the frame-by-frame steps they replace: two cascades
// of four sections stepped four frames at once (KzSectionLanePair::StepFour) against four
// StepFulls, and two DC blockers in the lanes of one vector (KzDcBlockerLanePair) against each
// blocker's own Steps. Outputs and states must match bit for bit on every signal the identity
// tests use, NaN and infinities included (any NaN equals any NaN). Skipped where the processor
// lacks AVX-512F/VL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/section_lane_pair.h"
#include "kernel/blocks/shaper/dc_blocker_lane_pair.h"
#include "kernel/engine/tests/support/identity_signals.h"

#if KZ_WIDE_VECTORS_BUILT
namespace preamp_four_frame_lanes {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

constexpr std::uint32_t kFrames = 64;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Four stable sections, different for each cascade (`seed`), with states already running.
void FillSections(KzSecondOrderWords (&w)[4], float seed) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        const float r = 0.3f + 0.1f * static_cast<float>(k) + seed;
        w[k] = {.b0 = 0.5f + r,
                .b1 = -0.7f * r,
                .b2 = 0.2f,
                .f1 = 1.1f - r,
                .f2 = -0.4f * r,
                .s1 = 0.01f * seed,
                .s2 = -0.02f * r};
    }
}

struct Cascades {
    explicit Cascades(float seed) {
        FillSections(a, seed);
        FillSections(b, seed + 0.05f);
    }
    KzSecondOrderWords a[4];
    KzSecondOrderWords b[4];
    KzSecondOrderWords* const pa[4] = {&a[0], &a[1], &a[2], &a[3]};
    KzSecondOrderWords* const pb[4] = {&b[0], &b[1], &b[2], &b[3]};
};

// Both cascades over kFrames frames of A's and B's input, four frames a step or one.
KZ_WIDE_VECTORS void RunPair(Cascades& c, const float* inA, const float* inB, float* outA,
                             float* outB, bool fourAtOnce) {
    KzSectionLanes<4> a(c.pa);
    KzSectionLanes<4> b(c.pb);
    KzSectionLanePair pair(a, b);
    for (std::uint32_t t = 0; t < kFrames; t += 4) {
        if (fourAtOnce) {
            __m128 ya;
            __m128 yb;
            pair.StepFour(_mm_loadu_ps(inA + t), _mm_loadu_ps(inB + t), ya, yb);
            _mm_storeu_ps(outA + t, ya);
            _mm_storeu_ps(outB + t, yb);
        } else {
            for (std::uint32_t j = t; j < t + 4; ++j) {
                pair.StepFull(inA[j], inB[j], outA[j], outB[j]);
            }
        }
    }
    pair.Store(a, b);
    a.Store(c.pa);
    b.Store(c.pb);
}

bool SameStates(const KzSecondOrderWords (&x)[4], const KzSecondOrderWords (&y)[4]) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        if (!SameBits(x[k].s1, y[k].s1) || !SameBits(x[k].s2, y[k].s2)) {
            return false;
        }
    }
    return true;
}

// Two blockers over kFrames frames, in the lanes of one vector or each on its own.
KZ_WIDE_VECTORS void RunBlockers(KzDcBlocker::Steps& a, KzDcBlocker::Steps& b, const float* inA,
                                 const float* inB, float* outA, float* outB, bool inLanes) {
    if (!inLanes) {
        for (std::uint32_t t = 0; t < kFrames; ++t) {
            outA[t] = a.Step(inA[t]);
            outB[t] = b.Step(inB[t]);
        }
        return;
    }
    KzDcBlockerLanePair pair(a, b);
    for (std::uint32_t t = 0; t < kFrames; ++t) {
        // The lanes besides 0 and 4 carry other values, as the preamp's decimators leave them.
        const KzDcBlockerLanePair::Lanes x = {inA[t], 7.0f, kNaN, -1.0f, inB[t], kInf, 3.0f, 0.0f};
        const KzDcBlockerLanePair::Lanes y = pair.Step(x);
        outA[t] = y[0];
        outB[t] = y[4];
    }
    pair.Store(a, b);
}

class FourFrameLanes : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    void SetUp() override {
        if (!KzWideVectorsAvailable()) {
            GTEST_SKIP() << "the processor lacks AVX-512F/VL";
        }
        for (std::uint32_t t = 0; t < kFrames; ++t) {
            inA[t] = IdentitySignalAt(GetParam(), t, 0);
            inB[t] = IdentitySignalAt(GetParam(), t, 1);
        }
        // A NaN and infinities in one channel, partway, in every signal.
        inA[21] = kNaN;
        inB[42] = kInf;
        inB[43] = -kInf;
    }
    float inA[kFrames];
    float inB[kFrames];
};

TEST_P(FourFrameLanes, StepFourMatchesFourStepFulls) {
    // Before the non-finite frames, then through them.
    for (const std::uint32_t frames : {16u, kFrames}) {
        Cascades four(0.0f);
        Cascades one(0.0f);
        float fourA[kFrames] = {}, fourB[kFrames] = {}, oneA[kFrames] = {}, oneB[kFrames] = {};
        float clippedA[kFrames] = {}, clippedB[kFrames] = {};
        for (std::uint32_t t = 0; t < frames; ++t) {
            clippedA[t] = inA[t];
            clippedB[t] = inB[t];
        }
        RunPair(four, clippedA, clippedB, fourA, fourB, true);
        RunPair(one, clippedA, clippedB, oneA, oneB, false);
        EXPECT_TRUE(SameBits(fourA, oneA, kFrames)) << frames;
        EXPECT_TRUE(SameBits(fourB, oneB, kFrames)) << frames;
        EXPECT_TRUE(SameStates(four.a, one.a)) << frames;
        EXPECT_TRUE(SameStates(four.b, one.b)) << frames;
    }
}

TEST_P(FourFrameLanes, BlockerLanesMatchEachBlocker) {
    const KzDcBlocker::Steps startA{.g = -0.996f, .p = 0.998f, .xPrev = 1e-15f, .y = 0.25f};
    const KzDcBlocker::Steps startB{.g = -0.99f, .p = 0.995f, .xPrev = -0.5f, .y = 1e-15f};
    KzDcBlocker::Steps lanesA = startA, lanesB = startB, ownA = startA, ownB = startB;
    float lanesOutA[kFrames], lanesOutB[kFrames], ownOutA[kFrames], ownOutB[kFrames];
    RunBlockers(lanesA, lanesB, inA, inB, lanesOutA, lanesOutB, true);
    RunBlockers(ownA, ownB, inA, inB, ownOutA, ownOutB, false);
    EXPECT_TRUE(SameBits(lanesOutA, ownOutA, kFrames));
    EXPECT_TRUE(SameBits(lanesOutB, ownOutB, kFrames));
    EXPECT_TRUE(SameBits(lanesA.xPrev, ownA.xPrev) && SameBits(lanesA.y, ownA.y));
    EXPECT_TRUE(SameBits(lanesB.xPrev, ownB.xPrev) && SameBits(lanesB.y, ownB.y));
}

INSTANTIATE_TEST_SUITE_P(Signals, FourFrameLanes,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange));

}  // namespace preamp_four_frame_lanes
#endif
