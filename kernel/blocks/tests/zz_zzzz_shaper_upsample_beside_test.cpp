// Two oversampled shapers' UpsampleFramesBeside (the second one's bias low-pass stepped in the
// first one's interpolator loop, the second's interpolator then on finished base frames) against
// UpsampleFrames on each, one after the other: two pairs of shapers on the same inputs, each
// shaper's oversampled samples then decimated through its DC blocker as the preamp's loops take
// them. Both outputs of every shaper must match bit for bit block after block (NaN meeting NaN),
// so the state each leaves must match too: factors alike and different on the two, curves that
// keep no state and the level curve that does, different bias low-passes, every block length
// from 0 to a whole block, on the identity signals and on noise with NaN and infinities; the
// loops built for 32 vector registers and the SSE2 loops (where the call runs the two apart).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace shaper_upsample_beside {

// One shaper's settings.
struct Setting {
    std::uint32_t factor;
    std::uint32_t curve;
    float driveDb;
    float beta;
    float biasHz;
};

// One shaper with its input and its two outputs.
struct Shaper {
    float src[KZ_BLOCK_FRAMES] = {};
    float shaped[KZ_BLOCK_FRAMES] = {};
    float dry[KZ_BLOCK_FRAMES] = {};
    float* const ins[KZ_BLOCK_BUSES] = {src};
    float* const outs[KZ_BLOCK_BUSES] = {shaped, dry};
    KzOversampledShaperBlock block;

    Shaper(const KzEngineContext* host, bool wide, const Setting& s) : block(host, ins, outs) {
        block.AllowWideVectors(wide);
        EXPECT_EQ(kz_test::SetBits(block, 8, s.factor), KZ_ENGINE_OK);
        kz_test::SetBits(block, 1, s.curve);
        kz_test::SetFloat(block, 2, s.driveDb);
        kz_test::SetFloat(block, 3, s.beta);
        kz_test::SetFloat(block, 4, s.biasHz);
    }

    // The second half of ProcessFrames, after the oversampled samples are formed.
    void Decimate(std::uint32_t n) { block.Decimators().Downsample(n, shaped, block.DcBlocker()); }
};

struct Case {
    const char* name;
    Setting first;
    Setting second;
};

TEST(ShaperUpsampleBeside, MatchesTheTwoShapersOneAfterTheOther) {
    constexpr Case kCases[] = {
        {"both factor 6", {6, 1, 12.0f, 0.5f, 300.0f}, {6, 3, -6.0f, -3.0f, 20.0f}},
        {"level curve on the second", {6, 2, 24.0f, 6.0f, 2000.0f}, {6, 4, 6.0f, 0.7f, 0.1f}},
        {"level curve on the first", {6, 4, 18.0f, -0.2f, 50.0f}, {6, 6, 0.0f, 1.5f, 700.0f}},
        {"factors 1 and 6", {1, 5, 6.0f, 0.3f, 900.0f}, {6, 7, 12.0f, -1.0f, 5.0f}},
        {"factors 4 and 2", {4, 3, 0.0f, 2.0f, 100.0f}, {2, 4, 20.0f, 0.1f, 3000.0f}},
    };
    const std::vector<std::uint32_t> lengths = kz_test::EveryRunLength();
    const kz_test::LoopSignals signals = kz_test::SignalsWithNonFinite();
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    for (bool wide : {true, false}) {
        if (wide && !KzWideVectorsAvailable()) {
            std::printf("no 32-register vector loops on this processor: the wide case skipped\n");
            continue;
        }
        for (const Case& c : kCases) {
            for (std::uint32_t s = 0; s < signals.count; ++s) {
                SCOPED_TRACE(std::string(c.name) + (wide ? ", wide, " : ", SSE2, ") +
                             signals.name(s));
                Shaper besideA(&host, wide, c.first);
                Shaper besideB(&host, wide, c.second);
                Shaper apartA(&host, wide, c.first);
                Shaper apartB(&host, wide, c.second);
                std::uint32_t at = 0;
                for (std::uint32_t n : lengths) {
                    for (std::uint32_t i = 0; i < n; ++i) {
                        besideA.src[i] = apartA.src[i] = signals.at(s, at + i, 0);
                        besideB.src[i] = apartB.src[i] = signals.at(s, at + i, 1);
                    }
                    at += n;
                    besideA.block.UpsampleFramesBeside(besideB.block, besideA.src, besideA.dry,
                                                       besideB.src, besideB.dry, n);
                    besideA.Decimate(n);
                    besideB.Decimate(n);
                    apartA.block.UpsampleFrames(apartA.src, apartA.dry, n);
                    apartA.Decimate(n);
                    apartB.block.UpsampleFrames(apartB.src, apartB.dry, n);
                    apartB.Decimate(n);
                    for (const auto& [beside, apart, which] :
                         {std::tuple{&besideA, &apartA, "first"},
                          std::tuple{&besideB, &apartB, "second"}}) {
                        for (std::uint32_t i = 0; i < n; ++i) {
                            ASSERT_TRUE(kz_test::SameBits(beside->shaped[i], apart->shaped[i]))
                                << which << " shaper, block of " << n << ", frame " << i << ": "
                                << beside->shaped[i] << " against " << apart->shaped[i];
                            ASSERT_TRUE(kz_test::SameBits(beside->dry[i], apart->dry[i]))
                                << which << " shaper's output 1, block of " << n << ", frame " << i;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace shaper_upsample_beside
