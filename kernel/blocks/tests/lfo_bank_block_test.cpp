#include "kernel/blocks/modulation/lfo_bank_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kLfoPi = 3.14159265358979323846;
constexpr float kUntouched = -7.0f;

// The first outputs of the runtime generator after srand(0), from its LCG computed here.
std::vector<int> FirstRandAfterSeedZero(int count) {
    std::vector<int> values;
    std::uint64_t state = 0;
    for (int i = 0; i < count; ++i) {
        state = (state * 214013u + 2531011u) % 4294967296u;
        values.push_back(static_cast<int>((state >> 16) & 0x7FFF));
    }
    return values;
}

// Sets LFO k's waveform, frequency, amplitude and offset (in the order that prepares it last
// with its final frequency).
void Configure(KzLfoBankBlock& bank, std::uint32_t k, std::uint32_t waveform, float frequency,
               float amplitude, float offset) {
    ASSERT_EQ(SetFloat(bank, 0x40 + k, amplitude), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(bank, 0x50 + k, offset), KZ_ENGINE_OK);
    ASSERT_EQ(SetBits(bank, 0x10 + k, waveform), KZ_ENGINE_OK);
    ASSERT_EQ(SetFloat(bank, 0x20 + k, frequency), KZ_ENGINE_OK);
}

TEST(KzLfoBankBlockTest, NewBankWritesA440HzSineOnSlotZeroAndSilenceElsewhere) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    rig.FillOutputs(kUntouched);
    bank.Process(KZ_BLOCK_FRAMES);
    const double e = 2.0 * kLfoPi * 440.0 / 44100.0;
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        // Advanced before it is written: frame i carries sin(2 pi f (i + 1) / fs).
        EXPECT_NEAR(rig.Out(0)[i], std::sin(e * (i + 1)), e) << i;
        for (std::uint32_t k = 1; k < KzLfoBankBlock::kLfos; ++k) {
            ASSERT_EQ(rig.Out(k)[i], 0.0f) << k;
        }
    }
    // The sine's state carries over to the next call.
    bank.Process(KZ_BLOCK_FRAMES);
    EXPECT_NEAR(rig.Out(0)[0], std::sin(e * (KZ_BLOCK_FRAMES + 1)), 2.0 * e);
}

TEST(KzLfoBankBlockTest, TriangleAndParabolaFromTheSharedRamp) {
    BlockRig rig(48000.0f);
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    Configure(bank, 1, KzLfoBankBlock::kTriangle, 375.0f, 0.5f, 0.25f);
    Configure(bank, 2, KzLfoBankBlock::kParabola, 375.0f, 2.0f, -1.0f);
    bank.Process(KZ_BLOCK_FRAMES);
    const double inc = 2.0 * 375.0 / 48000.0;  // one period per 128 frames
    double phase = -1.0;                       // prepared start
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        phase += inc;
        if (phase > 1.0 + 1e-9) {
            phase -= 2.0;
        }
        EXPECT_NEAR(rig.Out(1)[i], (2.0 * std::fabs(phase) - 1.0) * 0.5 + 0.25, 1e-5) << i;
        EXPECT_NEAR(rig.Out(2)[i], phase * phase * 2.0 - 1.0, 1e-5) << i;
    }
}

TEST(KzLfoBankBlockTest, TriangleWithoutAUsableFrequencyRunsAtThePreviousIncrement) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    Configure(bank, 1, KzLfoBankBlock::kTriangle, 1000.0f, 1.0f, 0.0f);
    Configure(bank, 2, KzLfoBankBlock::kTriangle, 0.0f, 1.0f, 0.0f);
    bank.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(rig.Out(2)[i], rig.Out(1)[i]) << i;
    }
}

TEST(KzLfoBankBlockTest, RandomStepsFollowTheGeneratorFromSeedZero) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    // hold = 44100 / 11025 = 4: a new target every 6 frames. A very high smoothing corner makes
    // the smoother land on each target within a frame. Amplitude -2 becomes 2 when prepared.
    ASSERT_EQ(SetFloat(bank, 0x33, 1000.0f), KZ_ENGINE_OK);  // 100 kHz corner
    Configure(bank, 3, KzLfoBankBlock::kRandomStep, 11025.0f, -2.0f, 0.5f);
    bank.Process(KZ_BLOCK_FRAMES);

    const std::vector<int> r = FirstRandAfterSeedZero(KZ_BLOCK_FRAMES / 6);
    EXPECT_EQ(r[0], 38);  // the known first output after srand(0)
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(rig.Out(3)[i], 0.5, 1e-6) << i;  // target 0 until the first step
    }
    for (std::size_t step = 0; step < r.size(); ++step) {
        const double target = (r[step] / 32767.0 - 0.5) * 2.0;
        const std::uint32_t frame = 5 + 6 * static_cast<std::uint32_t>(step);
        for (std::uint32_t i = frame; i < frame + 6 && i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_NEAR(rig.Out(3)[i], target * 2.0 + 0.5, 1e-5)
                << "step " << step << " frame " << i;
        }
    }

    // A second bank prepared alike produces the same sequence (preparing reseeds).
    BlockRig rig2;
    KzLfoBankBlock bank2(&rig2.ctx, rig2.inputs, rig2.outputs);
    ASSERT_EQ(SetFloat(bank2, 0x33, 1000.0f), KZ_ENGINE_OK);
    Configure(bank2, 3, KzLfoBankBlock::kRandomStep, 11025.0f, -2.0f, 0.5f);
    bank2.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(rig2.Out(3)[i], rig.Out(3)[i]) << i;
    }
}

