// The preamp single loop's paired cascade step that stores its two outputs straight from their
// lanes (KzSectionLanePair::StepFullTo) against StepFull with plain stores, run the way the
// preamp runs its cascades on the buses builder S gives it: in place, step t reading frame t of a
// buffer and writing frame t - 3 of the same buffer. A store that touched any float but its
// target would overwrite a sample its cascade has not read yet or an output already written, so
// the buffers are compared whole, guard floats on both sides included, and the sections' states
// after them; bit for bit (any NaN equals any NaN), on the identity signals with a NaN and
// infinities. Skipped where the processor lacks AVX-512F/VL.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/section_lane_pair.h"
#include "kernel/blocks/preamp/section_cascade.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/tests/support/identity_signals.h"

#if KZ_WIDE_VECTORS_BUILT
namespace section_lane_pair_in_place {

using kz_test::IdentitySignal;
using kz_test::SameBits;

constexpr std::uint32_t kFrames = 96;
// The cascades' delay: step t gives frame t - kBehind.
constexpr std::uint32_t kBehind = 3;
// Guard floats before and after each buffer: B's output lane lies seven floats above the start
// of its vector, A's three.
constexpr std::uint32_t kGuard = 8;

struct Section {
    std::uint32_t type;
    float hz;
    float db;
    float q;
};

// Four designed sections, as the preamp's equalisers hold them, with running states.
KzSectionLanes<4> DesignedLanes(const KzEngineContext& host, const Section (&sections)[4]) {
    KzSectionCascade<4> cascade;
    cascade.SetHost(&host);
    cascade.Reset();
    for (std::uint32_t k = 0; k < 4; ++k) {
        KzBiquadSection& s = *cascade.Section(k);
        const std::uint32_t words[4] = {sections[k].type,
                                        std::bit_cast<std::uint32_t>(sections[k].hz),
                                        std::bit_cast<std::uint32_t>(sections[k].db),
                                        std::bit_cast<std::uint32_t>(sections[k].q)};
        for (std::uint32_t id = 1; id <= 4; ++id) {
            EXPECT_EQ(s.SetParam(id, &words[id - 1]), KZ_ENGINE_OK);
        }
    }
    cascade.Design();
    return cascade.Lanes();
}

// A buffer with its guards: the frames from kGuard on.
struct GuardedBuffer {
    float floats[kGuard + kFrames + kGuard];
    float* Frames() { return floats + kGuard; }
};

// Both cascades over their buffers in place, A on `a` and B on `b`, with their outputs stored
// straight from their lanes or moved out and stored plainly.
KZ_WIDE_VECTORS void RunInPlace(KzSectionLanes<4>& lanesA, KzSectionLanes<4>& lanesB, float* a,
                                float* b, bool fromLanes) {
    KzSectionLanePair pair(lanesA, lanesB);
    for (std::uint32_t t = kBehind; t < kFrames; ++t) {
        if (fromLanes) {
            pair.StepFullTo(a[t], b[t], a + t - kBehind, b + t - kBehind);
        } else {
            float ya;
            float yb;
            pair.StepFull(a[t], b[t], ya, yb);
            a[t - kBehind] = ya;
            b[t - kBehind] = yb;
        }
    }
    pair.Store(lanesA, lanesB);
}

bool SameStates(const KzSectionLanes<4>& x, const KzSectionLanes<4>& y) {
    KzSecondOrderWords wx[4];
    KzSecondOrderWords wy[4];
    KzSecondOrderWords* px[4] = {&wx[0], &wx[1], &wx[2], &wx[3]};
    KzSecondOrderWords* py[4] = {&wy[0], &wy[1], &wy[2], &wy[3]};
    x.Store(px);
    y.Store(py);
    for (std::uint32_t k = 0; k < 4; ++k) {
        if (!SameBits(wx[k].s1, wy[k].s1) || !SameBits(wx[k].s2, wy[k].s2)) {
            return false;
        }
    }
    return true;
}

class SectionLanePairInPlace : public ::testing::TestWithParam<IdentitySignal> {};

TEST_P(SectionLanePairInPlace, OutputsFromTheirLanesTouchOnlyTheirTargets) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "the processor lacks AVX-512F/VL";
    }
    KzEngineContext host{};
    host.rate = 48000.0f;
    host.invRate = 1.0f / host.rate;
    constexpr Section kPre[4] = {{KZ_BIQUAD_HIGHPASS2, 90.0f, 0.0f, 0.7f},
                                 {KZ_BIQUAD_PEAK_CONSTANT_Q, 800.0f, 6.0f, 1.2f},
                                 {KZ_BIQUAD_LOW_SHELF1, 300.0f, -4.0f, 0.7f},
                                 {KZ_BIQUAD_LOWPASS2, 7000.0f, 0.0f, 0.9f}};
    constexpr Section kPost[4] = {{KZ_BIQUAD_PEAK_BOOST, 2000.0f, 3.0f, 2.0f},
                                  {KZ_BIQUAD_HIGH_SHELF1, 4000.0f, -6.0f, 0.7f},
                                  {KZ_BIQUAD_BANDPASS, 1000.0f, 0.0f, 0.5f},
                                  {KZ_BIQUAD_LOWPASS2, 5000.0f, 0.0f, 0.7f}};
    GuardedBuffer fromLanesA;
    GuardedBuffer fromLanesB;
    for (std::uint32_t i = 0; i < kGuard + kFrames + kGuard; ++i) {
        // Guards and frames alike carry the signal, so that a stray store shows wherever it lands.
        fromLanesA.floats[i] = kz_test::IdentitySignalAt(GetParam(), i, 0);
        fromLanesB.floats[i] = kz_test::IdentitySignalAt(GetParam(), i + 500, 1);
    }
    // A NaN and infinities partway through, in each cascade's input.
    fromLanesA.Frames()[30] = std::numeric_limits<float>::quiet_NaN();
    fromLanesB.Frames()[50] = std::numeric_limits<float>::infinity();
    fromLanesB.Frames()[51] = -std::numeric_limits<float>::infinity();
    GuardedBuffer plainA = fromLanesA;
    GuardedBuffer plainB = fromLanesB;

    KzSectionLanes<4> lanesA = DesignedLanes(host, kPre);
    KzSectionLanes<4> lanesB = DesignedLanes(host, kPost);
    KzSectionLanes<4> plainLanesA = lanesA;
    KzSectionLanes<4> plainLanesB = lanesB;
    RunInPlace(lanesA, lanesB, fromLanesA.Frames(), fromLanesB.Frames(), true);
    RunInPlace(plainLanesA, plainLanesB, plainA.Frames(), plainB.Frames(), false);

    constexpr std::uint32_t kAll = kGuard + kFrames + kGuard;
    EXPECT_TRUE(SameBits(fromLanesA.floats, plainA.floats, kAll));
    EXPECT_TRUE(SameBits(fromLanesB.floats, plainB.floats, kAll));
    EXPECT_TRUE(SameStates(lanesA, plainLanesA));
    EXPECT_TRUE(SameStates(lanesB, plainLanesB));
}

INSTANTIATE_TEST_SUITE_P(Signals, SectionLanePairInPlace,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange));

}  // namespace section_lane_pair_in_place
#endif
