/*
 * Tests the routing blocks and the ramp block on a BlockRig, which supplies input and output buses
 * and an engine context. Each test builds a block on the rig's buses, fills inputs, calls Process
 * for some frame count and reads the outputs back. The VCA, splitter, pass-through and
 * absolute-value tests check each output frame. The splitter and pass-through tests also check
 * that null buses are skipped and that frames past the count are left alone. The ramp tests check
 * the default 100 Hz ramp, the limits the constructor accepts or refuses, and how parameter
 * writes, Update after a rate change and Reset set its step and start.
 */
#include "kernel/blocks/routing/routing_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/blocks/modulation/ramp_block.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

TEST(KzVcaBlockTest, ControlPlusOffsetTimesSignal) {
    BlockRig rig;
    KzVcaBlock block(&rig.ctx, rig.inputs, rig.outputs);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        // Input 0 runs through negative and positive values, so the product's sign must follow it.
        rig.In(0)[i] = static_cast<float>(i) - 64.0f;
        rig.In(1)[i] = 0.01f * static_cast<float>(i);
    }
    ASSERT_EQ(SetFloat(block, 1, 0.5f), KZ_ENGINE_OK);
    block.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        EXPECT_FLOAT_EQ(rig.Out(0)[i], (rig.In(1)[i] + 0.5f) * rig.In(0)[i]);
    }
}

TEST(KzSplitterBlockTest, CopiesInputZeroToEveryBoundOutput) {
    BlockRig rig;
    rig.outputs[3] = nullptr;
    // Output 6 is input 0's own buffer, so it is left out of the checked outputs below.
    rig.outputs[6] = rig.In(0);  // in place: nothing to do
    KzSplitterBlock block(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillInput(0, 0.25f);
    rig.FillOutputs(-1.0f);
    // Only frames 0 to 9 are processed, so frame 10 must keep the -1 fill.
    block.Process(10);
    for (std::uint32_t k : {0u, 1u, 2u, 4u, 5u, 7u}) {
        EXPECT_EQ(rig.Out(k)[9], 0.25f) << k;
        EXPECT_EQ(rig.Out(k)[10], -1.0f) << k;
    }
    // Output 3 was unbound, so the rig's buffer behind it is never written.
    EXPECT_EQ(rig.Out(3)[0], -1.0f);
}

TEST(KzPassThroughBlockTest, CopiesEachPairWhereBothAreBound) {
    BlockRig rig;
    rig.inputs[1] = nullptr;
    rig.outputs[2] = nullptr;
    KzPassThroughBlock block(&rig.ctx, rig.inputs, rig.outputs);
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        rig.FillInput(k, static_cast<float>(k));
    }
    rig.FillOutputs(-1.0f);
    block.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        // Output 1 has no input and output 2 no buffer, so both keep the -1 fill.
        const float expected = (k == 1 || k == 2) ? -1.0f : static_cast<float>(k);
        EXPECT_EQ(rig.Out(k)[KZ_BLOCK_FRAMES - 1], expected) << k;
    }
}

TEST(KzAbsoluteValueBlockTest, ClearsTheSignBit) {
    BlockRig rig;
    KzAbsoluteValueBlock block(rig.In(0), rig.Out(0));
    // Built from bare buffers with no context, the block has a null host.
    EXPECT_EQ(block.host, nullptr);
    rig.In(0)[0] = -3.5f;
    rig.In(0)[1] = -0.0f;
    rig.In(0)[2] = 2.0f;
    block.Process(3);
    EXPECT_EQ(rig.Out(0)[0], 3.5f);
    // Negative zero must come out as positive zero, not merely equal to zero.
    EXPECT_FALSE(std::signbit(rig.Out(0)[1]));
    EXPECT_EQ(rig.Out(0)[2], 2.0f);
}

// ---- KzRampBlock ----

TEST(KzRampBlockTest, DefaultRampRepeatsAtOneHundredHertz) {
    BlockRig rig;
    // A NaN minimum leaves the default range of -1 to 1.
    KzRampBlock block(&rig.ctx, rig.inputs, rig.outputs, KzBitsFromFloat(NAN), 0);
    // 441 frames is one period: the phase climbs from 0 toward 1, wraps to -1 and returns.
    double phase = 0.0;
    for (int call = 0; call < 4; ++call) {
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            // Each frame adds the range (2) times 100 / 44100, about 0.004535. Passing 1 wraps the
            // phase down by the whole range.
            phase += 2.0 * 100.0 / 44100.0;
            if (phase > 1.0) {
                phase -= 2.0;
            }
            ASSERT_NEAR(rig.Out(0)[i], phase, 1e-4) << call << ":" << i;
            ASSERT_GT(rig.Out(0)[i], -1.0f);
            ASSERT_LE(rig.Out(0)[i], 1.0f);
        }
    }
}

