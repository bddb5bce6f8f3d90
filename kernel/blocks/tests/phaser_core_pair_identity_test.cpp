// The phaser core's frame loop against the loop it replaced (kept here), and its pair loop
// against two cores run one after the other: the same output bits and the same state, over the
// identity signals, NaN and infinite samples, coefficients past the stable range, different
// settings on the two cores, and runs of every length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/filters/allpass_coefficient.h"
#include "kernel/blocks/filters/phaser_core_block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

constexpr std::uint32_t kRuns[] = {128, 1, 0, 37, 128, 64, 127, 128};

// A core on its own buses: input 0 the audio, inputs 1 to 4 the stage coefficients, output 0.
struct Rig {
    explicit Rig(const KzEngineContext* host) : buffers(6 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0), Buffer(1), Buffer(2), Buffer(3), Buffer(4)};
        float* out[KZ_BLOCK_BUSES] = {Buffer(5)};
        core = new KzPhaserCoreBlock(host, in, out);
    }
    ~Rig() { delete core; }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    // Run r of the signal: the audio on channel `lane`, the coefficients a slow sweep that
    // reaches past the stable range, with special values where the case asks for them.
    void Fill(IdentitySignal s, std::uint32_t r, std::uint32_t lane, bool specials) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            const std::uint32_t t = r * 128 + i;
            Buffer(0)[i] = IdentitySignalAt(s, t, lane);
            for (std::uint32_t k = 1; k <= 4; ++k) {
                Buffer(k)[i] = 1.2f * std::sin(0.001f * static_cast<float>(t * k + 7 * lane));
            }
        }
        if (specials && r == 3) {
            Buffer(0)[5] = std::numeric_limits<float>::infinity();
            Buffer(0)[9] = std::numeric_limits<float>::quiet_NaN();
            Buffer(2)[11] = -std::numeric_limits<float>::infinity();
        }
    }
    void SetFeedbackDb(float db) {
        const std::uint32_t v = KzBitsFromFloat(db);
        EXPECT_EQ(core->SetParam(3, &v), 0u);
    }

    std::vector<float> buffers;
    KzPhaserCoreBlock* core;
};

// The loop Process ran before its frame step moved into a lane shared with the pair loop.
struct ReferenceState {
    float z[4] = {};
    float hp = 0.0f;
    float last = 0.0f;
};
void ReferenceLoop(Rig& rig, ReferenceState& st, float fb, float kdc, std::uint32_t frames) {
    const float* x = rig.Buffer(0);
    float* y = rig.Buffer(5);
    const float* in[5] = {rig.Buffer(0), rig.Buffer(1), rig.Buffer(2), rig.Buffer(3),
                          rig.Buffer(4)};
    float* z = st.z;
    float hp = st.hp;
    float last = st.last;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float c = KzStableAllpassCoefficient(in[1][i]);
        float w = x[i] + fb * hp - c * z[0] + KZ_ANTI_DENORMAL;
        float v = c * w + z[0];
        z[0] = w;
        for (std::uint32_t s = 1; s < 4; ++s) {
            c = KzStableAllpassCoefficient(in[s + 1][i]);
            w = v - c * z[s];
            v = c * w + z[s];
            z[s] = w;
        }
        y[i] = v;
        hp = kdc * hp + (v - last) + KZ_ANTI_DENORMAL;
        last = v;
    }
    st.hp = hp;
    st.last = last;
}

class PhaserCorePairIdentity : public ::testing::TestWithParam<IdentitySignal> {
  protected:
    PhaserCorePairIdentity() {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
    }
    KzEngineContext host;
};

TEST_P(PhaserCorePairIdentity, FrameLoopMatchesReplacedLoop) {
    for (bool specials : {false, true}) {
        Rig core(&host);
        Rig ref(&host);
        ReferenceState st;
        // The default pole: expf(-2 pi 200 / 48000), formed as the block forms it.
        const float kdc = KzSmootherFrequencyCoefficient(200.0f, host.invRate);
        for (std::uint32_t r = 0; r < std::size(kRuns); ++r) {
            core.Fill(GetParam(), r, 0, specials);
            ref.Fill(GetParam(), r, 0, specials);
            core.core->Process(kRuns[r]);
            ReferenceLoop(ref, st, KzPhaserCoreBlock::kDefaultFeedback, kdc, kRuns[r]);
            ASSERT_TRUE(SameBits(core.Buffer(5), ref.Buffer(5), 128)) << "run " << r;
        }
    }
}

TEST_P(PhaserCorePairIdentity, PairLoopMatchesTwoSingleRuns) {
    for (bool specials : {false, true}) {
        Rig a(&host);
        Rig b(&host);
        Rig singleA(&host);
        Rig singleB(&host);
        // Different settings on the two cores, changed between runs on one of them only.
        b.SetFeedbackDb(-3.0f);
        singleB.SetFeedbackDb(-3.0f);
        for (std::uint32_t r = 0; r < std::size(kRuns); ++r) {
            if (r == 4) {
                a.SetFeedbackDb(-0.5f);
                singleA.SetFeedbackDb(-0.5f);
            }
            a.Fill(GetParam(), r, 0, specials);
            singleA.Fill(GetParam(), r, 0, specials);
            b.Fill(GetParam(), r, 1, false);
            singleB.Fill(GetParam(), r, 1, false);
            ASSERT_TRUE(a.core->ProcessPair(*b.core, kRuns[r]));
            singleA.core->Process(kRuns[r]);
            singleB.core->Process(kRuns[r]);
            ASSERT_TRUE(SameBits(a.Buffer(5), singleA.Buffer(5), 128)) << "run " << r;
            ASSERT_TRUE(SameBits(b.Buffer(5), singleB.Buffer(5), 128)) << "run " << r;
        }
        // The state left behind: one more run each way from the same input.
        a.core->Process(128);
        singleA.core->Process(128);
        EXPECT_TRUE(SameBits(a.Buffer(5), singleA.Buffer(5), 128));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, PhaserCorePairIdentity,
                         ::testing::Values(IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange),
                         kz_test::IdentitySignalTestName());

// A pair whose buses overlap (one core's output is the other's input) or whose partner is of
// another type runs nothing and says so; a core with an unbound bus runs as alone (nothing).
TEST(PhaserCorePair, RefusesOverlapAndOtherTypes) {
    KzEngineContext host;
    Rig a(&host);
    std::vector<float> shared(6 * 128, 0.25f);
    float* in[KZ_BLOCK_BUSES] = {a.Buffer(5), shared.data() + 128, shared.data() + 256,
                                 shared.data() + 384, shared.data() + 512};
    float* out[KZ_BLOCK_BUSES] = {shared.data()};
    KzPhaserCoreBlock reads(&host, in, out);
    const std::vector<float> before = a.buffers;
    EXPECT_FALSE(a.core->ProcessPair(reads, 128));
    EXPECT_EQ(a.buffers, before);

    KzBlock other;
    EXPECT_FALSE(a.core->ProcessPair(other, 128));
    EXPECT_FALSE(KzBlocksPair(*a.core, other));
    EXPECT_FALSE(KzBlocksPair(*a.core, *a.core));

    float* none[KZ_BLOCK_BUSES] = {};
    KzPhaserCoreBlock unbound(&host, none, none);
    EXPECT_TRUE(a.core->ProcessPair(unbound, 16));
}

}  // namespace
