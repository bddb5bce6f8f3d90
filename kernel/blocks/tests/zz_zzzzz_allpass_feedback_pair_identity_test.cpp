// The allpass feedback blocks' (0x20e, 0x10026) frame loop against the loop it replaced (kept
// here), and their pair loop against two blocks run one after the other: the same output bits and
// the same state after every call, over the identity signals with NaN, infinite and denormal
// samples, coefficients past the stable range, different feedback on the two blocks and changes
// on one between calls, the two types mixed, a second output bound or not, and every run length.
// The loop has no path built for AVX-512: the compiled loop is the SSE2 one on every processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/blocks/filters/allpass_coefficient.h"
#include "kernel/blocks/filters/allpass_feedback_block.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"

// The block's whole state, and the loop Process ran before its frame step moved into a lane
// shared with the pair loop.
struct KzAllpassFeedbackReference {
    struct State {
        float k, s0, s1, s2, s3, s4;
    };
    static State Of(const KzAllpassFeedbackBlock& b) {
        return {b.k_, b.s0_, b.s1_, b.s2_, b.s3_, b.s4_};
    }
    static bool Same(const State& a, const State& b) { return kz_test::SameBits(&a.k, &b.k, 6); }
    static void Process(KzAllpassFeedbackBlock& b, std::uint32_t frames) {
        const float* x = b.in[0];
        const float* coefficient = b.in[1];
        float* chainOut = b.out[0];
        float* secondOut = b.out[1];
        if (x == nullptr || coefficient == nullptr || chainOut == nullptr) {
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = KzStableAllpassCoefficient(coefficient[i]);
            const float u = x[i] + b.k_ * b.s4_ + KZ_ANTI_DENORMAL;
            const float third = b.s3_;
            const float t1 = b.s0_ + g * (u - b.s1_);
            b.s0_ = u;
            const float t2 = b.s1_ + g * (t1 - b.s2_);
            const float t3 = b.s2_ + g * (t2 - b.s3_);
            const float t4 = b.s3_ + g * (t3 - b.s4_);
            b.s1_ = t1;
            b.s2_ = t2;
            b.s3_ = t3;
            b.s4_ = t4;
            const float y = b.s4_;
            chainOut[i] = y;
            if (secondOut != nullptr) {
                secondOut[i] = b.chainOutputTwice_ ? y : third;
            }
        }
    }
};

namespace kz_allpass_feedback_pair {

using kz_test::IdentitySignal;
using kz_test::SameBits;
using Reference = KzAllpassFeedbackReference;

constexpr std::uint32_t kRuns = 140;

// A block on its own buses: input 0 the audio, input 1 the coefficient, outputs 0 and 1 (the
// second left unbound where the case says).
struct Rig {
    Rig(const KzEngineContext* host, bool variant, bool secondBound) : buffers(4 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0), Buffer(1)};
        float* out[KZ_BLOCK_BUSES] = {Buffer(2), secondBound ? Buffer(3) : nullptr};
        if (variant) {
            block = std::make_unique<KzAllpassFeedbackVariantBlock>(host, in, out);
        } else {
            block = std::make_unique<KzAllpassFeedbackBlock>(host, in, out);
        }
    }

    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    // Run r: the audio on channel `lane`, the coefficient a sweep that reaches past the stable
    // range, with NaN and infinite coefficients in run 9 where the case has special values.
    void Fill(IdentitySignal s, std::uint32_t r, std::uint32_t lane, bool specials) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            const std::uint32_t t = r * 128 + i;
            Buffer(0)[i] = kz_test::PairRunInput(s, r * 128, i, r, lane, specials);
            Buffer(1)[i] = 1.1f * std::sin(0.0007f * static_cast<float>(t + 300 * lane));
        }
        if (specials && r == 9) {
            Buffer(1)[20] = std::numeric_limits<float>::quiet_NaN();
            Buffer(1)[21] = std::numeric_limits<float>::infinity();
            Buffer(1)[22] = -std::numeric_limits<float>::infinity();
        }
    }
    void SetFeedbackDb(float db) {
        const std::uint32_t v = KzBitsFromFloat(db);
        EXPECT_EQ(block->SetParam(3, &v), 0u);
    }
    Reference::State State() const { return Reference::Of(*block); }

    std::vector<float> buffers;
    std::unique_ptr<KzAllpassFeedbackBlock> block;
};

