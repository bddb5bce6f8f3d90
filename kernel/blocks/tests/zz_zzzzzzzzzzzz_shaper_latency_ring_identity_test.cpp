// The oversampled shaper's output-1 delay on the ring inside its object (KzLatencyRing) against
// the line of its own it ran on before (kept in support/shaper_latency_line_reference.h): the
// delayed input, the ring's samples and write position, and what Sanitize repairs of them, bit for
// bit after every call. Runs of every length from none to past a block, each factor's latency
// (a factor change clears the ring, as a reset does), the input apart from output 1 and the same
// buffer, ordinary, silent, denormal, near-overflow and over-range input and input with NaN and
// infinities, on the loops built for 32 vector registers, the SSE2 ones and the pair's front ends
// (UpsampleFramesBeside).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/shaper_latency_line_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace shaper_latency_ring_identity {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using Reference = KzShaperLatencyLineReference;

bool SameOrBothNaN(float a, float b) {
    return kz_test::SameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Signals 0 to 4 the identity signals, 5 noise with NaN and infinities in it.
float InputAt(std::uint32_t s, std::uint32_t i) {
    constexpr IdentitySignal kSignals[] = {IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange};
    if (s < 5) {
        return IdentitySignalAt(kSignals[s], i);
    }
    if (i % 7 == 3) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (i % 13 == 5) {
        return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    }
    return IdentitySignalAt(IdentitySignal::kNoise, i);
}

// A shaper on its own buses and the old line beside it; output 1 on the input's buffer when
// `inPlace`.
struct Side {
    float bus[3][KZ_BLOCK_FRAMES + 80] = {};
    float* const ins[KZ_BLOCK_BUSES] = {bus[0]};
    float* const outs[KZ_BLOCK_BUSES];
    KzOversampledShaperBlock block;
    Reference reference;
    float expected[KZ_BLOCK_FRAMES + 80] = {};

    Side(const KzEngineContext* host, bool wide, bool inPlace)
        : outs{bus[1], inPlace ? bus[0] : bus[2]}, block(host, ins, outs) {
        block.AllowWideVectors(wide);
    }

    void SetFactor(std::uint32_t factor) {
        ASSERT_EQ(kz_test::SetBits(block, 8, factor), KZ_ENGINE_OK);
        reference.line.Clear();  // as the block's Configure clears its ring
    }
    void Reset() {
        block.Reset();
        reference.line.Clear();
    }
    // The input of a call of n frames, and what the old line makes of it.
    void Feed(std::uint32_t s, std::uint32_t at, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            bus[0][i] = InputAt(s, at + i);
        }
        const std::uint32_t latency = block.Latency();
        ASSERT_GE(latency, 1u);
        ASSERT_LE(latency, KzOversampledShaperBlock::kMaxLatency);
        reference.Tap(bus[0], expected, latency, n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES);
    }
    void Expect(std::uint32_t n, std::uint32_t call) {
        const std::uint32_t frames = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
        for (std::uint32_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(SameOrBothNaN(outs[1][i], expected[i]))
                << "call " << call << " of " << n << " frames, frame " << i << ": " << outs[1][i]
                << " against " << expected[i];
        }
        kz_test::ExpectSameLine(Reference::RingOf(block), reference.line);
        if (call % 5 == 4) {
            EXPECT_EQ(Reference::RingOf(block).Sanitize(), reference.line.Sanitize())
                << "call " << call;
        }
    }
};

std::vector<std::uint32_t> RunLengths() {
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t n = 0; n <= 9; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {17, 64, 127, 128, 129, 200, 2, 1, 3, 128});
    return lengths;
}

// Factors in an order that takes every latency from and to every other.
constexpr std::uint32_t kFactors[] = {6, 1, 2, 4, 6, 2, 1, 4};

enum class Path { kWide, kSse2, kPair };

void RunPath(Path path, bool inPlace) {
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    const bool wide = path != Path::kSse2;
    for (std::uint32_t s = 0; s < 6; ++s) {
        SCOPED_TRACE("signal " + std::to_string(s));
        Side a(&host, wide, inPlace);
        Side b(&host, wide, inPlace);
        ASSERT_EQ(a.block.WideVectors(), wide && KzWideVectorsAvailable());
        std::uint32_t at = 0;
        std::uint32_t call = 0;
        for (std::uint32_t factor : kFactors) {
            SCOPED_TRACE("factor " + std::to_string(factor));
            for (Side* side : {&a, &b}) {
                side->SetFactor(factor);
            }
            if (factor == 4) {
                a.Reset();
                b.Reset();
            }
            for (std::uint32_t n : RunLengths()) {
                a.Feed(s, at, n);
                b.Feed(s + 1, at + 5, n);
                at += n;
                if (path == Path::kPair) {
                    const std::uint32_t frames = n < KZ_BLOCK_FRAMES ? n : KZ_BLOCK_FRAMES;
                    a.block.UpsampleFramesBeside(b.block, a.ins[0], a.outs[1], b.ins[0], b.outs[1],
                                                 n);
                    for (Side* side : {&a, &b}) {
                        side->block.Decimators().Downsample(frames, side->outs[0],
                                                            side->block.DcBlocker());
                    }
                } else {
                    a.block.Process(n);
                    b.block.Process(n);
                }
                a.Expect(n, call);
                b.Expect(n, call);
                ++call;
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST(ShaperLatencyRingIdentity, WideLoopsMatchTheOwnLine) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "no 32-register vector loops on this processor";
    }
    RunPath(Path::kWide, false);
    RunPath(Path::kWide, true);
}

TEST(ShaperLatencyRingIdentity, Sse2LoopsMatchTheOwnLine) {
    RunPath(Path::kSse2, false);
    RunPath(Path::kSse2, true);
}

// Without the wide loops UpsampleFramesBeside runs each shaper's own front end.
TEST(ShaperLatencyRingIdentity, PairFrontEndsMatchTheOwnLine) {
    RunPath(Path::kPair, false);
    RunPath(Path::kPair, true);
}

// A new block's ring holds 1e-15 everywhere and writes at 0, as a new line of its own did.
TEST(ShaperLatencyRingIdentity, NewRingIsTheNewLine) {
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    Side side(&host, false, false);
    kz_test::ExpectSameLine(Reference::RingOf(side.block), side.reference.line);
    KzOversampledShaperBlock::LatencyRing ring;
    kz_test::ExpectSameLine(ring, side.reference.line);
}

}  // namespace shaper_latency_ring_identity
