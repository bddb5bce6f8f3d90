// The stereo reverb (0x221) with each output on its input bus and over calls of 0 to 200 frames,
// held to the reference call: every output bus whole (nothing written past a call's frames) and
// the state a later call reads, bit for bit. What a block that read its input in place, or wrote
// its outputs before its last read of the input, would get wrong: every output on the input bus
// itself and the outputs apart from it, calls of every carry in and out (empty calls, single
// frames, full blocks and counts past them), in the wide loop and the four-lane one, for noise,
// silence, denormals, near-overflow and over-range input and NaN and infinite bursts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernel/blocks/reverb/stereo_reverb_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/non_finite_signals.h"
#include "kernel/blocks/tests/support/stereo_reverb_reference.h"

namespace stereo_reverb_lines {

// 36 calls: odd and even counts after either carry, empty calls with either carry, single
// frames, full blocks and counts past them.
constexpr std::uint32_t kRuns[] = {0,   1,   0,   1,  2,  3,   128, 127, 0,  128, 5,   200,
                                   1,   1,   64,  63, 65, 129, 7,   200, 2,  0,   131, 126,
                                   127, 127, 128, 1,  8,  9,   33,  0,   40, 41,  128, 17};

void FourLanes(KzBlock& block, std::uint32_t run) {
    static_cast<KzStereoReverbBlock&>(block).AllowWideVectors(false);
    KzStereoReverbReferenceLoop::Settings(block, run);
}

struct LinesCase {
    bool wide;
    int outputOnInput;  // the output bus that is the input bus, none where negative
};

std::string CaseName(const testing::TestParamInfo<LinesCase>& info) {
    const std::string loop = info.param.wide ? "Wide" : "FourLanes";
    if (info.param.outputOnInput < 0) {
        return loop + "Apart";
    }
    return loop + "Output" + std::to_string(info.param.outputOnInput) + "OnInput";
}

class StereoReverbLines : public testing::TestWithParam<LinesCase> {};

TEST_P(StereoReverbLines, MatchReferenceCall) {
    kz_test::LoopRunOptions options;
    options.runs = kRuns;
    options.passes = 2;
    options.update = true;
    options.signals = kz_test::SignalsWithNonFinite();
    options.outputOnInput = GetParam().outputOnInput;
    kz_test::RunLoopIdentity(
        kz_test::LoopCase{"StereoReverbLines", 0x221, 1, 5, &KzStereoReverbReferenceLoop::Process,
                          GetParam().wide ? &KzStereoReverbReferenceLoop::Settings : &FourLanes,
                          &KzStereoReverbReferenceLoop::ExpectSameStateAnyNaN},
        options);
}

INSTANTIATE_TEST_SUITE_P(Buses, StereoReverbLines,
                         testing::Values(LinesCase{true, -1}, LinesCase{true, 0},
                                         LinesCase{true, 1}, LinesCase{true, 2}, LinesCase{true, 3},
                                         LinesCase{true, 4}, LinesCase{false, -1},
                                         LinesCase{false, 0}, LinesCase{false, 2},
                                         LinesCase{false, 3}, LinesCase{false, 4}),
                         &CaseName);

}  // namespace stereo_reverb_lines
