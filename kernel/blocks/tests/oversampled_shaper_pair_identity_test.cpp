// Two oversampled shapers run as one pair (ProcessPair) against two more run one after the other
// with Process, on the same inputs: the same bits on both outputs after every run, and so the
// same states, with different curves and settings on the two, a setting and the factor changed
// on one, NaN, infinite, denormal and silent input, every run length from 0 to 128 frames, and
// the wide loops and the SSE2 loops (the wide case skips where the processor lacks them).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

// A shaper on buses of its own: input 0, the shaped output 0 and the delayed dry output 1.
struct Rig {
    explicit Rig(const KzEngineContext* host, bool wide) : buffers(3 * 128, 0.0f) {
        float* in[KZ_BLOCK_BUSES] = {Buffer(0)};
        float* out[KZ_BLOCK_BUSES] = {Buffer(1), Buffer(2)};
        shaper = std::make_unique<KzOversampledShaperBlock>(host, in, out);
        shaper->AllowWideVectors(wide);
    }
    float* Buffer(std::uint32_t i) { return buffers.data() + i * 128; }
    void Set(std::uint32_t id, float value) {
        const std::uint32_t v = KzBitsFromFloat(value);
        EXPECT_EQ(shaper->SetParam(id, &v), 0u) << "parameter " << id;
    }
    void SetInteger(std::uint32_t id, std::uint32_t value) {
        EXPECT_EQ(shaper->SetParam(id, &value), 0u) << "parameter " << id;
    }

    std::vector<float> buffers;
    std::unique_ptr<KzOversampledShaperBlock> shaper;
};

// Channel c's settings: curves and drives that differ between the two.
void Configure(Rig& rig, std::uint32_t c) {
    rig.SetInteger(1, c == 0 ? 2 : 4);
    rig.Set(2, c == 0 ? 12.0f : 20.0f);
    rig.Set(3, c == 0 ? 0.2f : -0.4f);
    rig.Set(4, c == 0 ? 5.0f : 40.0f);
    rig.Set(5, 0.3f);
    rig.Set(6, 0.7f);
    rig.Set(7, 15.0f);
}

// Channel c's input in run r: the identity signal with the special values of some runs.
void FillRun(float* x, IdentitySignal s, std::uint32_t r, std::uint32_t c, std::uint32_t frames) {
    for (std::uint32_t i = 0; i < 128; ++i) {
        x[i] = 0.5f * IdentitySignalAt(s, r * 128 + i, c);
    }
    const std::uint32_t last = frames > 1 ? frames - 1 : 0;
    if (r == 6 && c == 1) {  // B alone: its decimators then hold NaN while A's are finite
        x[frames / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    if (r == 9 && c == 0) {
        x[0] = std::numeric_limits<float>::infinity();
        x[last] = -std::numeric_limits<float>::infinity();
    }
    if (r == 12) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            x[i] = (i & 1) != 0 ? 1e-40f : -3e-41f;
        }
    }
    if (r >= 14 && r < 18) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            x[i] = 0.0f;
        }
    }
}

void ExpectPairMatchesSingles(bool wideA, bool wideB) {
    SCOPED_TRACE(testing::Message() << "wide A " << wideA << ", wide B " << wideB);
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    for (IdentitySignal s :
         {IdentitySignal::kNoise, IdentitySignal::kSilence, IdentitySignal::kDenormals,
          IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
        // [channel][0 paired, 1 one after the other]
        Rig rigs[2][2] = {{Rig(&ctx, wideA), Rig(&ctx, wideA)},
                          {Rig(&ctx, wideB), Rig(&ctx, wideB)}};
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (Rig& rig : rigs[c]) {
                Configure(rig, c);
            }
        }
        for (std::uint32_t r = 0; r < 150; ++r) {
            const std::uint32_t frames = r <= 128 ? r : 128;
            if (r == 20) {  // a new drive on B only
                for (Rig& rig : rigs[1]) {
                    rig.Set(2, 3.0f);
                }
            }
            if (r == 30) {  // A at factor 4: the pair decimates apart
                for (Rig& rig : rigs[0]) {
                    rig.SetInteger(8, 4);
                }
            }
            if (r == 70) {  // back to 6, and both repaired alike
                for (std::uint32_t c = 0; c < 2; ++c) {
                    for (Rig& rig : rigs[c]) {
                        rig.SetInteger(8, 6);
                        rig.shaper->Sanitize();
                    }
                }
            }
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (Rig& rig : rigs[c]) {
                    FillRun(rig.Buffer(0), s, r, c, frames);
                }
            }
            ASSERT_TRUE(rigs[0][0].shaper->ProcessPair(*rigs[1][0].shaper, frames));
            rigs[0][1].shaper->Process(frames);
            rigs[1][1].shaper->Process(frames);
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (std::uint32_t k : {1u, 2u}) {
                    ASSERT_TRUE(SameBits(rigs[c][0].Buffer(k), rigs[c][1].Buffer(k), 128))
                        << kz_test::IdentitySignalName(s) << " channel " << c << " output " << k - 1
                        << " run " << r;
                }
            }
        }
    }
}

TEST(OversampledShaperPairIdentity, WideLoops) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "the processor lacks the wide loops' instructions";
    }
    ExpectPairMatchesSingles(true, true);
    ExpectPairMatchesSingles(true, false);
}

TEST(OversampledShaperPairIdentity, Sse2Loops) {
    ExpectPairMatchesSingles(false, false);
}

// Buses that meet are no pair: refused without a sample written.
TEST(OversampledShaperPairIdentity, MeetingBusesRunApart) {
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    Rig a(&ctx, true);
    Rig b(&ctx, true);
    float* in[KZ_BLOCK_BUSES] = {a.Buffer(2)};  // B reads A's dry output
    float* out[KZ_BLOCK_BUSES] = {b.Buffer(1), b.Buffer(2)};
    b.shaper->BindBuses(in, out);
    for (Rig* rig : {&a, &b}) {
        for (float& v : rig->buffers) {
            v = 0.25f;
        }
    }
    const std::vector<float> before = a.buffers;
    EXPECT_FALSE(a.shaper->ProcessPair(*b.shaper, 128));
    EXPECT_FALSE(a.shaper->ProcessPair(*a.shaper, 128));
    EXPECT_TRUE(SameBits(a.buffers.data(), before.data(), 3 * 128));
}

}  // namespace
