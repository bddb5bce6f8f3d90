// The oversampled oscillator block (0x247) as the engine drives it: whatever the frequency input
// (negative, above the rate, huge or no number), the phases wrap, the folded samples stay within
// +-1 and so the output stays within what the two half-band stages can make of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::SetFloat;

TEST(OversampledOscillatorBlock, OutputStaysBoundedForAnyFrequencyInput) {
    struct Case {
        const char* name;
        float frequency;  // as a fraction of the rate; the increment is half of it
    };
    const Case cases[] = {
        {"ordinary", 0.01f},
        {"negative", -0.01f},
        {"just above 4 (increment above 2)", 4.5f},
        {"far above the rate", 1000.0f},
        {"far below zero", -12345.678f},
        {"huge", 3e38f},
        {"infinite", std::numeric_limits<float>::infinity()},
        {"no number", std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockRig rig(48000.0f);
        std::unique_ptr<KzBlock> block = CreateOnRig(0x247, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(SetFloat(*block, 3, 1.0f), 0u);  // sawtooth 1
        ASSERT_EQ(SetFloat(*block, 4, 0.5f), 0u);  // sawtooth 2
        ASSERT_EQ(SetFloat(*block, 5, 0.3f), 0u);  // pulse 1
        ASSERT_EQ(SetFloat(*block, 2, 1.7f), 0u);  // oscillator 2 at another pitch
        rig.FillInput(0, c.frequency);
        float peak = 0.0f;
        for (std::uint32_t call = 0; call < 400; ++call) {  // about a second
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                const float y = rig.Out(0)[i];
                ASSERT_TRUE(std::isfinite(y)) << "call " << call << " frame " << i;
                peak = std::fmax(peak, std::fabs(y));
            }
        }
        // Each half-band stage's impulse response sums to 2.41 in magnitude (its allpass
        // branches 2.01 and 2.80, halved): samples within +-1 give at most 2.41^2 = 5.81.
        EXPECT_LT(peak, 5.81f);
    }
}

}  // namespace
