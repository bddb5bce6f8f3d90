// The fixed low-pass 0x10c's frame loop against the loop it replaced (kept here), and its pair
// loop against two blocks run one after the other: the same output bits and the same state after
// every call, over the identity signals with NaN, infinite and denormal samples, every run length,
// blocks run in place (as template 0x1000d binds it) or from a bus of their own, one block reset
// or sanitized between calls. The loop has no path built for AVX-512: the compiled loop is the
// SSE2 one on every processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/blocks/eq/fixed_iir_block.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/tests/support/identity_signals.h"

// The block's whole state, and the loop Process ran before its frame step moved into a lane
// shared with the pair loop.
struct KzFixedIirReference {
    struct State {
        float x[4];
        float y[4];
    };
    static State Of(const KzFixedIirBlock& b) {
        State s{};
        for (std::uint32_t i = 0; i < 4; ++i) {
            s.x[i] = b.x_[i];
            s.y[i] = b.y_[i];
        }
        return s;
    }
    static bool Same(const State& a, const State& b) {
        return kz_test::SameBits(a.x, b.x, 4) && kz_test::SameBits(a.y, b.y, 4);
    }
    static void Process(KzFixedIirBlock& b, std::uint32_t frames) {
        const float* src = b.in[0];
        float* dst = b.out[0];
        if (src == nullptr || dst == nullptr) {
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            b.x_[3] = b.x_[2];
            b.x_[2] = b.x_[1];
            b.x_[1] = b.x_[0];
            b.y_[3] = b.y_[2];
            b.y_[2] = b.y_[1];
            b.y_[1] = b.y_[0];
            b.x_[0] = src[i] * KzFixedIirBlock::kInputScale;
            b.y_[0] = b.x_[0] + 3.0f * (b.x_[1] + b.x_[2]) + b.x_[3] +
                      KzFixedIirBlock::kFeedback1 * b.y_[1] +
                      KzFixedIirBlock::kFeedback2 * b.y_[2] +
                      KzFixedIirBlock::kFeedback3 * b.y_[3] + KZ_ANTI_DENORMAL;
            dst[i] = b.y_[0];
        }
    }
};

namespace kz_fixed_iir_pair {

using kz_test::IdentitySignal;
using kz_test::SameBits;
using Reference = KzFixedIirReference;

constexpr std::uint32_t kRuns = 140;

// A block on its own buses: input 0 and output 0 one buffer (in place) or two.
struct Rig {
    Rig(const KzEngineContext* host, bool inPlace) : buffers(2 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0)};
        float* out[KZ_BLOCK_BUSES] = {inPlace ? Buffer(0) : Buffer(1)};
        block = std::make_unique<KzFixedIirBlock>(host, in, out);
    }

    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    // Run r on channel `lane`; the output buffer keeps what the last run left.
    void Fill(IdentitySignal s, std::uint32_t r, std::uint32_t lane, bool specials) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            Buffer(0)[i] = kz_test::PairRunInput(s, r * 128, i, r, lane, specials);
        }
    }
    Reference::State State() const { return Reference::Of(*block); }

    std::vector<float> buffers;
    std::unique_ptr<KzFixedIirBlock> block;
};

bool SameRig(Rig& a, Rig& b) {
    return SameBits(a.buffers.data(), b.buffers.data(), a.buffers.size()) &&
           Reference::Same(a.State(), b.State());
}

// Between runs, what changes a block's state from outside its loop: a reset, or Sanitize after a
// NaN reached the state (run 9 with the specials puts one in).
void Disturb(Rig& rig, std::uint32_t r) {
    if (r == 30) {
        rig.block->Reset();
    }
    if (r == 12 || r == 41) {
        rig.block->Sanitize();
    }
}

class FixedIirPairIdentity : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    KzEngineContext host;
};

TEST_P(FixedIirPairIdentity, FrameLoopMatchesReplacedLoop) {
    for (const bool inPlace : {false, true}) {
        for (const bool specials : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "in place " << inPlace << ", specials " << specials);
            Rig block(&host, inPlace);
            Rig ref(&host, inPlace);
            for (std::uint32_t r = 0; r < kRuns; ++r) {
                Disturb(block, r);
                Disturb(ref, r);
                const std::uint32_t frames = (r * 37) % 129;
                block.Fill(GetParam(), r, 0, specials);
                ref.Fill(GetParam(), r, 0, specials);
                block.block->Process(frames);
                Reference::Process(*ref.block, frames);
                ASSERT_TRUE(SameRig(block, ref)) << "run " << r << ", " << frames << " frames";
            }
        }
    }
}

TEST_P(FixedIirPairIdentity, PairLoopMatchesTwoSingleRuns) {
    struct Case {
        bool aInPlace;
        bool bInPlace;
    };
    for (const Case c : {Case{true, true}, Case{false, false}, Case{true, false}}) {
        for (const bool specials : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "in place " << c.aInPlace << "/" << c.bInPlace
                                              << ", specials " << specials);
            Rig a(&host, c.aInPlace);
            Rig b(&host, c.bInPlace);
            Rig singleA(&host, c.aInPlace);
            Rig singleB(&host, c.bInPlace);
            kz_test::ExpectPairMatchesSingles(
                a, b, singleA, singleB, kRuns,
                [&](std::uint32_t r) {
                    // One block of the pair disturbed only, so the two lanes' states differ.
                    Disturb(a, r);
                    Disturb(singleA, r);
                },
                [&](Rig& rig, std::uint32_t r, std::uint32_t channel) {
                    rig.Fill(GetParam(), r, channel, specials && channel == 0);
                },
                SameRig);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, FixedIirPairIdentity,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

// A pair whose buses overlap (one block's output is the other's input or output) or whose
// partner is of another type runs nothing and says so; a block with an unbound bus runs as alone
// (nothing).
TEST(FixedIirPair, RefusesOverlapAndOtherTypes) {
    KzEngineContext host;
    Rig a(&host, false);
    std::vector<float> other(2 * 128, 0.25f);
    {
        float* in[KZ_BLOCK_BUSES] = {a.Buffer(1)};
        float* out[KZ_BLOCK_BUSES] = {other.data()};
        KzFixedIirBlock readsOutput(&host, in, out);
        const std::vector<float> before = a.buffers;
        const std::vector<float> otherBefore = other;
        EXPECT_FALSE(a.block->ProcessPair(readsOutput, 128));
        EXPECT_FALSE(readsOutput.ProcessPair(*a.block, 128));
        EXPECT_EQ(a.buffers, before);
        EXPECT_EQ(other, otherBefore);
    }
    {
        float* in[KZ_BLOCK_BUSES] = {other.data()};
        float* out[KZ_BLOCK_BUSES] = {a.Buffer(1)};
        KzFixedIirBlock sharesOutput(&host, in, out);
        EXPECT_FALSE(a.block->ProcessPair(sharesOutput, 128));
    }

    KzBlock plain;
    EXPECT_FALSE(a.block->ProcessPair(plain, 128));
    EXPECT_FALSE(KzBlocksPair(*a.block, plain));
    EXPECT_FALSE(KzBlocksPair(*a.block, *a.block));

    float* none[KZ_BLOCK_BUSES] = {};
    KzFixedIirBlock unbound(&host, none, none);
    const Reference::State before = Reference::Of(unbound);
    EXPECT_TRUE(a.block->ProcessPair(unbound, 16));
    EXPECT_TRUE(Reference::Same(before, Reference::Of(unbound)));
}

}  // namespace kz_fixed_iir_pair
