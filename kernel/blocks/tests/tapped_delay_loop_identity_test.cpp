// The tapped delay's frame loop (taps four at a time, the line and the pre-delay glide in locals,
// the glide's steps skipped once it maps onto itself) against the loop that read each tap through
// the member line frame by frame, kept as the reference in the test support. Both output buses and
// the state left behind (glide, whole pre-delay, carry, the line's ring and position) must match
// bit for bit, with taps from the sample just written to past the line's end, pre-delays gliding,
// at rest, and beyond the line, and gains changed between runs; and taps at the far end of a full
// line, where a tap's sample or its older neighbour is the next one the line replaces, with an
// output bus apart from the input and over it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "kernel/blocks/delay/tapped_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/tapped_delay_reference.h"

namespace {

using kz_test::LoopCase;
using Block = KzTappedDelayBlock;

class TappedDelayLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(TappedDelayLoopIdentity, LoopMatchesMemberLoop) {
    // The shared runs, then runs of 128 and 65 frames until the line (53760 samples at the half
    // rate) has wrapped.
    constexpr std::uint32_t kShared = std::size(kz_test::kLoopRuns);
    std::vector<std::uint32_t> runs(1000);
    for (std::uint32_t r = 0; r < runs.size(); ++r) {
        runs[r] = r < kShared ? kz_test::kLoopRuns[r] : (r % 7 == 0 ? 65 : 128);
    }
    kz_test::LoopRunOptions options;
    options.runs = runs;
    kz_test::RunLoopIdentity(GetParam(), options);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TappedDelayLoopIdentity,
                         testing::Values(LoopCase{"TappedDelay", 0x203, 1, 2,
                                                  &KzTappedDelayReferenceLoop::Process,
                                                  &KzTappedDelayReferenceLoop::Settings,
                                                  &KzTappedDelayReferenceLoop::ExpectSameState}),
                         kz_test::LoopCaseName());

// Taps at the far end of a full line: the pre-delay holds at the line's length less 12 (at the
// rig's 8 kHz the half rate gives 4000 samples a second), and the tap offsets (o / 4000 s reads
// o samples further) put taps from 12 down to 1 behind the line's end, where a tap reads what
// the next frames will replace. Once the line has filled, the offsets change every ten runs. The
// input holds infinite samples here and there, so that reading a replaced neighbour shows. With
// `inPlace` the first output bus is the input bus.
void ExpectSameAtLineEnd(bool inPlace) {
    constexpr std::uint32_t kOffsets[][Block::kChannels] = {
        {0, 1, 2, 3, 4, 5, 6, 7},   {8, 8, 8, 8, 8, 8, 8, 8}, {9, 0, 0, 0, 0, 0, 0, 0},
        {4, 5, 6, 7, 8, 9, 10, 11}, {7, 7, 7, 7, 7, 7, 7, 8}, {8, 7, 7, 7, 7, 7, 7, 11}};
    constexpr float kHalfRate = 4000.0f;
    constexpr std::uint32_t kFilled = Block::kLineLength / (KZ_BLOCK_FRAMES / 2);
    kz_test::BlockRig newRig(8000.0f);
    kz_test::BlockRig oldRig(8000.0f);
    std::unique_ptr<KzBlock> blocks[2];
    for (kz_test::BlockRig* rig : {&newRig, &oldRig}) {
        if (inPlace) {
            rig->outputs[0] = rig->inputs[0];
        }
        blocks[rig == &oldRig ? 1 : 0] = kz_test::CreateOnRig(0x203, *rig);
    }
    KzBlock& fresh = *blocks[0];
    KzBlock& reference = *blocks[1];
    for (KzBlock* b : {&fresh, &reference}) {
        const float preDelay = static_cast<float>(Block::kLineLength - 12) / kHalfRate;
        ASSERT_EQ(kz_test::SetFloat(*b, 9, preDelay), 0u);
        b->Reset();  // the glide starts at rest
    }
    for (std::uint32_t run = 0; run < kFilled + 10 * std::size(kOffsets); ++run) {
        const auto& offsets = kOffsets[run < kFilled ? 0 : (run - kFilled) / 10];
        for (KzBlock* b : {&fresh, &reference}) {
            for (std::uint32_t k = 0; k < Block::kChannels; ++k) {
                ASSERT_EQ(kz_test::SetFloat(*b, 1 + k, static_cast<float>(offsets[k]) / kHalfRate),
                          0u);
            }
        }
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            // Now and then an infinite sample, which turns a tap beside it into NaN: only then
            // does a tap's older neighbour change its value.
            const std::uint32_t n = run * 131 + i;
            newRig.In(0)[i] = oldRig.In(0)[i] =
                n % 29 == 0 ? INFINITY : 0.25f * static_cast<float>(n % 97);
        }
        fresh.Process(KZ_BLOCK_FRAMES);
        KzTappedDelayReferenceLoop::Process(reference, KZ_BLOCK_FRAMES);
        ASSERT_TRUE(kz_test::SameBits(newRig.outputs[0], oldRig.outputs[0], KZ_BLOCK_FRAMES))
            << "run " << run;
        ASSERT_TRUE(kz_test::SameBits(newRig.Out(1), oldRig.Out(1), KZ_BLOCK_FRAMES))
            << "run " << run;
        KzTappedDelayReferenceLoop::ExpectSameState(fresh, reference);
        ASSERT_FALSE(testing::Test::HasFailure()) << "run " << run;
    }
}

TEST(TappedDelayLineEnd, TapsAtTheOldestSamplesMatchMemberLoop) {
    ExpectSameAtLineEnd(false);
}

TEST(TappedDelayLineEnd, OutputOverInputMatchesMemberLoop) {
    ExpectSameAtLineEnd(true);
}

}  // namespace
