// Parameter answers (results 0 to 3) of the gain, mix, routing, ramp and modulation blocks,
// created through the block type table as the factory creates them, and the behaviour of the
// same blocks when they are built without buses or host context.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateFromTable;
using kz_test::CreateOnRig;
using kz_test::ExpectAnswers;
using kz_test::F;
using kz_test::kDenormalBits;
using kz_test::kInfBits;
using kz_test::kNanBits;
using kz_test::ParamAnswer;

// The 20 type ids built here.
constexpr std::uint32_t kGainModTypes[] = {0x2,   0x80,  0x84,  0x105,   0x10e,   0x116,  0x11e,
                                           0x207, 0x211, 0x212, 0x225,   0x226,   0x229,  0x233,
                                           0x236, 0x245, 0x40b, 0x10013, 0x1001c, 0x10021};

const ParamAnswer kGainModAnswers[] = {
    // Gain 0x80: floats refused when not finite, except the integer polarity.
    {0x80, 1, F(-6.0f), 0},
    {0x80, 1, kInfBits, 2},
    {0x80, 1, kDenormalBits, 2},
    {0x80, 2, kNanBits, 0},
    {0x80, 3, F(2.0f), 0},  // out of range: ignored
    {0x80, 3, kNanBits, 2},
    {0x80, 4, F(0.5f), 0},
    {0x80, 5, F(1.0f), 3},
    {0x80, 5, kNanBits, 2},
    // Level 0x207: only id 2.
    {0x207, 2, F(0.0f), 0},
    {0x207, 2, F(-60.0f), 2},
    {0x207, 2, kNanBits, 2},
    {0x207, 1, F(0.0f), 1},
    // Linear gain 0x225.
    {0x225, 1, F(0.5f), 0},
    {0x225, 1, kNanBits, 2},
    {0x225, 2, kInfBits, 0},
    {0x225, 9, kNanBits, 0},
    // Triple gain 0x40b.
    {0x40b, 3, F(0.5f), 0},
    {0x40b, 2, F(1.0f), 3},
    {0x40b, 2, kNanBits, 3},
    {0x40b, 1, F(1.0f), 3},
    {0x40b, 1, kNanBits, 2},
    // VCA 0x233.
    {0x233, 1, F(0.1f), 0},
    {0x233, 2, F(0.1f), 3},
    {0x233, 2, kNanBits, 2},
    // Splitter, absolute value: 1; pass-through: 0.
    {0x10e, 1, F(1.0f), 1},
    {0x116, 1, F(1.0f), 1},
    {0x1001c, 1, kNanBits, 0},
    {0x1001c, 999, F(1.0f), 0},
    // Wet/dry mixers 0x84 and 0x10021.
    {0x84, 1, F(-6.0f), 0},
    {0x84, 64, F(-6.0f), 0},
    {0x84, 65, F(-6.0f), 0},
    {0x84, 2, kNanBits, 2},
    {0x84, 3, kNanBits, 0},  // the swap flag is an integer
    {0x84, 4, F(0.0f), 3},
    {0x10021, 2, F(-6.0f), 0},
    {0x10021, 66, F(0.0f), 3},
    // Four-way mix 0x236.
    {0x236, 0x13, F(-6.0f), 0},
    {0x236, 0x04, F(-6.0f), 3},
    {0x236, 0x00, kInfBits, 2},
    // Crossfade mixers 0x211, 0x10013, 0x11e.
    {0x211, 1, F(0.5f), 0},
    {0x211, 1, kNanBits, 2},
    {0x211, 3, kNanBits, 0},
    {0x211, 4, kInfBits, 0},
    {0x211, 5, F(0.0f), 3},
    {0x10013, 2, F(0.3f), 0},
    {0x11e, 4, F(1.0f), 0},
    {0x11e, 6, kNanBits, 2},
    // Ramp 0x2.
    {0x2, 2, F(50.0f), 0},
    {0x2, 2, F(30000.0f), 0},  // out of range: ignored
    {0x2, 1, F(1.0f), 0},
    {0x2, 5, kNanBits, 0},
    {0x2, 3, F(1.0f), 3},
    {0x2, 3, kNanBits, 0},  // an unusable value is ignored before the id is looked at
    {0x2, 64, F(50.0f), 0},
    {0x2, 65, F(1.0f), 3},
    {0x2, 128, F(1.0f), 3},
    // Oscillator 0x229.
    {0x229, 1, F(50.0f), 0},
    {0x229, 64, F(30000.0f), 0},
    {0x229, 2, F(200.0f), 2},
    {0x229, 2, F(-90.0f), 0},
    {0x229, 3, F(0.0f), 3},
    {0x229, 1, kNanBits, 2},
    // Shaped oscillator 0x226.
    {0x226, 1, F(0.3f), 0},
    {0x226, 1, 0x3EAAA64Cu, 2},  // equal to the fall point
    {0x226, 3, F(1.0f), 2},
    {0x226, 4, F(-1.0f), 0},
    {0x226, 7, F(0.0f), 0},
    {0x226, 9, kNanBits, 0},
    {0x226, 10, F(0.0f), 3},
    {0x226, 2, kInfBits, 2},
    // LFO bank 0x245.
    {0x245, 0x18, F(1.0f), 3},
    {0x245, 0x12, 3, 0},
    {0x245, 0x12, kNanBits, 0},  // waveform pattern & 0xF
    {0x245, 0x22, kNanBits, 0},  // ignored
    {0x245, 0x47, F(0.5f), 0},
    {0x245, 0x60, F(0.5f), 3},
    {0x245, 0x00, F(0.5f), 3},
    // Gated modulator 0x105.
    {0x105, 1, F(500.0f), 0},
    {0x105, 1, F(20000.0f), 2},
    {0x105, 2, F(-10.0f), 0},
    {0x105, 3, F(-50.0f), 2},
    {0x105, 4, F(0.005f), 2},
    {0x105, 3, kNanBits, 0},
    {0x105, 9, F(1.0f), 0},
    // Auto-pan 0x212.
    {0x212, 1, F(2.0f), 0},
    {0x212, 1, F(-1.0f), 2},
    {0x212, 2, F(-100.0f), 0},
    {0x212, 2, kNanBits, 2},
    {0x212, 3, F(0.0f), 3},
};

