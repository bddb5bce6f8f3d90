// The sample loops that run four frames at once (absolute value, VCA, polynomial shaper, bit
// reducer, table shaper, auto pan) and the four-way mix with its smoothers in locals, against the
// frame-by-frame loops they replaced, kept as the reference in the test support. Two blocks built
// alike, one through each loop: every output and the state left behind must match bit for bit over
// runs of 128, 7, 0, 1 and 65 frames, with settings changed between runs and ordinary, silent,
// denormal, near-overflow, over-range, non-finite and table-position input.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "kernel/blocks/mix/wet_dry_mix_block.h"
#include "kernel/blocks/tests/support/loop_identity.h"
#include "kernel/blocks/tests/support/sample_loop_reference.h"

namespace {

using kz_test::LoopCase;
using kz_test::SetFloat;

kz_test::LoopRunOptions SampleOptions() {
    kz_test::LoopRunOptions options;
    options.rate = 48000.0f;
    options.signals = kz_test::SampleLoopSignals();
    return options;
}

void BitReducerSettings(KzBlock& block, std::uint32_t run) {
    const float bits[] = {0.0f, 12.0f, 23.0f, 31.0f, 40.0f};
    SetFloat(block, 1, bits[run % std::size(bits)]);
}

void AutoPanSettings(KzBlock& block, std::uint32_t run) {
    SetFloat(block, 1, run % 2 == 0 ? 900.0f : 37.0f);  // fast enough to swing within a run
    SetFloat(block, 2, run % 3 == 0 ? 12.0f : -6.0f);   // depth beyond the clamp, and within
}

void FourWayMixSettings(KzBlock& block, std::uint32_t run) {
    for (std::uint32_t k = 0; k < KzFourWayMixBlock::kInputs; ++k) {
        SetFloat(block, k,
                 run % 2 == 0 ? -3.0f * static_cast<float>(k) : 4.0f - static_cast<float>(k));
    }
    if (run % 3 == 2) {
        block.Update();
    }
}

class SampleLoopIdentity : public testing::TestWithParam<LoopCase> {};

TEST_P(SampleLoopIdentity, LoopMatchesFrameByFrameLoop) {
    kz_test::RunLoopIdentity(GetParam(), SampleOptions());
}

using Ref = KzSampleLoopReference;

INSTANTIATE_TEST_SUITE_P(
    Blocks, SampleLoopIdentity,
    testing::Values(
        LoopCase{"AbsoluteValue", 0x116, 1, 1, &Ref::AbsoluteValue, &kz_test::NoLoopSettings,
                 &kz_test::NoLoopState},
        LoopCase{"Vca", 0x233, 2, 1, &Ref::Vca, &kz_test::VcaSettings, &kz_test::NoLoopState},
        LoopCase{"PolynomialShaper", 0x117, 1, 1, &Ref::Polynomial, &kz_test::PolynomialSettings,
                 &kz_test::NoLoopState},
        LoopCase{"BitReducer", 0x238, 1, 1, &Ref::BitReducer, &BitReducerSettings,
                 &kz_test::NoLoopState},
        LoopCase{"TableShaper", 0x232, 1, 1, &Ref::TableShaper, &kz_test::TableShaperSettings,
                 &kz_test::NoLoopState},
        LoopCase{"AutoPan", 0x212, 1, 2, &Ref::AutoPan, &AutoPanSettings, &Ref::ExpectSameLfo},
        LoopCase{"FourWayMix", 0x236, 4, 1, &Ref::FourWayMix, &FourWayMixSettings,
                 &Ref::ExpectSameSmoothers}),
    kz_test::LoopCaseName());

}  // namespace
