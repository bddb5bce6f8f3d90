// The dual sine oscillator's pair loop against two blocks run one after the other with Process:
// the same output bits and the same state, over the identity signals on the control (as steps
// and raw, so that the steps clip and the pairs are pulled back to the circle), NaN and infinite
// controls, different settings on the two blocks, a change on one between runs, runs of every
// length, and a block whose outputs share its control bus or each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/preamp/simple_shaper_blocks.h"
#include "kernel/blocks/tests/support/pair_identity.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

// How a block's buses lie: apart, the first output on the control bus, both outputs on one bus.
enum class DualSineWiring { kApart, kFirstOnControl, kOutputsShared };

// A block on buffers of its own: buffer 0 the control, 1 and 2 the outputs (as wired).
struct DualSineRig {
    DualSineRig(const KzEngineContext* host, DualSineWiring wiring) : buffers(3 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0)};
        float* out[KZ_BLOCK_BUSES] = {Buffer(1), Buffer(2)};
        if (wiring == DualSineWiring::kFirstOnControl) {
            out[0] = Buffer(0);
        } else if (wiring == DualSineWiring::kOutputsShared) {
            out[1] = Buffer(1);
        }
        block = new KzDualSineOscillatorBlock(host, in, out);
    }
    ~DualSineRig() { delete block; }
    DualSineRig(const DualSineRig&) = delete;
    DualSineRig& operator=(const DualSineRig&) = delete;

    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    // Run r of the signal on channel `lane`: scaled into a step of about 0.01 to 0.05 cycles, or
    // raw (huge and over-range values clip the step); NaN and infinities where asked.
    void Fill(IdentitySignal s, std::uint32_t r, std::uint32_t lane, bool raw, bool specials) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            const float v = IdentitySignalAt(s, r * 128 + i, lane);
            Buffer(0)[i] = raw ? v : 0.03f + 0.02f * v;
        }
        if (specials && r == 3) {
            Buffer(0)[5] = std::numeric_limits<float>::infinity();
            Buffer(0)[9] = std::numeric_limits<float>::quiet_NaN();
        }
        if (specials && r == 6) {
            Buffer(0)[0] = -std::numeric_limits<float>::infinity();
        }
    }
    void SetStep(std::uint32_t id, float v) {
        const std::uint32_t bits = KzBitsFromFloat(v);
        EXPECT_EQ(block->SetParam(id, &bits), 0u);
    }

    std::vector<float> buffers;
    KzDualSineOscillatorBlock* block;
};

struct DualSinePairCase {
    IdentitySignal signal;
    bool raw;
    bool specials;
    DualSineWiring wiring;
};

class DualSinePairIdentity : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    DualSinePairIdentity() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }
    void RunCase(const DualSinePairCase& c) {
        DualSineRig a(&host, c.wiring);
        DualSineRig b(&host, DualSineWiring::kApart);
        DualSineRig singleA(&host, c.wiring);
        DualSineRig singleB(&host, DualSineWiring::kApart);
        // Different steps on the two blocks; one of A's changed at run 40.
        for (DualSineRig* rig : {&b, &singleB}) {
            rig->SetStep(1, 0.3f);
            rig->SetStep(2, -2.5f);
        }
        kz_test::ExpectPairMatchesSingles(
            a, b, singleA, singleB, 160,
            [&](std::uint32_t r) {
                if (r == 40) {
                    a.SetStep(2, 4.0f);
                    singleA.SetStep(2, 4.0f);
                }
            },
            [&](DualSineRig& rig, std::uint32_t r, std::uint32_t channel) {
                rig.Fill(c.signal, r, channel, c.raw, c.specials && channel == 0);
            });
    }
    KzEngineContext host;
};

TEST_P(DualSinePairIdentity, PairLoopMatchesTwoSingleRuns) {
    for (bool raw : {false, true}) {
        for (bool specials : {false, true}) {
            for (DualSineWiring wiring : {DualSineWiring::kApart, DualSineWiring::kFirstOnControl,
                                          DualSineWiring::kOutputsShared}) {
                SCOPED_TRACE(::testing::Message() << "raw " << raw << " specials " << specials
                                                  << " wiring " << static_cast<int>(wiring));
                RunCase({GetParam(), raw, specials, wiring});
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DualSinePairIdentity,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

// A pair whose buses overlap (one block's output is the other's control) or whose partner is of
// another type runs nothing and says so; a block with an unbound bus runs as alone (nothing).
TEST(DualSinePair, RefusesOverlapAndOtherTypes) {
    KzEngineContext host;
    DualSineRig a(&host, DualSineWiring::kApart);
    std::vector<float> shared(2 * 128, 0.25f);
    float* in[KZ_BLOCK_BUSES] = {a.Buffer(2)};
    float* out[KZ_BLOCK_BUSES] = {shared.data(), shared.data() + 128};
    KzDualSineOscillatorBlock reads(&host, in, out);
    const std::vector<float> before = a.buffers;
    const std::vector<float> sharedBefore = shared;
    EXPECT_FALSE(a.block->ProcessPair(reads, 128));
    EXPECT_EQ(a.buffers, before);
    EXPECT_EQ(shared, sharedBefore);

    KzBlock other;
    EXPECT_FALSE(a.block->ProcessPair(other, 128));
    EXPECT_FALSE(KzBlocksPair(*a.block, *a.block));

    float* none[KZ_BLOCK_BUSES] = {};
    KzDualSineOscillatorBlock unbound(&host, none, none);
    EXPECT_TRUE(a.block->ProcessPair(unbound, 16));
    DualSineRig single(&host, DualSineWiring::kApart);
    single.block->Process(16);
    EXPECT_TRUE(SameBits(a.buffers.data(), single.buffers.data(), 3 * 128));
}

}  // namespace
