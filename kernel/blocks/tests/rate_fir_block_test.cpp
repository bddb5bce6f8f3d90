// The half-band rate blocks and the sparse FIR blocks as the engine drives them: the decimator's
// fade against a double-precision run at the construction rate, a round trip through both rate
// blocks in place on one bus, the FIR parameter answers (with the limits that keep taps inside
// the history), which coefficient set a bank uses at 44100 and 48000 Hz, and what a retune
// restarts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/half_band_response.h"
#include "kernel/blocks/tests/support/signal_measure.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::F;
using kz_test::kNanBits;
using kz_test::ParamAnswer;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kRateFirPi = 3.141592653589793;
constexpr std::uint32_t kDecimator = 0x201;
constexpr std::uint32_t kInterpolator = 0x202;
constexpr std::uint32_t kLongFir = 0x1000e;
constexpr std::uint32_t kShortFir = 0x1000f;

TEST(DecimatorBlock, ConstantFadesInAtTheConstructionRateAndSettlesAtOne) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        BlockRig rig(rate);
        auto block = CreateOnRig(kDecimator, rig);
        ASSERT_NE(block, nullptr);
        // A later rate does not change the fade (nor anything else).
        rig.SetRate(96000.0f);
        EXPECT_EQ(block->Update(), 0u);
        // Reference: the allpass pair on a constant 1, times the fade gliding from 1e-15.
        const double c = std::exp(-4.0 / (0.0025 * rate));
        kz_test::HalfBandDecimatorReference reference;
        double fade = 1e-15;
        rig.FillInput(0, 1.0f);
        std::uint32_t k = 0;
        for (int call = 0; call < 40; ++call) {
            block->Process(KZ_BLOCK_FRAMES);
            for (std::uint32_t j = 0; j < KZ_BLOCK_FRAMES / 2; ++j, ++k) {
                const double y = reference.Step(1.0, 1.0);
                fade = c * fade + (1.0 - c);
                ASSERT_NEAR(rig.Out(0)[j], y * fade, 2e-6) << "half-rate frame " << k;
            }
        }
        EXPECT_NEAR(rig.Out(0)[63], 1.0, 2e-6);
    }
}

TEST(RateBlocks, DecimatorThenInterpolatorInPlaceReturnsALowSine) {
    // As template 0x206 runs them: both on one bus, the interpolator reading what the decimator
    // left at the front of it. A 1 kHz sine comes back with the product of the two gains (the
    // interpolator's droop at the half rate is about 2 %).
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        BlockRig rig(rate);
        KzBlockCreateArgs args;
        args.host = &rig.ctx;
        args.inputs[0] = rig.In(0);
        args.outputs[0] = rig.In(0);
        auto down = kz_test::CreateFromTable(kDecimator, args);
        auto up = kz_test::CreateFromTable(kInterpolator, args);
        const double w = 2.0 * kRateFirPi * 1000.0 / rate;
        std::vector<double> y;
        for (std::uint32_t start = 0; start < 400 * KZ_BLOCK_FRAMES;) {
            // Calls of changing odd and even sizes.
            const std::uint32_t n = (start / KZ_BLOCK_FRAMES) % 3 == 0 ? 127 : 128;
            for (std::uint32_t i = 0; i < n; ++i) {
                rig.In(0)[i] = static_cast<float>(std::sin(w * (start + i)));
            }
            down->Process(n);
            up->Process(n);
            y.insert(y.end(), rig.In(0), rig.In(0) + n);
            start += n;
        }
        const double gain =
            std::abs(kz_test::Component(y, w, kz_test::WholePeriodsFrom(y.size(), w)));
        EXPECT_NEAR(
            gain,
            kz_test::HalfBandDecimatorMagnitude(w) * kz_test::HalfBandInterpolatorMagnitude(w),
            1e-4);
    }
}

TEST(SparseFirBlocks, ParameterAnswers) {
    const ParamAnswer answers[] = {
        // Bank 0 to 3; above 3: 1.
        {kLongFir, 0, 3, 0},
        {kLongFir, 0, 4, 1},
        {kShortFir, 0, 4, 1},
        // Coefficients: any float; non-finite: 1.
        {kLongFir, 64, F(0.5f), 0},
        {kLongFir, 575, F(-0.5f), 0},
        {kShortFir, 64 + 300, kNanBits, 1},
        // Length 1 to 64 in both (0 would place taps before the history, above 64 beyond a set).
        {kLongFir, 576, 64, 0},
        {kLongFir, 576, 65, 2},
        {kLongFir, 576, 0, 2},
        {kShortFir, 576, 65, 2},
        {kShortFir, 576, 0, 2},
        // Offsets: long up to 64, short up to 65.
        {kLongFir, 640, 64, 0},
        {kLongFir, 647, 65, 2},
        {kShortFir, 647, 65, 0},
        {kShortFir, 640, 66, 2},
        {kShortFir, 640, 0xFFFFFFFFu, 2},
        // Long strides up to 32; short gains in dB (an overflowing gain: 2; non-finite: 1).
        {kLongFir, 704, 32, 0},
        {kLongFir, 711, 33, 2},
        {kShortFir, 704, F(-6.0f), 0},
        {kShortFir, 711, F(800.0f), 2},
        {kShortFir, 705, kNanBits, 1},
        // Other ids: 2.
        {kLongFir, 1, F(1.0f), 2},
        {kLongFir, 63, F(1.0f), 2},
        {kLongFir, 712, 1, 2},
        {kShortFir, 0x0401, F(1.0f), 2},
        {kShortFir, 999, kNanBits, 2},
    };
    kz_test::ExpectAnswers(answers);
}

