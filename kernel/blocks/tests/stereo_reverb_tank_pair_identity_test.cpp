// The stereo reverb's pair loop (both blocks' tanks in the halves of wide vectors) against two
// blocks run one after the other with Process: two blocks as a pair and two more alike on their
// own, the same inputs and settings, and after every run all five outputs of each compared whole
// with its single twin's; at the end a few more runs of all four through Process show that the
// state each left (tanks, lines, delay smoothers, decimator, carry, output sections) is the same.
// The two blocks of a pair get different settings (tank delays from two half-rate frames, which
// the tanks run frame by frame, to long ones; output sections of several kinds), a change on one
// alone, NaN, infinite, denormal and silent input on one, and every run length from 0 to 128
// frames (odd ones leave a frame waiting for the half rate); once with the two blocks' half-rate
// carries apart (their frame counts differ on odd runs, and the pair falls back), and with the
// wide loop and without.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/tests/support/identity_signals.h"

// A namespace of its own, so that its names meet no other file of a test batch.
namespace stereo_reverb_tank_pairs {

using kz_test::BlockRig;
using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;
using kz_test::SetFloat;

constexpr std::uint32_t kReverbType = 0x221;
// A low rate keeps the 3.1 s main lines short.
constexpr float kReverbRate = 16000.0f;
constexpr std::uint32_t kOutputs = 5;

// Settings set `set` for one block of a pair (`side` 0 or 1 gives the two blocks different ones):
// tank delays of two half-rate frames (frame by frame), four (the shortest wavefront) and longer,
// decays, damping and wet levels, and the two output sections' kinds and corners.
void ReverbPairSettings(KzBlock& block, std::uint32_t set, std::uint32_t side) {
    constexpr float kDelays[] = {0.25f, 0.000125f, 0.00025f, 0.05f, 1.0f};
    constexpr float kDamping[] = {-1.0f, -3.0f, -0.2f};
    constexpr float kTypes[] = {1.0f, 2.0f, 5.0f, 0.0f, 7.0f};
    const std::uint32_t k = set + 3 * side;
    for (std::uint32_t t = 0; t < 2; ++t) {
        const std::uint32_t section = 3 + t;
        SetFloat(block, KzMakeParamId(section, 3), kDelays[(k + t) % std::size(kDelays)]);
        SetFloat(block, KzMakeParamId(section, 4), k % 2 == 0 ? 0.5f : 2.5f);
        SetFloat(block, KzMakeParamId(section, 5), side == 0 ? 0.5f : -0.3f);
        SetFloat(block, KzMakeParamId(section, 7), kDamping[(k + t) % std::size(kDamping)]);
        SetFloat(block, KzMakeParamId(5, 1 + t), (k + t) % 2 == 0 ? -6.0f : 0.0f);
    }
    for (std::uint32_t section : {7u, 8u}) {
        SetFloat(block, KzMakeParamId(section, 0), kTypes[(k + section) % std::size(kTypes)]);
        SetFloat(block, KzMakeParamId(section, 2), 300.0f + 900.0f * static_cast<float>(k % 5));
        SetFloat(block, KzMakeParamId(section, 3), side == 0 ? 6.0f : -4.0f);
        SetFloat(block, KzMakeParamId(section, 4), 0.5f + 0.4f * static_cast<float>(k % 3));
    }
}

// Pair blocks 0 and 1, twins 2 (of 0) and 3 (of 1).
struct ReverbQuad {
    ReverbQuad() {
        for (std::uint32_t k = 0; k < 4; ++k) {
            rig[k] = std::make_unique<BlockRig>(kReverbRate);
            block[k] = kz_test::CreateOnRig(kReverbType, *rig[k]);
        }
    }
    std::unique_ptr<BlockRig> rig[4];
    std::unique_ptr<KzBlock> block[4];
};

void ExpectSameOutputs(ReverbQuad& q, const char* when, std::uint32_t run) {
    for (std::uint32_t k = 0; k < 2; ++k) {
        for (std::uint32_t o = 0; o < kOutputs; ++o) {
            ASSERT_TRUE(SameBits(q.rig[k]->Out(o), q.rig[k + 2]->Out(o), KZ_BLOCK_FRAMES))
                << when << " run " << run << ", block " << k << ", output " << o;
        }
    }
}

// Every run length 0 to 128 and then full and odd blocks; settings change every eighth run (a
// change on block 0 alone in between), specials on block 0 only.
void RunReverbPairCase(IdentitySignal signal, bool specials, bool wide, bool carriesApart) {
    SCOPED_TRACE(kz_test::IdentitySignalName(signal));
    SCOPED_TRACE(wide ? "wide" : "SSE2");
    SCOPED_TRACE(carriesApart ? "carries apart" : "carries together");
    ReverbQuad q;
    for (std::uint32_t k = 0; k < 4; ++k) {
        static_cast<KzStereoReverbBlock&>(*q.block[k]).AllowWideVectors(wide);
    }
    if (carriesApart) {
        // One odd frame on block 0 (and its twin): a frame waits there and not on block 1.
        for (std::uint32_t k : {0u, 2u}) {
            q.rig[k]->In(0)[0] = 0.25f;
            q.block[k]->Process(1);
        }
    }
    std::uint32_t frame = 0;
    constexpr std::uint32_t kRuns = 129 + 40;
    for (std::uint32_t run = 0; run < kRuns; ++run) {
        const std::uint32_t frames = run <= 128 ? run : (run % 3 == 0 ? 127 : 128);
        if (run % 8 == 0) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                ReverbPairSettings(*q.block[k], run / 8, k % 2);
            }
        }
        if (run % 8 == 4) {
            // Tank 1's delay, wet level and output section A's corner on block 0 alone.
            for (std::uint32_t k : {0u, 2u}) {
                SetFloat(*q.block[k], KzMakeParamId(3, 3),
                         0.01f + 0.001f * static_cast<float>(run));
                SetFloat(*q.block[k], KzMakeParamId(5, 1), -12.0f);
                SetFloat(*q.block[k], KzMakeParamId(7, 2), 2000.0f);
            }
        }
        kz_test::RunQuadPairStep(q, signal, frame, run, frames, specials);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        frame += frames;
        ExpectSameOutputs(q, "", run);
    }
    // What each left behind: the same input through Process from here on.
    for (std::uint32_t run = 0; run < 12; ++run) {
        kz_test::RunQuadAlone(q, signal, frame);
        frame += 128;
        ExpectSameOutputs(q, "after,", run);
    }
}

