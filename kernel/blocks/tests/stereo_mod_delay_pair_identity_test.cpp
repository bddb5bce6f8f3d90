// The stereo modulated delay's pair loop against two blocks run one after the other with
// Process: two blocks as a pair and two more alike on their own, the same inputs and settings,
// and after every run both outputs of each compared whole with its single twin's, with the
// rotors' phases and speeds; at the end a few more runs of all four through Process show the
// state each left (sections, glides, lines) is the same. The two blocks of a pair get different
// settings (sections of every kind, rotors from slow to past a turn per frame, read times from a
// sample to past the line's end), a change on one alone, NaN, infinite, denormal and silent
// input on one, and every run length from 0 to 128 frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/blocks/tests/support/stereo_mod_delay_settings.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::BlockRig;
using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;
using kz_test::SetFloat;

constexpr std::uint32_t kStereoPairType = 0x240;
// A low rate keeps the 0.05 s lines short, so that the longer read times run past their end.
constexpr float kStereoPairRate = 8000.0f;

// Four blocks: two as a pair and their two twins run alone.
struct StereoQuad {
    explicit StereoQuad(bool wide) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            rig[k] = std::make_unique<BlockRig>(kStereoPairRate);
            block[k] = kz_test::CreateOnRig(kStereoPairType, *rig[k]);
            static_cast<KzStereoModDelayBlock&>(*block[k]).AllowWideVectors(wide);
        }
    }
    // Pair blocks 0 and 1, twins 2 (of 0) and 3 (of 1).
    std::unique_ptr<BlockRig> rig[4];
    std::unique_ptr<KzBlock> block[4];
};

void ExpectSameStereoRotors(const KzBlock& paired, const KzBlock& single) {
    const auto& a = static_cast<const KzStereoModDelayBlock&>(paired);
    const auto& b = static_cast<const KzStereoModDelayBlock&>(single);
    for (std::uint32_t r = 0; r < 2; ++r) {
        EXPECT_TRUE(SameBits(a.RotorAt(r).phase, b.RotorAt(r).phase)) << "rotor " << r;
        EXPECT_TRUE(SameBits(a.RotorAt(r).speed.state, b.RotorAt(r).speed.state)) << "rotor " << r;
    }
}

// Every run length 0 to 128, then full blocks; settings change every eighth run (a change on
// block 0 alone in between), specials on block 0 only.
void RunStereoPairCase(bool wide, IdentitySignal signal, bool specials) {
    SCOPED_TRACE(kz_test::IdentitySignalName(signal));
    StereoQuad q(wide);
    std::uint32_t frame = 0;
    constexpr std::uint32_t kRuns = 129 + 24;
    for (std::uint32_t run = 0; run < kRuns; ++run) {
        const std::uint32_t frames = run <= 128 ? run : 128;
        if (run % 8 == 0) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                kz_test::StereoModDelaySettings(*q.block[k], run / 8, k % 2);
            }
        }
        if (run % 8 == 4) {
            // Master gain and rotor 1's speed on the first block of the pair alone.
            for (std::uint32_t k : {0u, 2u}) {
                SetFloat(*q.block[k], KzMakeParamId(14, 5), 0.7f);
                SetFloat(*q.block[k], KzMakeParamId(11, 1), 3.0f + static_cast<float>(run));
            }
        }
        kz_test::RunQuadPairStep(q, signal, frame, run, frames, specials);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        frame += frames;
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t o = 0; o < 2; ++o) {
                ASSERT_TRUE(SameBits(q.rig[k]->Out(o), q.rig[k + 2]->Out(o), KZ_BLOCK_FRAMES))
                    << "run " << run << ", block " << k << ", output " << o;
            }
            ExpectSameStereoRotors(*q.block[k], *q.block[k + 2]);
        }
        ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
    }
    // What each left behind: the same input through Process from here on.
    for (std::uint32_t run = 0; run < 12; ++run) {
        kz_test::RunQuadAlone(q, signal, frame);
        frame += 128;
        for (std::uint32_t k = 0; k < 2; ++k) {
            for (std::uint32_t o = 0; o < 2; ++o) {
                ASSERT_TRUE(SameBits(q.rig[k]->Out(o), q.rig[k + 2]->Out(o), KZ_BLOCK_FRAMES))
                    << "after, run " << run << ", block " << k << ", output " << o;
            }
        }
    }
}

class StereoModDelayPairIdentity : public testing::TestWithParam<IdentitySignal> {};

TEST_P(StereoModDelayPairIdentity, WideLoopsMatchTwoSingleRuns) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: the pair runs the SSE2 loops one "
                        "after the other here";
    }
    for (bool specials : {false, true}) {
        RunStereoPairCase(true, GetParam(), specials);
    }
}

// The SSE2 loops (a pair runs its two blocks one after the other there).
TEST_P(StereoModDelayPairIdentity, Sse2LoopsMatchTwoSingleRuns) {
    RunStereoPairCase(false, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Signals, StereoModDelayPairIdentity,
                         testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                         IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                         IdentitySignal::kOverRange));

// Buses that meet (one block reading the other's output, or both writing one buffer) are refused
// with nothing run; a block with an unbound output does nothing, its partner runs alone.
TEST(StereoModDelayPair, RefusesBusesThatMeetAndRunsAnUnboundBlockAsAlone) {
    BlockRig rigs[3] = {BlockRig(kStereoPairRate), BlockRig(kStereoPairRate),
                        BlockRig(kStereoPairRate)};
    std::unique_ptr<KzBlock> a = kz_test::CreateOnRig(kStereoPairType, rigs[0]);
    std::unique_ptr<KzBlock> b = kz_test::CreateOnRig(kStereoPairType, rigs[1]);
    std::unique_ptr<KzBlock> single = kz_test::CreateOnRig(kStereoPairType, rigs[2]);
    for (BlockRig& r : rigs) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            r.In(0)[i] = IdentitySignalAt(IdentitySignal::kNoise, i, 0);
        }
        r.FillOutputs(7.0f);
    }
    float* const bOut1 = b->out[1];
    b->in[0] = a->out[0];
    EXPECT_FALSE(a->ProcessPair(*b, 128));
    b->in[0] = rigs[1].In(0);
    b->out[1] = a->out[1];
    EXPECT_FALSE(a->ProcessPair(*b, 128));
    EXPECT_FALSE(a->ProcessPair(*a, 128));
    for (const BlockRig& r : rigs) {
        for (std::uint32_t o = 0; o < 2; ++o) {
            for (float v : r.bus[KZ_BLOCK_BUSES + o]) {
                ASSERT_EQ(v, 7.0f);
            }
        }
    }
    b->out[1] = nullptr;
    ASSERT_TRUE(a->ProcessPair(*b, 128));
    single->Process(128);
    for (std::uint32_t o = 0; o < 2; ++o) {
        EXPECT_TRUE(SameBits(rigs[0].Out(o), rigs[2].Out(o), KZ_BLOCK_FRAMES));
    }
    for (float v : rigs[1].bus[KZ_BLOCK_BUSES]) {
        ASSERT_EQ(v, 7.0f);  // the unbound block's output 0 untouched
    }
    b->out[1] = bOut1;
}

}  // namespace
