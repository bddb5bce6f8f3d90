// The smoothed delays' frame loops against the loops that stepped the member smoothers and lines
// frame by frame (support/smooth_delay_reference.h), with glides that keep moving. Two blocks built
// alike, one through each loop: both output buses and the state left behind (every smoother, each
// line's ring and position) must match bit for bit over runs of 128, 7, 0, 1 and 65 frames, with
// times, glides and gains changed between runs and ordinary, silent, denormal, near-overflow and
// over-range input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/blocks/delay/smooth_delay_blocks.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/smooth_delay_reference.h"

namespace {

using kz_test::LoopCase;
using kz_test::SetFloat;

// Times from one sample (the read just behind the write) to a few ms, a glide that does not
// settle within a run, feedback, and gains moving between runs.
void Settings23a(KzBlock& block, std::uint32_t run) {
    SetFloat(block, KzMakeParamId(2, 64), run % 2 == 0 ? 0.003f : 0.0001f);
    SetFloat(block, KzMakeParamId(5, 64), run % 3 == 0 ? 0.0f : 0.0015f);
    SetFloat(block, KzMakeParamId(5, 320), run % 2 == 0 ? 40.0f : 5.0f);
    SetFloat(block, KzMakeParamId(3, 1), run % 2 == 0 ? 0.0f : -4.0f);
    SetFloat(block, KzMakeParamId(3, 2), run % 2 == 0 ? -3.0f : -12.0f);
    SetFloat(block, KzMakeParamId(6, 1), -1.0f);
    SetFloat(block, KzMakeParamId(6, 2), run % 2 == 0 ? -6.0f : 0.0f);
    SetFloat(block, KzMakeParamId(7, 1), -9.0f);
    SetFloat(block, KzMakeParamId(7, 2), run % 3 == 1 ? -2.0f : -20.0f);
}

void Settings23b(KzBlock& block, std::uint32_t run) {
    SetFloat(block, KzMakeParamId(2, 64), run % 2 == 0 ? 0.002f : 0.0001f);
    SetFloat(block, KzMakeParamId(6, 64), run % 3 == 0 ? 0.0f : 0.004f);
    SetFloat(block, KzMakeParamId(6, 320), run % 2 == 0 ? 30.0f : 3.0f);
    SetFloat(block, KzMakeParamId(3, 2), run % 2 == 0 ? -3.0f : -10.0f);
    SetFloat(block, KzMakeParamId(7, 1), run % 2 == 0 ? -2.0f : 0.0f);
    SetFloat(block, KzMakeParamId(7, 2), -1.0f);
}

class SmoothDelayLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(SmoothDelayLoopIdentity, LoopMatchesMemberLoop) {
    kz_test::RunLoopIdentity(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SmoothDelayLoopIdentity,
    testing::Values(
        LoopCase{"SmoothDelay", 0x23a, 1, 2, &KzSmoothDelayReferenceLoop::Process23a, &Settings23a,
                 &KzSmoothDelayReferenceLoop::ExpectSameState<KzSmoothDelayBlock>},
        LoopCase{"SmoothDelayVariant", 0x23b, 1, 2, &KzSmoothDelayReferenceLoop::Process23b,
                 &Settings23b,
                 &KzSmoothDelayReferenceLoop::ExpectSameState<KzSmoothDelayVariantBlock>}),
    kz_test::LoopCaseName());

}  // namespace
