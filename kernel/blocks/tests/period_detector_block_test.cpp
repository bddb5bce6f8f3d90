#include "kernel/blocks/pitch/period_detector_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetFloat;

constexpr double kDetectorPi = 3.14159265358979323846;

// Feeds a sine of `period` frames (amplitude 0.5; 0 gives silence); answers the last output.
float Feed(KzPeriodDetectorBlock& detector, BlockRig& rig, double period, std::uint32_t frames,
           std::uint64_t& clock) {
    for (std::uint32_t done = 0; done < frames; done += KZ_BLOCK_FRAMES) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double t = static_cast<double>(clock++);
            rig.In(0)[i] = period > 0.0
                               ? static_cast<float>(0.5 * std::sin(2.0 * kDetectorPi * t / period))
                               : 0.0f;
        }
        detector.Process(KZ_BLOCK_FRAMES);
    }
    return rig.Out(0)[KZ_BLOCK_FRAMES - 1];
}

TEST(KzPeriodDetectorBlockTest, IntervalPerRate) {
    EXPECT_EQ(KzPeriodDetectorBlock::IntervalForRate(44100.0f), 18);
    EXPECT_EQ(KzPeriodDetectorBlock::IntervalForRate(48000.0f), 19);
}

// Steady sines: the output settles on 1 / period in cycles per sample. A crossing is counted on
// whole frames, so a period that is not a whole number of frames is measured as its neighbours;
// 1 % covers that for the periods here (at least 50 frames).
TEST(KzPeriodDetectorBlockTest, FollowsKnownPeriods) {
    const struct {
        float rate;
        double period;
    } cases[] = {
        {44100.0f, 50.0}, {44100.0f, 100.0},  {44100.0f, 441.0},  {44100.0f, 400.91},
        {48000.0f, 64.0}, {48000.0f, 436.36}, {48000.0f, 1000.0},
    };
    for (const auto& c : cases) {
        BlockRig rig(c.rate);
        KzPeriodDetectorBlock detector(&rig.ctx, rig.inputs, rig.outputs);
        std::uint64_t clock = 0;
        const float estimate = Feed(detector, rig, c.period, 48000, clock);
        EXPECT_NEAR(estimate * c.period, 1.0, 0.01) << c.rate << " " << c.period;
    }
}

TEST(KzPeriodDetectorBlockTest, OctaveUpJumpIsMergedWhileLoud) {
    BlockRig rig(44100.0f);
    KzPeriodDetectorBlock detector(&rig.ctx, rig.inputs, rig.outputs);
    std::uint64_t clock = 0;
    ASSERT_NEAR(Feed(detector, rig, 200.0, 22050, clock) * 200.0, 1.0, 0.01);
    // Crossings at half the accepted period count as one crossing of the longer period.
    EXPECT_NEAR(Feed(detector, rig, 100.0, 22050, clock) * 200.0, 1.0, 0.01);
    // A change within the acceptance window is taken at once; a larger one once it repeats.
    EXPECT_NEAR(Feed(detector, rig, 206.0, 22050, clock) * 206.0, 1.0, 0.01);
    EXPECT_NEAR(Feed(detector, rig, 300.0, 22050, clock) * 300.0, 1.0, 0.01);
}

TEST(KzPeriodDetectorBlockTest, SilenceReplaysPastOutputs) {
    BlockRig rig(44100.0f);
    KzPeriodDetectorBlock detector(&rig.ctx, rig.inputs, rig.outputs);
    std::uint64_t clock = 0;
    // After a reset the history holds 0.00045: silence keeps the output there.
    EXPECT_FLOAT_EQ(Feed(detector, rig, 0.0, 12800, clock), 0.00045f);
    // Once the history holds a tracked pitch, silence replays it (122 analyses of 20 frames
    // later the replayed values are the quiet ones and stay there).
    Feed(detector, rig, 100.0, 22050, clock);
    for (int step = 0; step < 4; ++step) {
        EXPECT_NEAR(Feed(detector, rig, 0.0, 1280, clock) * 100.0, 1.0, 0.01) << step;
    }
}

// Without a crossing the counter stops at its limit (about 6 hours at 48000 Hz) instead of
// overflowing, and so does a merged octave-up crossing added to it.
TEST(KzPeriodDetectorBlockTest, CrossingCountsStopAtTheirLimit) {
    constexpr std::int32_t kMax = KzPeriodDetectorBlock::kMaxCrossingCount;
    EXPECT_EQ(KzPeriodDetectorBlock::AddCrossings(100, 200), 300);
    EXPECT_EQ(KzPeriodDetectorBlock::AddCrossings(kMax - 5, 5), kMax);
    EXPECT_EQ(KzPeriodDetectorBlock::AddCrossings(kMax - 5, 6), kMax);
    EXPECT_EQ(KzPeriodDetectorBlock::AddCrossings(kMax, kMax), kMax);
}

struct LockCounter {
    int locks = 0;
    int unlocks = 0;
};

TEST(KzPeriodDetectorBlockTest, UpdateReplacesTheHistoryUnderTheEngineLock) {
    BlockRig rig(44100.0f);
    LockCounter counter;
    rig.ctx.userData = &counter;
    rig.ctx.lock = [](std::uint32_t, void* user) { ++static_cast<LockCounter*>(user)->locks; };
    rig.ctx.unlock = [](void* user) { ++static_cast<LockCounter*>(user)->unlocks; };
    KzPeriodDetectorBlock detector(&rig.ctx, rig.inputs, rig.outputs);
    EXPECT_EQ(counter.locks, 0);  // built before processing can reach it
    rig.ctx.rate = 48000.0f;
    rig.ctx.invRate = 1.0f / 48000.0f;
    EXPECT_EQ(detector.Update(), 0u);
    EXPECT_EQ(counter.locks, 1);
    EXPECT_EQ(counter.unlocks, 1);
    // The new history holds 1e-15: silence now replays that instead of the reset value.
    std::uint64_t clock = 0;
    EXPECT_LT(Feed(detector, rig, 0.0, 12800, clock), 1e-6f);
}

TEST(KzPeriodDetectorBlockTest, ParametersAndSanitize) {
    BlockRig rig(44100.0f);
    KzPeriodDetectorBlock detector(&rig.ctx, rig.inputs, rig.outputs);
    for (KzParamId id : {0u, 1u, 2u, 0x401u}) {
        EXPECT_EQ(SetFloat(detector, id, 1.0f), KZ_ENGINE_ERR_UNKNOWN) << id;
    }
    EXPECT_EQ(detector.SetEnabled(1), 1u);
    // An infinite input sample poisons the peak and the envelopes; the sanitizing pass repairs
    // them and the detector tracks again.
    EXPECT_EQ(detector.Sanitize(), 0u);
    rig.FillInput(0, 0.0f);
    rig.In(0)[0] = INFINITY;
    detector.Process(1);
    EXPECT_GT(detector.Sanitize(), 0u);
    EXPECT_EQ(detector.Sanitize(), 0u);
    std::uint64_t clock = 0;
    EXPECT_NEAR(Feed(detector, rig, 100.0, 22050, clock) * 100.0, 1.0, 0.01);
}

}  // namespace