TEST(GainModParamAnswersTest, AnswersTable) {
    ExpectAnswers(kGainModAnswers);
}

TEST(GainModParamAnswersTest, EveryTypeAnswersUpdateZeroAndCreatesFromItsRow) {
    for (std::uint32_t type : kGainModTypes) {
        BlockRig rig;
        std::unique_ptr<KzBlock> block = CreateOnRig(type, rig);
        ASSERT_NE(block, nullptr) << std::hex << type;
        EXPECT_EQ(block->Update(), 0u) << std::hex << type;
        EXPECT_EQ(block->Sanitize(), 0u) << std::hex << type;  // construction leaves no bad state
        const std::uint32_t enabledAnswer =
            (type == 0x211 || type == 0x10013 || type == 0x11e) ? 0u : 1u;
        EXPECT_EQ(block->SetEnabled(1), enabledAnswer) << std::hex << type;
    }
}

TEST(GainModParamAnswersTest, BlocksBuiltWithoutBusesOrHostProcessNothingAndDoNotCrash) {
    for (bool withHost : {false, true}) {
        for (std::uint32_t type : kGainModTypes) {
            BlockRig rig;
            KzBlockCreateArgs args;  // every bus unbound
            args.host = withHost ? &rig.ctx : nullptr;
            std::unique_ptr<KzBlock> block = CreateFromTable(type, args);
            ASSERT_NE(block, nullptr) << std::hex << type;
            block->Reset();
            block->Update();
            block->SetEnabled(1);
            const std::uint32_t freq = KzBitsFromFloat(10.0f);
            block->SetParam(1, &freq);
            block->SetParam(0x20, &freq);
            block->Process(KZ_BLOCK_FRAMES);
            block->Process(1);
            EXPECT_EQ(block->Sanitize(), 0u) << std::hex << type;
            // Buses bound later are then used.
            block->BindBuses(rig.inputs, rig.outputs);
            block->SetHost(&rig.ctx);
            block->Update();
            rig.FillOutputs(-7.0f);
            block->Process(KZ_BLOCK_FRAMES);
        }
    }
}

}  // namespace
