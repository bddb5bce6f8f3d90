// The oversampled shaper's front end eight frames at a time (the loops built for 32 vector
// registers) against its four-frame SSE2 loop, the loop it ran before, which
// ShaperFrontIdentity holds to the frame-by-frame reference: two blocks on the same input, one on
// each path, over block lengths that leave every count of frames after the eight-frame passes
// (0 to 7, then four-frame passes and single frames), while the drive glides and once it has
// settled, with the bias term inside and beyond its limits, for ordinary, silent, denormal,
// near-overflow and over-range input and input with NaN and infinities. Both outputs must match
// bit for bit block after block (NaN meeting NaN), so the state each path leaves must match too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace shaper_front_end_lanes {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;

bool SameOrBothNaN(float a, float b) {
    return kz_test::SameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Signals 0 to 4 the identity signals, 5 twice full scale with NaN and infinities in it.
float InputAt(std::uint32_t s, std::uint32_t i) {
    constexpr IdentitySignal kSignals[] = {IdentitySignal::kNoise, IdentitySignal::kSilence,
                                           IdentitySignal::kDenormals, IdentitySignal::kHuge,
                                           IdentitySignal::kOverRange};
    if (s < 5) {
        return IdentitySignalAt(kSignals[s], i);
    }
    if (i % 11 == 4) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (i % 19 == 6) {
        return i % 2 == 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    }
    return 2.0f * IdentitySignalAt(IdentitySignal::kNoise, i);
}

// One shaper on its own buses.
struct Shaper {
    float bus[3][KZ_BLOCK_FRAMES] = {};
    float* const ins[KZ_BLOCK_BUSES] = {bus[0]};
    float* const outs[KZ_BLOCK_BUSES] = {bus[1], bus[2]};
    KzOversampledShaperBlock block;

    Shaper(const KzEngineContext* host, bool wide) : block(host, ins, outs) {
        block.AllowWideVectors(wide);
    }
};

struct Setting {
    float driveDb;
    float beta;
    float biasHz;
};

TEST(ShaperFrontEndLanes, EightFramePassesMatchTheFourFrameLoop) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "no 32-register vector loops on this processor";
    }
    // Each setting's drive glides from the last one's; a large beta puts the bias term beyond
    // +-e on loud frames, a fast low-pass makes the bias follow it.
    constexpr Setting kSettings[] = {
        {0.0f, 0.0f, 0.1f}, {24.0f, 6.0f, 300.0f}, {-18.0f, -40.0f, 20.0f}, {6.0f, 0.7f, 2000.0f}};
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t n = 0; n <= 17; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {23, 31, 60, 64, 100, 127, 128});
    const KzEngineContext host{.rate = 48000.0f, .invRate = 1.0f / 48000.0f};
    for (std::uint32_t factor : {1u, 6u}) {
        for (std::uint32_t s = 0; s < 6; ++s) {
            SCOPED_TRACE("factor " + std::to_string(factor) + ", signal " + std::to_string(s));
            Shaper wide(&host, true);
            Shaper narrow(&host, false);
            ASSERT_TRUE(wide.block.WideVectors());
            ASSERT_FALSE(narrow.block.WideVectors());
            std::uint32_t at = 0;
            for (const Setting& setting : kSettings) {
                for (Shaper* shaper : {&wide, &narrow}) {
                    ASSERT_EQ(kz_test::SetBits(shaper->block, 8, factor), KZ_ENGINE_OK);
                    kz_test::SetFloat(shaper->block, 2, setting.driveDb);
                    kz_test::SetFloat(shaper->block, 3, setting.beta);
                    kz_test::SetFloat(shaper->block, 4, setting.biasHz);
                }
                // The lengths while the drive glides, then blocks enough for it to settle, then
                // the lengths again on the settled drive.
                std::vector<std::uint32_t> blocks(lengths);
                blocks.insert(blocks.end(), 120, KZ_BLOCK_FRAMES);
                blocks.insert(blocks.end(), lengths.begin(), lengths.end());
                for (std::uint32_t n : blocks) {
                    for (std::uint32_t i = 0; i < n; ++i) {
                        wide.bus[0][i] = narrow.bus[0][i] = InputAt(s, at + i);
                    }
                    at += n;
                    wide.block.Process(n);
                    narrow.block.Process(n);
                    for (std::uint32_t out = 1; out <= 2; ++out) {
                        for (std::uint32_t i = 0; i < n; ++i) {
                            ASSERT_TRUE(SameOrBothNaN(wide.bus[out][i], narrow.bus[out][i]))
                                << "output " << out - 1 << ", block of " << n << ", frame " << i
                                << ": " << wide.bus[out][i] << " against " << narrow.bus[out][i];
                        }
                    }
                }
            }
        }
    }
}

}  // namespace shaper_front_end_lanes
