// The feedback network's call state (the glides' and poles' states and the coefficients a call
// reads, packed apart from the smoothers that keep the settings) against the frame loop that
// steps the smoothers themselves: after settings change between runs (the member-loop identity
// tests) and after Sanitize has repaired spoiled states and coefficients, every output and the
// state left behind must match bit for bit, and Sanitize must count each repair once.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/blocks/reverb/feedback_network_block.h"
#include "kernel/blocks/tests/support/feedback_network_reference.h"
#include "kernel/blocks/tests/support/loop_identity.h"

namespace fbn_call_state {

// The member loop's settings, and every fifth run spoiled and repaired before it runs.
template <bool kWide>
void SpoiledSettings(KzBlock& block, std::uint32_t run) {
    static_cast<KzFeedbackNetworkBlock&>(block).AllowWideVectors(kWide);
    KzFeedbackNetworkReferenceLoop::AtRestSettings(block, run);
    if (run % 5 == 2) {
        block.Sanitize();  // what the signals left in the lines, so that the count is ours alone
        const std::uint32_t spoiled = KzFeedbackNetworkReferenceLoop::Spoil(block, run);
        EXPECT_EQ(block.Sanitize(), spoiled) << "run " << run;
    }
}

TEST(FeedbackNetworkCallState, RepairedStateRunsAsTheSmoothersStepIt) {
    kz_test::LoopRunOptions options;
    options.runs = kz_test::kEveryLengthRuns;
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide" : "SSE2");
        kz_test::RunLoopIdentity(
            kz_test::LoopCase{"FeedbackNetworkCallState", 0x204, 2, 2,
                              &KzFeedbackNetworkReferenceLoop::Process,
                              wide ? &SpoiledSettings<true> : &SpoiledSettings<false>,
                              &KzFeedbackNetworkReferenceLoop::ExpectSameState},
            options);
    }
}

}  // namespace fbn_call_state
