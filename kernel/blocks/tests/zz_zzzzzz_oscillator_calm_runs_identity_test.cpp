// The silent oversampled oscillator's frame-by-frame steps, which take frames where neither phase
// can wrap as plain adds, against the loop they replaced, kept here as the reference: every
// frame's four Advance calls per phase. Both run from the same controls, phases and frequency
// input, with every start frame and run length of a block and the `sets` limits the block uses,
// and must answer the same frame and leave the same controls and oscillator, bit for bit, after
// every call; the state then carries into the next call. The inputs put wraps inside and at the
// edges of frames, on phases at and beyond the limit, with increments of either sign, tiny, huge
// and not finite, and periods that set new increments every frame or seldom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kernel/blocks/shaper/oversampled_oscillator_block.h"
#include "kernel/blocks/shaper/oversampled_oscillator_controls.h"

struct KzOscillatorCalmRunsReference {
    using Block = KzOversampledOscillatorBlock;
    using Controls = Block::SweepControls;

    // The steps as they ran before: four Advance calls per phase and frame.
    static std::uint32_t OldStepByStep(Controls& c, const float* frequency, std::uint32_t i,
                                       std::uint32_t n, std::uint32_t sets,
                                       KzDualSawOscillator& osc) {
        double p1 = osc.phase1.phase;
        double p2 = osc.phase2.phase;
        for (;;) {
            for (std::uint32_t k = 0; k < Block::kFactor; ++k) {
                p1 = osc.phase1.Advanced(p1);
                p2 = osc.phase2.Advanced(p2);
            }
            if (++i == n || (c.Step(frequency[i], osc) && --sets == 0)) {
                break;
            }
        }
        osc.phase1.phase = p1;
        osc.phase2.phase = p2;
        return i;
    }

    static std::uint32_t NewStepByStep(Controls& c, const float* frequency, std::uint32_t i,
                                       std::uint32_t n, std::uint32_t sets,
                                       KzDualSawOscillator& osc) {
        return c.StepByStep(frequency, i, n, sets, osc);
    }

    static Controls MakeControls(std::uint32_t frequencyPeriod, std::uint32_t sweepPeriod,
                                 float factor1, float factor2, float depth, float growth) {
        Controls c{};
        c.frequencyPeriod = frequencyPeriod;
        c.sweepPeriod = sweepPeriod;
        c.factor1 = factor1;
        c.factor2 = factor2;
        c.depth1 = depth;
        c.depth2 = depth * 0.5f;
        c.sweep1.growth = growth;
        c.sweep2.growth = 2.0f - growth;
        c.base1 = 0.0f;
        c.base2 = 0.0f;
        c.frequencyCounter = Block::kCounterStart;
        c.sweepCounter = Block::kCounterStart;
        return c;
    }
};

namespace oscillator_calm_runs {

using Ref = KzOscillatorCalmRunsReference;
using Controls = Ref::Controls;

template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    const char* name;
    float (*frequency)(std::uint32_t j);  // input of frame j of the block
    double phase1;
    double phase2;
    std::uint32_t frequencyPeriod;
    std::uint32_t sweepPeriod;
    float factor1;
    float factor2;
};

// Audio-like input, as on the rig: wraps every few steps, increments of both signs.
float Audio(std::uint32_t j) {
    return 0.6f * std::sin(0.37f * static_cast<float>(j)) + 0.2f * std::sin(2.1f * j);
}
float SlowPositive(std::uint32_t j) {
    return 0.01f + 0.002f * static_cast<float>(j % 7);
}
// Increments that put wraps on frame edges: 1/8 of the step a frame.
float FrameEdges(std::uint32_t) {
    return 0.25f;
}
float Negative(std::uint32_t j) {
    return -0.05f - 0.01f * static_cast<float>(j % 5);
}
float Tiny(std::uint32_t j) {
    return j % 3 == 0 ? 1e-30f : (j % 3 == 1 ? -1e-40f : 0.0f);
}
float Huge(std::uint32_t j) {
    return j % 4 == 0 ? 3.0f : (j % 4 == 1 ? 1e7f : (j % 4 == 2 ? -5.5f : 3e38f));
}
float NotFinite(std::uint32_t j) {
    return j % 9 == 4 ? kNanF : (j % 9 == 7 ? -kInfF : 0.3f);
}
// Increments under an ulp below -1/2: every add rounds to a whole ulp, so the phase falls faster
// than the increment says and reaches -1 (a rewrap) before an exact count would.
float UnderAnUlp(std::uint32_t) {
    return -0x1.8p-52f;
}
// Quiet stretches between jumps near a wrap's threshold.
float NearWrap(std::uint32_t j) {
    return j % 11 < 6 ? 0.0625f : 1.0f / 3.0f;
}