TEST(KzRampBlockTest, DescriptorLimits) {
    struct Case {
        float minimum;
        float maximum;
        float expectMin;
        float expectMax;
        float expectPhase;
    };
    const Case cases[] = {
        {0.5f, 0.2f, -1.0f, 1.0f, 0.0f},      // minimum above maximum: defaults stay
        {-2.0f, -1.0f, -2.0f, -1.0f, -2.0f},  // all below 0: starts at the minimum
        {0.0f, 4.0f, 0.0f, 4.0f, 0.0f},
        {1e-40f, 1.0f, -1.0f, 1.0f, 0.0f},  // a denormal limit is not taken
    };
    for (const Case& c : cases) {
        BlockRig rig;
        KzRampBlock block(&rig.ctx, rig.inputs, rig.outputs, KzBitsFromFloat(c.minimum),
                          KzBitsFromFloat(c.maximum));
        // One period is 441 frames at 100 Hz: it starts one step above the start phase and
        // stays within (minimum, maximum].
        const double step = (c.expectMax - c.expectMin) * 100.0 / 44100.0;
        std::vector<float> ramp;
        for (int call = 0; call < 4; ++call) {
            block.Process(KZ_BLOCK_FRAMES);
            ramp.insert(ramp.end(), rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
        }
        EXPECT_NEAR(ramp[0], c.expectPhase + step, 1e-6) << c.minimum << " " << c.maximum;
        EXPECT_NEAR(ramp[1] - ramp[0], step, 1e-6);
        // The first 441 frames are exactly one period at 100 Hz and 44100 Hz.
        const auto [low, high] = std::minmax_element(ramp.begin(), ramp.begin() + 441);
        EXPECT_GT(*low, c.expectMin);
        EXPECT_LE(*high, c.expectMax);
        EXPECT_GT(*high, c.expectMax - step - 1e-6);
        EXPECT_LT(*low, c.expectMin + step + 1e-6);
    }
}

// The ramp's step per frame, from two consecutive outputs of one call.
double RampStep(KzBlock& block, BlockRig& rig) {
    // The difference is one step only if the ramp does not wrap between the two frames.
    block.Process(2);
    return rig.Out(0)[1] - rig.Out(0)[0];
}

TEST(KzRampBlockTest, FrequencyParameterAndUpdate) {
    BlockRig rig(48000.0f);
    KzRampBlock block(&rig.ctx, rig.inputs, rig.outputs, KzBitsFromFloat(NAN), 0);  // -1 .. 1
    ASSERT_EQ(SetFloat(block, 2, 1000.0f), KZ_ENGINE_OK);
    block.Reset();
    EXPECT_NEAR(RampStep(block, rig), 2.0 * 1000.0 / 48000.0, 1e-6);
    // Both out-of-range writes still return OK, but the 1000 Hz step must survive them.
    EXPECT_EQ(SetFloat(block, 64, 24001.0f), KZ_ENGINE_OK);  // above rate/2: ignored
    EXPECT_EQ(SetFloat(block, 64, 0.00005f), KZ_ENGINE_OK);  // below 0.0001: ignored
    block.Reset();
    EXPECT_NEAR(RampStep(block, rig), 2.0 * 1000.0 / 48000.0, 1e-6);
    // 24000 Hz steps by 1 from the minimum: -1 + 1 = 0, then 1.
    EXPECT_EQ(SetFloat(block, 64, 24000.0f), KZ_ENGINE_OK);
    rig.ctx.rate = 96000.0f;
    // Update rereads the context's rate, so the 24000 Hz setting, accepted at 48000 Hz, now gives
    // a step of 2 × 24000 / 96000 = 0.5.
    EXPECT_EQ(block.Update(), 0u);
    block.Reset();  // back to the minimum
    block.Process(2);
    // From the minimum of -1, the two frames read -0.5 and 0.
    EXPECT_NEAR(rig.Out(0)[0], -1.0 + 2.0 * 24000.0 / 96000.0, 1e-6);
    EXPECT_NEAR(rig.Out(0)[1], -1.0 + 4.0 * 24000.0 / 96000.0, 1e-6);
}

}  // namespace
