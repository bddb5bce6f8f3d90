// The tuner's lag sums eight frames at a time (and its run's history written in two stretches)
// against the frame-by-frame search: runs whose working frames end at every offset of eight, so
// that the eight-frame loop hands over to the four-frame and single-frame tails everywhere, and
// inputs that drive the differences past the float range or to NaN. NaN sums compare as any NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kernel/blocks/pitch/tuner_block.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/tuner_frame_by_frame.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace tuner_eight_frame_sums {

using kz_test::BlockRig;
using kz_test::FrameByFrameTuner;

// Frames per call in turn: working frames 0 to 17 and the whole block's 64, from either parity.
constexpr std::uint32_t kRuns[] = {16, 15, 17, 1, 14, 18, 2, 13, 19, 3,  12, 20, 4,  11,  21,
                                   5,  10, 22, 6, 9,  23, 7, 8,  24, 25, 32, 33, 34, 128, 127};

struct EightFrameCase {
    std::string name;
    float reference;
    float (*signal)(std::uint32_t n);
};

void PrintTo(const EightFrameCase& c, std::ostream* os) {
    *os << c.name;
}

float Noise(std::uint32_t n) {
    return kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, n);
}
float Silence(std::uint32_t) {
    return 0.0f;
}
// Differences of two such samples overflow to infinity, and infinity less infinity is NaN.
float Loud(std::uint32_t n) {
    return 3e38f * Noise(n);
}
// Finite for two analyses, then one infinite sample: the pre-filter holds it from there on.
float InfinityOnce(std::uint32_t n) {
    return n == 6001 ? std::numeric_limits<float>::infinity() : Noise(n);
}
float NaNOnce(std::uint32_t n) {
    return n == 6001 ? std::numeric_limits<float>::quiet_NaN() : Noise(n);
}

class TunerEightFrameSums : public ::testing::TestWithParam<EightFrameCase> {};

void RunEightFrameCase(const EightFrameCase& c, bool wide) {
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    tuner.AllowWideVectors(wide);
    ASSERT_EQ(tuner.Update(), 0u);
    ASSERT_EQ(kz_test::SetFloat(tuner, 1, c.reference), 0u);
    FrameByFrameTuner reference(&rig.ctx, c.reference);
    std::uint32_t frame = 0;
    for (std::uint32_t block = 0; block < 400; ++block) {
        const std::uint32_t frames = kRuns[block % std::size(kRuns)];
        for (std::uint32_t i = 0; i < frames; ++i) {
            rig.In(0)[i] = c.signal(frame + i);
        }
        tuner.Process(frames);
        reference.Process(rig.In(0), frames);
        frame += frames;
        for (std::uint32_t i = 0; i < KzTunerBlock::kLagCount; ++i) {
            ASSERT_TRUE(kz_test::SameBits(tuner.Sums()[i], reference.sums_[i]))
                << "block " << block << " lag " << i << ": " << tuner.Sums()[i] << " against "
                << reference.sums_[i];
        }
        ASSERT_EQ(kz_test::SetBits(tuner, 0, 0), reference.result_) << "block " << block;
    }
}

TEST_P(TunerEightFrameSums, SumsAndResultsMatchTheFrameByFrameSearch) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide loop" : "SSE2 loop");
        RunEightFrameCase(GetParam(), wide);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TunerEightFrameSums,
    ::testing::Values(EightFrameCase{"Noise", 440.0f, Noise},
                      EightFrameCase{"Silence", 440.0f, Silence},
                      EightFrameCase{"Loud", 440.0f, Loud},
                      EightFrameCase{"InfinityOnce", 440.0f, InfinityOnce},
                      EightFrameCase{"NaNOnce", 440.0f, NaNOnce},
                      // Lags 0 to 12 past the history: groups of eight run wide on their own.
                      EightFrameCase{"SomeOldestLags", 100.0f, Noise},
                      // Lags below one frame: every read within the run's own writes.
                      EightFrameCase{"ShortLags", 30000.0f, Noise}),
    [](const auto& info) { return info.param.name; });

}  // namespace tuner_eight_frame_sums

namespace tuner_eight_frame_sums {

// The only working frame at which a run ends exactly at the ring's end and the next frame is an
// analysis (whose history write steps the position on its own): 1894 x 449 working frames in, the
// 607th analysis. The position must have come back to the ring's start by then.
TEST(TunerEightFrameSums, RunEndingAtTheRingsEndBeforeAnAnalysis) {
    constexpr std::uint32_t kWorkingFrames = 1894 * 449;
    static_assert(kWorkingFrames % (KzTunerBlock::kFramesPerAnalysis + 1) ==
                  KzTunerBlock::kFramesPerAnalysis);
    BlockRig rig(44100.0f);
    KzTunerBlock tuner(&rig.ctx, rig.inputs, rig.outputs);
    FrameByFrameTuner reference(&rig.ctx, KzTunerBlock::kDefaultReference);
    std::uint32_t frame = 0;
    while (frame < 2 * kWorkingFrames + 4 * KZ_BLOCK_FRAMES) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = Noise(frame + i);
        }
        tuner.Process(KZ_BLOCK_FRAMES);
        reference.Process(rig.In(0), KZ_BLOCK_FRAMES);
        frame += KZ_BLOCK_FRAMES;
    }
    for (std::uint32_t i = 0; i < KzTunerBlock::kLagCount; ++i) {
        ASSERT_TRUE(kz_test::SameBits(tuner.Sums()[i], reference.sums_[i])) << "lag " << i;
    }
}

}  // namespace tuner_eight_frame_sums
