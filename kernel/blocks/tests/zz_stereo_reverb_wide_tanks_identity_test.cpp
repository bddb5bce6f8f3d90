// The stereo reverb's block loop with its two tanks as the halves of one 256-bit vector (where
// the processor has the wide loops and both tanks run staged) and held to its four-lane loops,
// each against the reference call (each smoother on its own, the mix and kernel a frame at a
// time): every output bus and the state left behind bit for bit. Delays of two half-rate frames
// (frame by frame), four (the shortest wavefront), forty (staged or not with the run's length)
// and 800 (always staged), the two tanks on different ones, over every run length from 0 to 128
// (odd ones carry a frame to the next call), with NaN and infinite bursts beside the identity
// signals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_reverb_reference.h"

namespace {

void HeldToFourLanes(KzBlock& block, std::uint32_t run) {
    static_cast<KzStereoReverbBlock&>(block).AllowWideVectors(false);
    KzStereoReverbReferenceLoop::Settings(block, run);
}

class StereoReverbWideTanks : public testing::TestWithParam<bool> {};

TEST_P(StereoReverbWideTanks, MatchReferenceCall) {
    const bool wide = GetParam();
    const std::vector<std::uint32_t> runs = kz_test::EveryRunLength();
    kz_test::LoopRunOptions options;
    options.runs = runs;
    options.passes = 2;
    options.update = true;
    options.signals = kz_test::SignalsWithNonFinite();
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{wide ? "StereoReverbWide" : "StereoReverbFourLanes", 0x221, 1, 5,
                          &KzStereoReverbReferenceLoop::Process,
                          wide ? &KzStereoReverbReferenceLoop::Settings : &HeldToFourLanes,
                          &KzStereoReverbReferenceLoop::ExpectSameStateAnyNaN},
        options);
}

INSTANTIATE_TEST_SUITE_P(Loops, StereoReverbWideTanks, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Wide" : "FourLanes");
                         });

}  // namespace
