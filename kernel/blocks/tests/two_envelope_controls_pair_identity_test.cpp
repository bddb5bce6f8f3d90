// The envelope control's pair loop (two detectors in one frame loop) against two blocks run one
// after the other with Process: the same output bits and the same detector state, over the
// identity signals with NaN and infinite samples, the one-blend and the chosen-blend recursions
// (equal and different attack and release), a threshold and a carry, settings changed on one
// block between runs, every run length from 0 to 128, and an output on the block's input bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/envelope/envelope_control_block.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

// A block on buffers of its own: buffer 0 the input, buffer 1 the output (or the input's).
struct EnvelopeControlRig {
    EnvelopeControlRig(const KzEngineContext* host, bool inPlace) : buffers(2 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0)};
        float* out[KZ_BLOCK_BUSES] = {inPlace ? Buffer(0) : Buffer(1)};
        block = new KzEnvelopeControlBlock(host, in, out);
    }
    ~EnvelopeControlRig() { delete block; }
    EnvelopeControlRig(const EnvelopeControlRig&) = delete;
    EnvelopeControlRig& operator=(const EnvelopeControlRig&) = delete;

    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    void Fill(IdentitySignal s, std::uint32_t r, std::uint32_t lane, bool specials) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            Buffer(0)[i] = IdentitySignalAt(s, r * 128 + i, lane);
        }
        if (specials && r % 16 == 3) {
            Buffer(0)[2] = std::numeric_limits<float>::infinity();
            Buffer(0)[9] = std::numeric_limits<float>::quiet_NaN();
            Buffer(0)[10] = -std::numeric_limits<float>::infinity();
        }
    }
    void Set(std::uint32_t id, float v) {
        const std::uint32_t bits = KzBitsFromFloat(v);
        EXPECT_EQ(block->SetParam(id, &bits), 0u) << "id " << id;
    }

    std::vector<float> buffers;
    KzEnvelopeControlBlock* block;
};

// Detector ids: 1 carry, 2 threshold, 3 input gain dB, 4 attack s, 5 release s.
void ApartSettings(EnvelopeControlRig& r) {
    r.Set(4, 0.0004f);
    r.Set(5, 0.03f);
    r.Set(3, 6.0f);
}

class EnvelopeControlPairIdentity : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    EnvelopeControlPairIdentity() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }
    KzEngineContext host;
};

TEST_P(EnvelopeControlPairIdentity, PairLoopMatchesTwoSingleRuns) {
    for (bool specials : {false, true}) {
        for (bool inPlace : {false, true}) {
            // A: equal attack and release (one blend), then apart from run 40, a threshold from
            // run 80; B: apart from the start, with a carry.
            SCOPED_TRACE(::testing::Message()
                         << "specials " << specials << " in place " << inPlace);
            EnvelopeControlRig a(&host, inPlace);
            EnvelopeControlRig b(&host, false);
            EnvelopeControlRig singleA(&host, inPlace);
            EnvelopeControlRig singleB(&host, false);
            for (EnvelopeControlRig* r : {&b, &singleB}) {
                ApartSettings(*r);
                r->Set(1, 0.5f);
            }
            kz_test::ExpectPairMatchesSingles(
                a, b, singleA, singleB, 160,
                [&](std::uint32_t r) {
                    if (r == 40) {
                        ApartSettings(a);
                        ApartSettings(singleA);
                    }
                    if (r == 80) {
                        a.Set(2, 0.05f);
                        singleA.Set(2, 0.05f);
                    }
                },
                [&](EnvelopeControlRig& rig, std::uint32_t r, std::uint32_t channel) {
                    rig.Fill(GetParam(), r, channel, specials && channel == 0);
                });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EnvelopeControlPairIdentity,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

// A pair whose buses overlap (one block's output is the other's input) or whose partner is of
// another type runs nothing; a block with an unbound bus runs as alone (nothing).
TEST(EnvelopeControlPair, RefusesOverlapAndOtherTypes) {
    KzEngineContext host;
    EnvelopeControlRig a(&host, false);
    std::vector<float> shared(128, 0.25f);
    float* in[KZ_BLOCK_BUSES] = {a.Buffer(1)};
    float* out[KZ_BLOCK_BUSES] = {shared.data()};
    KzEnvelopeControlBlock reads(&host, in, out);
    a.Fill(IdentitySignal::kNoise, 0, 0, false);
    const std::vector<float> before = a.buffers;
    EXPECT_FALSE(a.block->ProcessPair(reads, 128));
    EXPECT_EQ(a.buffers, before);
    EXPECT_EQ(shared, std::vector<float>(128, 0.25f));

    KzBlock other;
    EXPECT_FALSE(a.block->ProcessPair(other, 128));
    EXPECT_FALSE(KzBlocksPair(*a.block, *a.block));

    float* none[KZ_BLOCK_BUSES] = {};
    KzEnvelopeControlBlock unbound(&host, none, none);
    EXPECT_TRUE(a.block->ProcessPair(unbound, 16));
    EnvelopeControlRig single(&host, false);
    single.Fill(IdentitySignal::kNoise, 0, 0, false);
    single.block->Process(16);
    EXPECT_TRUE(SameBits(a.buffers.data(), single.buffers.data(), 2 * 128));
}

}  // namespace