TEST(KzLfoBankBlockTest, RandomWalkStepsFromTheGaussianFormula) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetBits(bank, 0x11, KzLfoBankBlock::kRandomWalk), KZ_ENGINE_OK);
    // A very high smoothing corner: the output lands on each new target within a frame.
    ASSERT_EQ(SetFloat(bank, 0x31, 1000.0f), KZ_ENGINE_OK);
    // Never prepared as a random step, its hold is 0: a step every second frame.
    KzSrand(0);
    bank.Process(4);
    const std::vector<int> r = FirstRandAfterSeedZero(2);
    double previousY = 0.0;  // the walk's previous uniform value, 0 from construction
    double target = 0.0;
    for (std::uint32_t step = 0; step < 2; ++step) {
        const double y = (r[step] * std::pow(2.0, -15) - 0.5) * 2.0;
        const double q = std::fabs((previousY * previousY + y * y) * 0.5);
        const double z = std::sqrt(-2.0 * std::log(q) / q);
        target = std::clamp(z * y * 1.0 + 0.0 + target, -1.0, 1.0);
        previousY = y;
        EXPECT_NEAR(rig.Out(1)[2 * step + 1], target, 1e-5) << step;
    }
}

TEST(KzLfoBankBlockTest, RandomWalkNeverProducesNaNWhenBothUniformsAreZero) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetBits(bank, 0x11, KzLfoBankBlock::kRandomWalk), KZ_ENGINE_OK);
    // A seed whose first output is 16384: y = 0 exactly, and state C is 0 from construction,
    // so q = 0 and the Gaussian scale would be infinite.
    constexpr std::uint32_t kSeed = 3782276673u;
    KzSrand(kSeed);
    ASSERT_EQ(KzRand(), 16384);
    KzSrand(kSeed);
    bank.Process(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(rig.Out(1)[i])) << i;
    }
    bank.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_TRUE(std::isfinite(rig.Out(1)[i])) << i;
    }
    EXPECT_EQ(bank.Sanitize(), 0u);
}

TEST(KzLfoBankBlockTest, HoldIsSaturatedForUnusableFrequencies) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(bank, 0x35, 1000.0f), KZ_ENGINE_OK);  // the output follows each step
    // Whether the output ever leaves its start in one call: it steps unless the hold is
    // saturated.
    const auto steps = [&]() {
        bank.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 1; i < KZ_BLOCK_FRAMES; ++i) {
            if (rig.Out(5)[i] != rig.Out(5)[0]) {
                return true;
            }
        }
        return false;
    };
    Configure(bank, 5, KzLfoBankBlock::kRandomStep, 0.0f, 1.0f, 0.0f);  // rate / 0: saturated
    EXPECT_FALSE(steps());
    ASSERT_EQ(SetFloat(bank, 0x25, -5.0f), KZ_ENGINE_OK);  // negative frames: hold 0
    EXPECT_TRUE(steps());
    ASSERT_EQ(SetFloat(bank, 0x25, 1e-30f), KZ_ENGINE_OK);  // too many frames: saturated
    EXPECT_FALSE(steps());
}

TEST(KzLfoBankBlockTest, UnboundAndUnknownWaveformSlotsAreLeftAlone) {
    BlockRig rig;
    rig.outputs[0] = nullptr;  // LFO 0 skipped
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetBits(bank, 0x14, 7), KZ_ENGINE_OK);
    rig.FillOutputs(kUntouched);
    bank.Process(KZ_BLOCK_FRAMES);
    EXPECT_EQ(rig.Out(0)[0], kUntouched);
    EXPECT_EQ(rig.Out(4)[0], kUntouched);
    EXPECT_EQ(rig.Out(5)[0], 0.0f);
    // A skipped LFO does not advance: bound later, its sine starts from the beginning.
    float* outputs[KZ_BLOCK_BUSES];
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        outputs[k] = rig.Out(k);
    }
    bank.BindBuses(rig.inputs, outputs);
    bank.Process(1);
    EXPECT_NEAR(rig.Out(0)[0], std::sin(2.0 * kLfoPi * 440.0 / 44100.0), 1e-3);
}

TEST(KzLfoBankBlockTest, ResetPreparesEveryLfo) {
    BlockRig rig;
    KzLfoBankBlock bank(&rig.ctx, rig.inputs, rig.outputs);
    Configure(bank, 1, KzLfoBankBlock::kTriangle, 100.0f, 1.0f, 0.0f);
    bank.Process(KZ_BLOCK_FRAMES);
    const std::vector<float> sine(rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
    const std::vector<float> triangle(rig.Out(1), rig.Out(1) + KZ_BLOCK_FRAMES);
    bank.Process(KZ_BLOCK_FRAMES);
    bank.Reset();  // both start over: the first call's samples again
    bank.Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(rig.Out(0)[i], sine[i]) << i;
        ASSERT_EQ(rig.Out(1)[i], triangle[i]) << i;
    }
}

}  // namespace
