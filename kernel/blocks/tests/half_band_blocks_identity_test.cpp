// The decimator block's fade (once faded in, one gain for every frame, applied four frames at a
// time) against the loop that stepped the fade for every frame, kept here as the reference. The
// output bus and the state left behind (fade, carried frame, buffer and filter) must match bit
// for bit over runs around every group-of-four edge, with the fade restarted now and then so
// that it glides as well as holds, and ordinary, silent, denormal, near-overflow and over-range
// input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/rate/half_band_blocks.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"

struct KzDecimatorReferenceLoop {
    using Block = KzDecimatorBlock;

    static void Process(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        float* dst = b.out[0];
        if (b.in[0] == nullptr || dst == nullptr) {
            return;
        }
        const std::uint32_t m = b.decimator_.Process(b.in[0], frames, dst);
        KzParamSmoother fade = b.fade_;
        for (std::uint32_t k = 0; k < m; ++k) {
            dst[k] = dst[k] * fade.Step();
        }
        b.fade_.state = fade.state;
    }

    // The fade starts again at the first run of every pass.
    static void Settings(KzBlock& block, std::uint32_t run) {
        if (run == 0) {
            block.Reset();
        }
    }

    static void ExpectSameState(KzBlock& x, KzBlock& y) {
        Block& a = static_cast<Block&>(x);
        Block& b = static_cast<Block&>(y);
        EXPECT_TRUE(kz_test::SameBits(a.fade_.state, b.fade_.state));
        EXPECT_EQ(0, std::memcmp(&a.decimator_, &b.decimator_, sizeof a.decimator_));
    }
};

namespace {

// Half-rate frame counts around the edges of a group of four, with and without a carried frame,
// and enough whole blocks after each restart for the fade to come to rest.
constexpr std::uint32_t kRuns[] = {128, 7,  0,  1,  2,   3,   4,   5,   8,   9, 10, 31, 32, 33,
                                   62,  63, 64, 65, 127, 128, 128, 128, 128, 1, 7,  65, 66, 128};

TEST(HalfBandBlocksIdentity, DecimatorMatchesFrameByFrameFade) {
    kz_test::LoopRunOptions options;
    options.runs = kRuns;
    options.passes = 3;
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{"Decimator", 0x201, 1, 1, &KzDecimatorReferenceLoop::Process,
                          &KzDecimatorReferenceLoop::Settings,
                          &KzDecimatorReferenceLoop::ExpectSameState},
        options);
}

}  // namespace