const Case kCases[] = {
    {"audio", Audio, 0.0, 0.5, 18, 5, 1.0f, 1.5f},
    {"audio_every_frame", Audio, 0.9, -0.3, 0, 0, 1.0f, 0.75f},
    {"slow_positive", SlowPositive, 0.999, 0.1, 18, 5, 1.0f, 2.0f},
    {"slow_seldom_set", SlowPositive, -0.5, 0.999999, 200, 90, 1.0f, 1.0f},
    {"frame_edges", FrameEdges, 0.0, -1.0 + 0x1p-52, 18, 5, 1.0f, 0.5f},
    {"frame_edges_at_limit", FrameEdges, 1.0, 0x1.fffffffffffffp-1, 1000, 1000, 1.0f, 2.0f},
    {"negative", Negative, -0.999, 0.2, 18, 5, 1.0f, 3.0f},
    {"tiny", Tiny, -1.0 + 0x1p-53, 1.0, 3, 1, 1.0f, 1.0f},
    {"huge", Huge, 0.0, 0.4, 18, 5, 1.0f, 1.0f},
    {"not_finite_input", NotFinite, 0.1, 0.2, 2, 1, 1.0f, 1.0f},
    {"near_wrap", NearWrap, 0.96875, 0.5, 18, 2, 1.0f, 2.0f},
    {"phase_beyond_limit", SlowPositive, 5.0, -7.25, 18, 5, 1.0f, 1.0f},
    {"phase_at_low_bound", Negative, -1.0, 0.0, 18, 5, 1.0f, 1.0f},
    {"under_an_ulp", UnderAnUlp, -1.0 + 0x1p-50, -1.0 + 0x1p-49, 18, 5, 1.0f, 1.0f},
    {"phase_not_finite", Audio, kNan, kInf, 18, 5, 1.0f, 1.0f},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CalmRuns : public testing::TestWithParam<Case> {};

// Every start frame and run length of a block, state carried from call to call: a call starts at
// frame i (its Step done, as the block has it) and stops at n or the `sets`-th setting frame.
TEST_P(CalmRuns, MatchOldStepByStep) {
    const Case& c = GetParam();
    float frequency[KZ_BLOCK_FRAMES];
    for (std::uint32_t j = 0; j < KZ_BLOCK_FRAMES; ++j) {
        frequency[j] = c.frequency(j);
    }
    Controls oldControls =
        Ref::MakeControls(c.frequencyPeriod, c.sweepPeriod, c.factor1, c.factor2, 0.9f, 0.999f);
    KzDualSawOscillator oldOsc;
    oldOsc.phase1.phase = c.phase1;
    oldOsc.phase2.phase = c.phase2;
    // The first frame's Step, as the block does before stepping.
    oldControls.Step(frequency[0], oldOsc);
    Controls newControls = oldControls;
    KzDualSawOscillator newOsc = oldOsc;
    std::uint32_t call = 0;
    for (std::uint32_t n = 1; n <= KZ_BLOCK_FRAMES; ++n) {
        for (std::uint32_t i = 0; i < n; i += 1 + i / 8) {
            for (std::uint32_t sets : {1u, 2u, 32u}) {
                ++call;
                const std::uint32_t oldEnd =
                    Ref::OldStepByStep(oldControls, frequency, i, n, sets, oldOsc);
                const std::uint32_t newEnd =
                    Ref::NewStepByStep(newControls, frequency, i, n, sets, newOsc);
                ASSERT_EQ(oldEnd, newEnd) << "call " << call << " n " << n << " i " << i;
                ASSERT_TRUE(SameBytes(oldOsc, newOsc))
                    << "call " << call << " n " << n << " i " << i << " sets " << sets << ": "
                    << oldOsc.phase1.phase << " " << oldOsc.phase2.phase << " vs "
                    << newOsc.phase1.phase << " " << newOsc.phase2.phase;
                ASSERT_TRUE(SameBytes(oldControls, newControls))
                    << "call " << call << " n " << n << " i " << i;
            }
        }
        // A parameter change between blocks: new factors and depths on both sides.
        if (n % 16 == 0) {
            const float factor = 0.5f + 0.25f * static_cast<float>(n / 16);
            oldControls.factor1 = newControls.factor1 = factor;
            oldControls.depth2 = newControls.depth2 = 1.0f / factor;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CalmRuns, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The count of steps that cannot wrap: none outside the range or for values that are not finite,
// and never one too many at the bounds (the steps after it are checked one by one above).
TEST(CalmSteps, NoneWhereAStepCouldWrapOrRewrap) {
    KzWrappedPhase w;
    w.increment = 0.25;
    EXPECT_EQ(w.CalmSteps(1.0), 0u);
    EXPECT_EQ(w.CalmSteps(-1.0), 0u);
    EXPECT_EQ(w.CalmSteps(1.5), 0u);
    EXPECT_EQ(w.CalmSteps(kNan), 0u);
    EXPECT_GE(w.CalmSteps(-1.0 + 0x1p-52), 6u);
    EXPECT_LE(w.CalmSteps(-1.0 + 0x1p-52), 7u);
    w.increment = -0.25;
    EXPECT_EQ(w.CalmSteps(-0.8), 0u);
    EXPECT_GE(w.CalmSteps(1.0), 6u);
    EXPECT_LE(w.CalmSteps(1.0), 7u);
    for (double d : {kNan, kInf, -kInf, 3.0, -2.5}) {
        w.increment = d;
        EXPECT_EQ(w.CalmSteps(0.0), 0u) << d;
    }
    w.increment = 0.0;
    EXPECT_EQ(w.CalmSteps(0.0), 1u << 20);
}

}  // namespace oscillator_calm_runs