class StereoReverbPairIdentity : public testing::TestWithParam<IdentitySignal> {};

TEST_P(StereoReverbPairIdentity, PairLoopMatchesTwoSingleRuns) {
    for (bool wide : {true, false}) {
        for (bool specials : {false, true}) {
            RunReverbPairCase(GetParam(), specials, wide, false);
        }
        RunReverbPairCase(GetParam(), true, wide, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StereoReverbPairIdentity,
                         testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                         IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                         IdentitySignal::kOverRange));

// Buses that meet are refused with nothing run: one block reading the other's output 0 or one
// of its outputs 2 to 4 (the pair reads both inputs before it writes an output), the two sharing
// output 0 or 1. Outputs 2 to 4 shared between the two (the factory's scratch buffers) pair, as
// does one block's output 0 on the other's output 2 to 4: the pair writes the first block's
// outputs and then the second's, as one after the other does. A block with an unbound output
// does nothing and its partner runs alone.
TEST(StereoReverbPair, RefusesBusesThatMeetAndPairsOverSharedScratch) {
    BlockRig rigs[4] = {BlockRig(kReverbRate), BlockRig(kReverbRate), BlockRig(kReverbRate),
                        BlockRig(kReverbRate)};
    std::unique_ptr<KzBlock> blocks[4];
    for (std::uint32_t k = 0; k < 4; ++k) {
        blocks[k] = kz_test::CreateOnRig(kReverbType, rigs[k]);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rigs[k].In(0)[i] = IdentitySignalAt(IdentitySignal::kNoise, i, k % 2);
        }
        rigs[k].FillOutputs(7.0f);
    }
    KzBlock& a = *blocks[0];
    KzBlock& b = *blocks[1];
    float* const bIn = b.in[0];
    float* const bOut[kOutputs] = {b.out[0], b.out[1], b.out[2], b.out[3], b.out[4]};
    b.in[0] = a.out[0];
    EXPECT_FALSE(a.ProcessPair(b, 128));
    b.in[0] = bIn;
    b.out[1] = a.out[1];
    EXPECT_FALSE(a.ProcessPair(b, 128));
    b.out[1] = bOut[1];
    for (std::uint32_t l = 2; l < kOutputs; ++l) {
        b.in[0] = a.out[l];
        EXPECT_FALSE(a.ProcessPair(b, 128)) << "output " << l;
        b.in[0] = bIn;
    }
    EXPECT_FALSE(a.ProcessPair(a, 128));
    for (std::uint32_t k = 0; k < 2; ++k) {
        for (std::uint32_t o = 0; o < kOutputs; ++o) {
            for (float v : rigs[k].bus[KZ_BLOCK_BUSES + o]) {
                ASSERT_EQ(v, 7.0f);
            }
        }
    }
    // Both blocks' outputs 2 to 4 on one set of buffers, as unbound slots are, and block 0's
    // output 0 on block 1's output 3: the pair leaves there what the second block's run leaves.
    float* const shared[] = {rigs[0].Out(2), rigs[0].Out(3), rigs[0].Out(4)};
    for (std::uint32_t l = 2; l < kOutputs; ++l) {
        b.out[l] = shared[l - 2];
        blocks[3]->out[l] = blocks[2]->out[l];
    }
    b.out[3] = a.out[0];
    blocks[3]->out[3] = blocks[2]->out[0];
    ASSERT_TRUE(a.ProcessPair(b, 127));
    blocks[2]->Process(127);
    blocks[3]->Process(127);
    for (std::uint32_t k = 0; k < 2; ++k) {
        for (std::uint32_t o = 0; o < kOutputs; ++o) {
            EXPECT_TRUE(SameBits(rigs[k].Out(o), rigs[k + 2].Out(o), KZ_BLOCK_FRAMES))
                << "block " << k << ", output " << o;
        }
    }
    // An unbound output: that block does nothing, its partner runs alone.
    for (BlockRig& r : rigs) {
        r.FillOutputs(7.0f);
    }
    b.out[4] = nullptr;
    ASSERT_TRUE(a.ProcessPair(b, 128));
    blocks[2]->Process(128);
    for (std::uint32_t o = 0; o < 2; ++o) {
        EXPECT_TRUE(SameBits(rigs[0].Out(o), rigs[2].Out(o), KZ_BLOCK_FRAMES));
    }
    for (float v : rigs[1].bus[KZ_BLOCK_BUSES]) {
        ASSERT_EQ(v, 7.0f);
    }
    for (std::uint32_t l = 0; l < kOutputs; ++l) {
        b.out[l] = bOut[l];
    }
}

}  // namespace stereo_reverb_tank_pairs
