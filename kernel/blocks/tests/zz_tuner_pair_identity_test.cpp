// Two tuners run as one pair against the same two run one after the other: the sums, result
// words, outputs and the states left behind (one more block through Process) must match bit for
// bit, on the wide and the SSE2 lag sums, over every run length, different settings on the two
// and a change on one between runs. Where an output of one meets a bus of the other the pair
// refuses and runs nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "kernel/blocks/pitch/tuner_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace tuner_pair_identity {

using kz_test::BlockRig;
using kz_test::IdentitySignal;
using kz_test::SetBits;
using kz_test::SetFloat;

// A tuner on a rig of its own, set up alike on both sides of the comparison.
struct Side {
    Side(float reference, bool muted, bool wide) : tuner(&rig.ctx, rig.inputs, rig.outputs) {
        rig.SetRate(48000.0f);
        tuner.AllowWideVectors(wide);
        EXPECT_EQ(tuner.Update(), 0u);
        EXPECT_EQ(SetFloat(tuner, 1, reference), 0u);
        EXPECT_EQ(SetBits(tuner, 2, muted ? 1u : 0u), 0u);
    }
    BlockRig rig;
    KzTunerBlock tuner;
};

void ExpectSame(Side& paired, Side& single, std::uint32_t frames, const char* what) {
    EXPECT_EQ(0, std::memcmp(paired.tuner.Sums(), single.tuner.Sums(), sizeof(float) * 72)) << what;
    EXPECT_EQ(SetBits(paired.tuner, 0, 0), SetBits(single.tuner, 0, 0)) << what;
    EXPECT_TRUE(kz_test::SameBits(paired.rig.Out(0), single.rig.Out(0), frames)) << what;
}

void FillInput(Side& s, IdentitySignal signal, std::uint32_t at, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        s.rig.In(0)[i] = kz_test::IdentitySignalAt(signal, at + i);
    }
}

TEST(TunerPair, RunsAsTheTwoSingleRuns) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide sums" : "SSE2 sums");
        Side pairA(440.0f, false, wide), pairB(432.0f, true, wide);
        Side singleA(440.0f, false, wide), singleB(432.0f, true, wide);
        ASSERT_TRUE(pairA.tuner.PairLoop() != nullptr);
        ASSERT_EQ(pairA.tuner.PairLoop(), pairB.tuner.PairLoop());
        const IdentitySignal signals[] = {IdentitySignal::kNoise, IdentitySignal::kHuge,
                                          IdentitySignal::kDenormals, IdentitySignal::kSilence,
                                          IdentitySignal::kOverRange};
        std::uint32_t at = 0;
        for (std::uint32_t run = 0; run < 400; ++run) {
            const std::uint32_t frames = run < 129 ? run : KZ_BLOCK_FRAMES;
            const IdentitySignal a = signals[(run / 40) % std::size(signals)];
            const IdentitySignal b = signals[(run / 40 + 2) % std::size(signals)];
            FillInput(pairA, a, at, frames);
            FillInput(singleA, a, at, frames);
            FillInput(pairB, b, at + 7, frames);
            FillInput(singleB, b, at + 7, frames);
            if (run == 300) {
                // NaN and infinities on one tuner: its sums stay so until the next analysis.
                const float nan = std::numeric_limits<float>::quiet_NaN();
                const float inf = std::numeric_limits<float>::infinity();
                for (Side* s : {&pairB, &singleB}) {
                    s->rig.In(0)[3] = nan;
                    s->rig.In(0)[10] = inf;
                    s->rig.In(0)[11] = -inf;
                }
            }
            if (run % 50 == 49) {
                // A change on one tuner alone between runs: a new reference, a mute switched.
                const float reference = run % 100 == 49 ? 446.0f : 437.5f;
                ASSERT_EQ(SetFloat(pairB.tuner, 1, reference), 0u);
                ASSERT_EQ(SetFloat(singleB.tuner, 1, reference), 0u);
                const std::uint32_t mute = run % 100 == 49 ? 0u : 1u;
                ASSERT_EQ(SetBits(pairA.tuner, 2, mute), 0u);
                ASSERT_EQ(SetBits(singleA.tuner, 2, mute), 0u);
            }
            ASSERT_TRUE(pairA.tuner.ProcessPair(pairB.tuner, frames));
            singleA.tuner.Process(frames);
            singleB.tuner.Process(frames);
            ExpectSame(pairA, singleA, frames, "first");
            ExpectSame(pairB, singleB, frames, "second");
            at += frames;
            if (HasFailure()) {
                FAIL() << "run " << run << ", " << frames << " frames";
            }
        }
        // The states left behind: one more block of each through Process.
        for (Side* s : {&pairA, &pairB, &singleA, &singleB}) {
            FillInput(*s, IdentitySignal::kNoise, at, KZ_BLOCK_FRAMES);
            s->tuner.Process(KZ_BLOCK_FRAMES);
        }
        ExpectSame(pairA, singleA, KZ_BLOCK_FRAMES, "first, after");
        ExpectSame(pairB, singleB, KZ_BLOCK_FRAMES, "second, after");
    }
}

TEST(TunerPair, RefusesWhereAnOutputMeetsTheOtherBlocksBuses) {
    BlockRig rig(48000.0f);
    KzTunerBlock first(&rig.ctx, rig.inputs, rig.outputs);
    // The second reads the first's output, or writes the first's input or output; sharing an
    // input is allowed.
    float* const sharedInput[KZ_BLOCK_BUSES] = {rig.In(0)};
    float* const ownOutput[KZ_BLOCK_BUSES] = {rig.Out(1)};
    float* const firstOutput[KZ_BLOCK_BUSES] = {rig.Out(0)};
    float* const firstInput[KZ_BLOCK_BUSES] = {rig.In(0)};
    float* const ownInput[KZ_BLOCK_BUSES] = {rig.In(1)};
    struct Case {
        const char* name;
        float* const* inputs;
        float* const* outputs;
        bool pairs;
    };
    const Case cases[] = {
        {"reads the first's output", firstOutput, ownOutput, false},
        {"writes the first's input", ownInput, firstInput, false},
        {"writes the first's output", ownInput, firstOutput, false},
        {"shares the first's input", sharedInput, ownOutput, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KzTunerBlock second(&rig.ctx, c.inputs, c.outputs);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        rig.FillOutputs(nan);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = 0.25f;
            rig.In(1)[i] = -0.5f;
        }
        EXPECT_EQ(first.ProcessPair(second, KZ_BLOCK_FRAMES), c.pairs);
        EXPECT_EQ(second.ProcessPair(first, KZ_BLOCK_FRAMES), c.pairs);
        if (!c.pairs) {
            // Neither ran.
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_TRUE(std::isnan(rig.Out(0)[i]));
                ASSERT_TRUE(std::isnan(rig.Out(1)[i]));
                ASSERT_EQ(rig.In(0)[i], 0.25f);
            }
        }
    }
}

}  // namespace tuner_pair_identity
