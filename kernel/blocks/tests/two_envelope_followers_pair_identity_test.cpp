// The envelope follower's pair loop (two blocks' four-frame groups in one loop) against two
// blocks run one after the other with Process: the same output bits and the same state, over
// the identity signals with bursts that make transients, NaN and infinite samples, settings
// apart and changed on one block between runs, every run length from 0 to 128, an output on the
// control bus (still in groups) and on the input bus (frame by frame: the pair falls back).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/envelope/envelope_follower_block.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

enum class FollowerOutput { kApart, kOnControl, kOnInput };

// A block on buffers of its own: buffer 0 the input, 1 the control, 2 the output (as wired).
struct FollowerRig {
    FollowerRig(const KzEngineContext* host, FollowerOutput wiring) : buffers(3 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0), Buffer(1)};
        float* out[KZ_BLOCK_BUSES] = {Buffer(2)};
        if (wiring == FollowerOutput::kOnControl) {
            out[0] = Buffer(1);
        } else if (wiring == FollowerOutput::kOnInput) {
            out[0] = Buffer(0);
        }
        block = new KzEnvelopeFollowerBlock(host, in, out);
        block->Update();
    }
    ~FollowerRig() { delete block; }
    FollowerRig(const FollowerRig&) = delete;
    FollowerRig& operator=(const FollowerRig&) = delete;

    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    // Run r on channel `lane`: the signal at a twentieth with a burst every 53 frames (a
    // transient), the control a slow ramp; NaN and infinities where asked.
    void Fill(IdentitySignal s, std::uint32_t r, std::uint32_t lane, bool specials) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            const std::uint32_t t = r * 128 + i;
            const float burst = t % 53 < 3 ? 0.9f : 0.0f;
            Buffer(0)[i] = 0.05f * IdentitySignalAt(s, t, lane) + burst;
            Buffer(1)[i] = 0.001f * static_cast<float>(t % 1000);
        }
        if (specials && r % 19 == 4) {
            Buffer(0)[6] = std::numeric_limits<float>::quiet_NaN();
            Buffer(0)[30] = std::numeric_limits<float>::infinity();
            Buffer(1)[31] = -std::numeric_limits<float>::infinity();
        }
    }
    void Set(std::uint32_t id, float v) {
        const std::uint32_t bits = KzBitsFromFloat(v);
        EXPECT_EQ(block->SetParam(id, &bits), 0u) << "id " << id;
    }

    std::vector<float> buffers;
    KzEnvelopeFollowerBlock* block;
};

class EnvelopeFollowerPairIdentity : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    EnvelopeFollowerPairIdentity() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }
    KzEngineContext host;
};

TEST_P(EnvelopeFollowerPairIdentity, PairLoopMatchesTwoSingleRuns) {
    for (bool specials : {false, true}) {
        for (FollowerOutput wiring :
             {FollowerOutput::kApart, FollowerOutput::kOnControl, FollowerOutput::kOnInput}) {
            SCOPED_TRACE(::testing::Message()
                         << "specials " << specials << " wiring " << static_cast<int>(wiring));
            FollowerRig a(&host, wiring);
            FollowerRig b(&host, FollowerOutput::kApart);
            FollowerRig singleA(&host, wiring);
            FollowerRig singleB(&host, FollowerOutput::kApart);
            // 1 sensitivity, 2 decay time s: B apart from the start, A changed at run 60.
            for (FollowerRig* r : {&b, &singleB}) {
                r->Set(1, 20.0f);
                r->Set(2, 0.02f);
            }
            kz_test::ExpectPairMatchesSingles(
                a, b, singleA, singleB, 160,
                [&](std::uint32_t r) {
                    if (r == 60) {
                        for (FollowerRig* rig : {&a, &singleA}) {
                            rig->Set(1, 50.0f);
                            rig->Set(2, 0.005f);
                        }
                    }
                },
                [&](FollowerRig& rig, std::uint32_t r, std::uint32_t channel) {
                    rig.Fill(GetParam(), r, channel, specials && channel == 0);
                });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EnvelopeFollowerPairIdentity,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

// A pair whose buses overlap (one block's output is the other's control) or whose partner is of
// another type runs nothing; a block with an unbound bus runs as alone (nothing).
TEST(EnvelopeFollowerPair, RefusesOverlapAndOtherTypes) {
    KzEngineContext host;
    FollowerRig a(&host, FollowerOutput::kApart);
    std::vector<float> shared(2 * 128, 0.25f);
    float* in[KZ_BLOCK_BUSES] = {shared.data(), a.Buffer(2)};
    float* out[KZ_BLOCK_BUSES] = {shared.data() + 128};
    KzEnvelopeFollowerBlock reads(&host, in, out);
    a.Fill(IdentitySignal::kNoise, 0, 0, false);
    const std::vector<float> before = a.buffers;
    EXPECT_FALSE(a.block->ProcessPair(reads, 128));
    EXPECT_EQ(a.buffers, before);
    EXPECT_EQ(shared, std::vector<float>(2 * 128, 0.25f));

    KzBlock other;
    EXPECT_FALSE(a.block->ProcessPair(other, 128));
    EXPECT_FALSE(KzBlocksPair(*a.block, *a.block));

    float* none[KZ_BLOCK_BUSES] = {};
    KzEnvelopeFollowerBlock unbound(&host, none, none);
    EXPECT_TRUE(a.block->ProcessPair(unbound, 16));
    FollowerRig single(&host, FollowerOutput::kApart);
    single.Fill(IdentitySignal::kNoise, 0, 0, false);
    single.block->Process(16);
    EXPECT_TRUE(SameBits(a.buffers.data(), single.buffers.data(), 3 * 128));
}

}  // namespace