// Output 0 of a FIR block with input 0 at `x` (and input 1 at `add`) after `calls` calls.
float Settled(KzBlock& block, BlockRig& rig, float x, float add, int calls) {
    rig.FillInput(0, x);
    rig.FillInput(1, add);
    for (int c = 0; c < calls; ++c) {
        block.Process(KZ_BLOCK_FRAMES);
    }
    return rig.Out(0)[KZ_BLOCK_FRAMES - 1];
}

TEST(SparseFirBlocks, OneTapPassesTheInputAfterA5msFadeIn) {
    for (const float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        BlockRig rig(rate);
        auto block = CreateOnRig(kLongFir, rig);
        // Coefficient 0 of the active set (bank 0: set 0 at 44100 Hz, set 1 at 48000 Hz).
        const std::uint32_t set = rate == 44100.0f ? 0 : 1;
        ASSERT_EQ(SetFloat(*block, 64 + 64 * set, 1.0f), 0u);
        rig.FillInput(0, 0.5f);
        block->Process(KZ_BLOCK_FRAMES);
        const double c = std::exp(-4.0 / (0.005 * rate));
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            EXPECT_NEAR(rig.Out(0)[i], 0.5 * (1.0 - std::pow(c, i + 1)), 1e-6) << i;
        }
        EXPECT_NEAR(Settled(*block, rig, 0.5f, 0.0f, 20), 0.5f, 1e-6f);
    }
}

TEST(SparseFirBlocks, ABankUsesTheSetOfTheHostRate) {
    // The fade settles in float arithmetic a few ulps below 1, hence the tolerance.
    // Bank 1: set 2 at 44100 Hz, set 3 (ids 64 + 192 ...) at 48000 Hz. The sets hold different
    // gains, so the output shows which one runs; at 96000 Hz the last set stays.
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(kShortFir, rig);
    ASSERT_EQ(SetFloat(*block, 64 + 128, 0.25f), 0u);  // set 2, tap 0
    ASSERT_EQ(SetFloat(*block, 64 + 192, 0.75f), 0u);  // set 3, tap 0
    ASSERT_EQ(SetBits(*block, 0, 1), 0u);
    EXPECT_NEAR(Settled(*block, rig, 1.0f, 0.0f, 20), 0.25f, 1e-5f);
    rig.SetRate(48000.0f);
    ASSERT_EQ(block->Update(), 0u);
    EXPECT_NEAR(Settled(*block, rig, 1.0f, 0.0f, 20), 0.75f, 1e-5f);
    rig.SetRate(96000.0f);
    EXPECT_EQ(block->Update(), 0u);
    EXPECT_NEAR(Settled(*block, rig, 1.0f, 0.0f, 20), 0.75f, 1e-5f);
}

TEST(SparseFirBlocks, ShortFormAddsInputOneBeforeItsGain) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(kShortFir, rig);
    // All coefficients 0: the output is gain x input 1.
    EXPECT_NEAR(Settled(*block, rig, 0.9f, 0.3f, 2), 0.3f, 1e-7f);
    ASSERT_EQ(SetFloat(*block, 705, -6.0f), 0u);  // set 1 (bank 0 at 48000 Hz)
    EXPECT_NEAR(Settled(*block, rig, 0.9f, 0.3f, 2), 0.3 * std::pow(10.0, -6.0 / 20.0), 1e-6);
    // A tap of 1 at offset 3 adds input 0 delayed by 3 frames.
    ASSERT_EQ(SetFloat(*block, 705, 0.0f), 0u);
    ASSERT_EQ(SetFloat(*block, 64 + 64, 1.0f), 0u);
    ASSERT_EQ(SetBits(*block, 641, 3), 0u);
    block->Reset();
    rig.FillInput(0, 0.0f);
    rig.In(0)[10] = 1.0f;
    rig.FillInput(1, 0.0f);
    block->Process(KZ_BLOCK_FRAMES);
    // The fade is still rising after the retune: the tap shows the faded impulse.
    const double c = std::exp(-4.0 / (0.005 * 48000.0));
    EXPECT_NEAR(rig.Out(0)[13], 1.0 - std::pow(c, 11), 1e-6);
    EXPECT_NEAR(rig.Out(0)[12], 0.0, 1e-9);
    EXPECT_NEAR(rig.Out(0)[14], 0.0, 1e-9);
}

TEST(SparseFirBlocks, ARetuneRestartsTheFadeAndClearsTheHistoryACoefficientDoesNot) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(kLongFir, rig);
    ASSERT_EQ(SetFloat(*block, 64, 1.0f), 0u);
    ASSERT_NEAR(Settled(*block, rig, 0.5f, 0.0f, 20), 0.5f, 1e-6f);
    // Writing a coefficient takes effect at once, without a fade.
    ASSERT_EQ(SetFloat(*block, 64, 0.5f), 0u);
    block->Process(1);
    EXPECT_NEAR(rig.Out(0)[0], 0.25f, 1e-6f);
    // Changing the bank (even to the same set) fades in again from silence.
    ASSERT_EQ(SetBits(*block, 0, 0), 0u);
    block->Process(1);
    EXPECT_LT(rig.Out(0)[0], 0.01f);
}

}  // namespace