bool SameRig(Rig& a, Rig& b) {
    return SameBits(a.buffers.data(), b.buffers.data(), a.buffers.size()) &&
           Reference::Same(a.State(), b.State());
}

// One side of a pair: its type and whether its second output is bound.
struct Side {
    bool variant;
    bool secondBound;
};
struct PairCase {
    const char* name;
    Side a;
    Side b;
};
constexpr PairCase kPairs[] = {
    {"TwoOf0x20e", {false, true}, {false, true}},
    {"TwoOf0x10026", {true, true}, {true, true}},
    {"MixedTypes", {false, true}, {true, true}},
    {"SecondOutputsUnbound", {false, false}, {true, true}},
};

class AllpassFeedbackPairIdentity : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    KzEngineContext host;
};

TEST_P(AllpassFeedbackPairIdentity, FrameLoopMatchesReplacedLoop) {
    for (const bool variant : {false, true}) {
        for (const bool specials : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "variant " << variant << ", specials " << specials);
            Rig block(&host, variant, true);
            Rig ref(&host, variant, true);
            for (std::uint32_t r = 0; r < kRuns; ++r) {
                if (r == 50) {
                    block.SetFeedbackDb(-1.5f);
                    ref.SetFeedbackDb(-1.5f);
                }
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

TEST_P(AllpassFeedbackPairIdentity, PairLoopMatchesTwoSingleRuns) {
    for (const PairCase& c : kPairs) {
        for (const bool specials : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", specials " << specials);
            Rig a(&host, c.a.variant, c.a.secondBound);
            Rig b(&host, c.b.variant, c.b.secondBound);
            Rig singleA(&host, c.a.variant, c.a.secondBound);
            Rig singleB(&host, c.b.variant, c.b.secondBound);
            // Different feedback on the two blocks, changed between runs on one of them only.
            b.SetFeedbackDb(-3.0f);
            singleB.SetFeedbackDb(-3.0f);
            kz_test::ExpectPairMatchesSingles(
                a, b, singleA, singleB, kRuns,
                [&](std::uint32_t r) {
                    if (r == 30) {
                        a.SetFeedbackDb(-0.25f);
                        singleA.SetFeedbackDb(-0.25f);
                    }
                },
                [&](Rig& rig, std::uint32_t r, std::uint32_t channel) {
                    rig.Fill(GetParam(), r, channel, specials && channel == 0);
                },
                SameRig);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, AllpassFeedbackPairIdentity,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

// A pair whose buses overlap (one block's output is the other's input, or the two second outputs
// meet) or whose partner is of another type runs nothing and says so; a block with an unbound
// bus runs as alone (nothing).
TEST(AllpassFeedbackPair, RefusesOverlapAndOtherTypes) {
    KzEngineContext host;
    Rig a(&host, false, true);
    std::vector<float> other(4 * 128, 0.25f);
    {
        float* in[KZ_BLOCK_BUSES] = {a.Buffer(2), other.data() + 128};
        float* out[KZ_BLOCK_BUSES] = {other.data() + 256, other.data() + 384};
        KzAllpassFeedbackBlock readsOutput(&host, in, out);
        const std::vector<float> before = a.buffers;
        EXPECT_FALSE(a.block->ProcessPair(readsOutput, 128));
        EXPECT_FALSE(readsOutput.ProcessPair(*a.block, 128));
        EXPECT_EQ(a.buffers, before);
    }
    {
        float* in[KZ_BLOCK_BUSES] = {other.data(), other.data() + 128};
        float* out[KZ_BLOCK_BUSES] = {other.data() + 256, a.Buffer(3)};
        KzAllpassFeedbackVariantBlock sharesSecond(&host, in, out);
        EXPECT_FALSE(a.block->ProcessPair(sharesSecond, 128));
    }

    KzBlock plain;
    EXPECT_FALSE(a.block->ProcessPair(plain, 128));
    EXPECT_FALSE(KzBlocksPair(*a.block, plain));
    EXPECT_FALSE(KzBlocksPair(*a.block, *a.block));

    float* none[KZ_BLOCK_BUSES] = {};
    KzAllpassFeedbackBlock unbound(&host, none, none);
    const Reference::State before = Reference::Of(unbound);
    EXPECT_TRUE(a.block->ProcessPair(unbound, 16));
    EXPECT_TRUE(Reference::Same(before, Reference::Of(unbound)));
}

}  // namespace kz_allpass_feedback_pair
