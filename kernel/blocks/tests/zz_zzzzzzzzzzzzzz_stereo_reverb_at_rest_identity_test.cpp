// The stereo reverb at rest: once its damping and wet smoothers and its fade have settled, the
// wide loop takes none of their steps (their rows filled before the run). Held to the reference
// call (each smoother stepped on its own), wide and held to its four-lane loops, every output bus
// and the state bit for bit, over every run length from 0 to 128, twice, on the identity signals
// and non-finite bursts: settings that stay (every call after the first few settled), and the same
// with one wet level changed now and then (calls that glide between calls at rest, the glide's
// last steps among them). The delays keep both tanks staged (800 half-rate frames) or staged with
// the run's length (forty), so that the settled frames run in the wide steps, after them and
// frame by frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/reverb/stereo_reverb_decimator.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/stereo_reverb_reference.h"

namespace stereo_reverb_at_rest {

// Tank t: delay, decay and damping that stay.
void Steady(KzBlock& block) {
    constexpr float kDelays[] = {0.2f, 0.01f};
    constexpr float kDamping[] = {-1.0f, -3.0f};
    for (std::uint32_t t = 0; t < KzStereoReverbBlock::kTanks; ++t) {
        const std::uint32_t section = 3 + t;
        kz_test::SetFloat(block, KzMakeParamId(section, 3), kDelays[t]);
        kz_test::SetFloat(block, KzMakeParamId(section, 4), 2.0f);
        kz_test::SetFloat(block, KzMakeParamId(section, 7), kDamping[t]);
    }
}

void AtRest(KzBlock& block, std::uint32_t) {
    Steady(block);
    kz_test::SetFloat(block, KzMakeParamId(5, 1), -6.0f);
    kz_test::SetFloat(block, KzMakeParamId(5, 2), 0.0f);
}

// Tank 1's wet level moves every 24 runs: the calls after each move glide, the rest are at rest.
void WetMoving(KzBlock& block, std::uint32_t run) {
    Steady(block);
    kz_test::SetFloat(block, KzMakeParamId(5, 1), -6.0f);
    kz_test::SetFloat(block, KzMakeParamId(5, 2), (run / 24) % 2 == 0 ? 0.0f : -12.0f);
}

template <void (*kSettings)(KzBlock&, std::uint32_t)>
void FourLanes(KzBlock& block, std::uint32_t run) {
    static_cast<KzStereoReverbBlock&>(block).AllowWideVectors(false);
    kSettings(block, run);
}

class StereoReverbAtRest : public testing::TestWithParam<bool> {};

TEST_P(StereoReverbAtRest, MatchesReferenceCall) {
    if (GetParam()) {
        KzStereoReverbReferenceLoop::RunAgainst("StereoReverbAtRestWide", &AtRest);
    } else {
        KzStereoReverbReferenceLoop::RunAgainst("StereoReverbAtRestFourLanes", &FourLanes<&AtRest>);
    }
}

TEST_P(StereoReverbAtRest, WetGlidesBetweenRestsMatchReferenceCall) {
    if (GetParam()) {
        KzStereoReverbReferenceLoop::RunAgainst("StereoReverbWetMovingWide", &WetMoving);
    } else {
        KzStereoReverbReferenceLoop::RunAgainst("StereoReverbWetMovingFourLanes",
                                                &FourLanes<&WetMoving>);
    }
}

// At rest only when a step gives every smoother's state and the fade's back: the block calls
// settle the fade before the damping, so a fade still gliding beside settled smoothers is put
// here by hand, as is each smoother gliding alone.
TEST(StereoReverbAtRestDecimator, SettledOnlyWhenEveryStepGivesItsStateBack) {
    // A smoother at rest: coefficient 0 and its state as the increment.
    const auto atRest = [] {
        KzStereoReverbDecimator d{};
        d.state = KzFloat4{0.25f, 0.5f, 0.75f, 1.0f};
        d.coefficient = KzFloat4{0.0f, 0.0f, 0.0f, 0.0f};
        d.increment = d.state;
        d.fade = 1.0f;
        d.fadeCoefficient = 0.0f;
        d.fadeIncrement = 1.0f;
        return d;
    };
    EXPECT_TRUE(atRest().Settled());
    KzStereoReverbDecimator fading = atRest();
    fading.fadeIncrement = 0.5f;
    EXPECT_FALSE(fading.Settled());
    for (std::uint32_t lane = 0; lane < KzStereoReverbDecimator::kSmoothers; ++lane) {
        SCOPED_TRACE(lane);
        KzStereoReverbDecimator gliding = atRest();
        gliding.increment[lane] = 2.0f;
        EXPECT_FALSE(gliding.Settled());
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, StereoReverbAtRest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Wide" : "FourLanes");
                         });

}  // namespace stereo_reverb_at_rest
