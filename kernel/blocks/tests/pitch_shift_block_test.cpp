#include "kernel/blocks/pitch/pitch_shift_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::SetBits;
using kz_test::SetFloat;

constexpr double kPi = 3.14159265358979323846;

// Runs the shifter over `frames` frames of input (a sine of `hz`, or the given samples) with a
// constant control value; answers the output.
std::vector<float> RunSine(KzPitchShiftBlock& block, BlockRig& rig, std::uint32_t frames, double hz,
                           float control, std::uint64_t& clock) {
    std::vector<float> result;
    result.reserve(frames);
    for (std::uint32_t done = 0; done < frames; done += KZ_BLOCK_FRAMES) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const double t = static_cast<double>(clock++);
            rig.In(0)[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * t / rig.ctx.rate));
            rig.In(1)[i] = control;
        }
        block.Process(KZ_BLOCK_FRAMES);
        result.insert(result.end(), rig.Out(0), rig.Out(0) + KZ_BLOCK_FRAMES);
    }
    return result;
}

// Frequency from the rising zero crossings, each placed by linear interpolation between the two
// samples around it; answers cycles per sample.
double MeasureFrequency(const std::vector<float>& y) {
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t n = 1; n < y.size(); ++n) {
        if (y[n - 1] < 0.0f && y[n] >= 0.0f) {
            const double t = static_cast<double>(n - 1) + y[n - 1] / (y[n - 1] - y[n]);
            if (first < 0.0) {
                first = t;
            }
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) / (last - first) : 0.0;
}

// With the control at the input's own frequency (one period per window) the taps jump by whole
// periods, so the output is the input played at 2^(s / 12) times its speed. The measured
// frequency is compared after the shift has settled (the shift glides with a pole of 0.95 per
// interval of about 20 frames; 8000 frames leave under 1e-8 of the step). Each crossing time is
// interpolated between samples to a small fraction of a sample and the stretch spans about 8000
// samples, so the timing adds well under 0.01 %; the taps' linear interpolation only ripples the
// amplitude. 0.05 % (under one cent) is the tolerance.
TEST(KzPitchShiftBlockTest, TransposesASineByTheSetInterval) {
    const struct {
        float rate;
        double hz;
        float intervalA;
        float intervalB;
        float mix;
        double semitones;
    } cases[] = {
        {44100.0f, 220.0, 12.0f, 0.0f, 0.0f, 12.0},    // octave up (h = -1)
        {44100.0f, 220.0, -12.0f, 0.0f, 0.0f, -12.0},  // octave down
        {44100.0f, 330.0, 7.0f, 0.0f, 0.0f, 7.0},      // fifth up
        {44100.0f, 110.0, -5.0f, 0.0f, 0.0f, -5.0},    // fourth down
        {48000.0f, 440.0, 0.0f, 12.0f, 0.25f, 3.0},    // mix a quarter towards B: 3 semitones
        {48000.0f, 196.0, 2.6f, 0.0f, 0.0f, 3.0},      // rounded to 3
        {48000.0f, 150.0, 19.0f, -7.0f, 1.0f, -7.0},   // all B
    };
    for (const auto& c : cases) {
        BlockRig rig(c.rate);
        KzPitchShiftBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, 2, c.intervalA), 0u);
        ASSERT_EQ(SetFloat(block, 3, c.intervalB), 0u);
        ASSERT_EQ(SetFloat(block, 1, c.mix), 0u);
        const auto control = static_cast<float>(c.hz / c.rate);
        std::uint64_t clock = 0;
        RunSine(block, rig, 8064, c.hz, control, clock);
        const std::vector<float> y = RunSine(block, rig, 8064, c.hz, control, clock);
        const double expected = c.hz / c.rate * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(MeasureFrequency(y) / expected, 1.0, 0.0005) << c.rate << " " << c.hz;
    }
}

// The transposition in semitones that the shifter applies to a 220 Hz sine at 44100 Hz.
double MeasuredSemitones(KzPitchShiftBlock& block, BlockRig& rig, std::uint64_t& clock) {
    const double hz = 220.0;
    const auto control = static_cast<float>(hz / rig.ctx.rate);
    RunSine(block, rig, 8064, hz, control, clock);
    const std::vector<float> y = RunSine(block, rig, 8064, hz, control, clock);
    return 12.0 * std::log2(MeasureFrequency(y) / (hz / rig.ctx.rate));
}

TEST(KzPitchShiftBlockTest, RefusedValuesAndUnknownIdsKeepTheShift) {
    BlockRig rig(44100.0f);
    KzPitchShiftBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 2, 0.0f), 0u);
    ASSERT_EQ(SetFloat(block, 3, 12.0f), 0u);
    ASSERT_EQ(SetFloat(block, 1, 0.5f), 0u);  // half way to B: 6 semitones
    std::uint64_t clock = 0;
    EXPECT_NEAR(MeasuredSemitones(block, rig, clock), 6.0, 0.01);
    // Non-finite values change nothing; unknown ids answer 3 and keep the shift.
    for (std::uint32_t bits : {kz_test::kInfBits, kz_test::kNanBits, kz_test::kDenormalBits}) {
        EXPECT_EQ(SetBits(block, 1, bits), KZ_ENGINE_ERR_BAD_VALUE);
        EXPECT_EQ(SetBits(block, 2, bits), KZ_ENGINE_ERR_BAD_VALUE);
    }
    EXPECT_EQ(SetFloat(block, 4, 0.0f), KZ_ENGINE_ERR_UNKNOWN);
    EXPECT_NEAR(MeasuredSemitones(block, rig, clock), 6.0, 0.01);
    EXPECT_EQ(block.SetEnabled(1), 1u);
}

TEST(KzPitchShiftBlockTest, StillTapsDelayTheInput) {
    BlockRig rig(44100.0f);
    KzPitchShiftBlock block(&rig.ctx, rig.inputs, rig.outputs);
    ASSERT_EQ(SetFloat(block, 2, 0.0f), 0u);
    std::uint64_t clock = 0;
    const std::vector<float> y = RunSine(block, rig, 16384, 500.0, 0.01f, clock);
    // Tap B stands at delay 112 (the window after a reset) with full weight: the input of 111
    // frames before, times the settled input gain.
    for (std::uint64_t n = 16000; n < 16384; ++n) {
        const double x = 0.5 * std::sin(2.0 * kPi * 500.0 * static_cast<double>(n - 111) / 44100.0);
        ASSERT_NEAR(y[n], x, 1e-5) << n;
    }
}

// A tap's delay reaches twice the window and reads one sample beyond it for the interpolation:
// the line holds two of the longest windows, or the far tap would read a wrong, shorter delay.
TEST(KzPitchShiftBlockTest, LineHoldsTwoLongestWindows) {
    for (const float rate : {44100.0f, 48000.0f}) {
        BlockRig rig(rate);
        KzPitchShiftBlock block(&rig.ctx, rig.inputs, rig.outputs);
        EXPECT_GE(block.LineLength(),
                  static_cast<std::uint32_t>(2.0f * KzPitchShiftBlock::kMaxWindow) + 2)
            << rate;
    }
}

// Whatever the interval, mix or control, the phase stays in [-1, 1] (the output, a blend of two
// taps with weights |phase| and 1 - |phase|, never exceeds the input's amplitude), the output
// stays finite and no state needs repair.
TEST(KzPitchShiftBlockTest, PhaseAndWindowsStayInRange) {
    const struct {
        float intervalA;
        float mix;
        float control;
    } cases[] = {
        {48.0f, 0.0f, 0.2f},      // four octaves up at a high control: speed -3 per frame
        {-120.0f, 0.0f, 3.0f},    // ten octaves down with a control above 1
        {0.0f, 1e30f, 0.01f},     // interval B 24 mixed far beyond 1: ratio overflows
        {0.0f, -1e30f, 0.01f},    // and far below 0: ratio 0
        {0.0f, 1e30f, 10.0f},     // overflowing speed
        {12.0f, 0.0f, 0.0f},      // no control: longest window
        {12.0f, 0.0f, -0.01f},    // negative control: negative window, delays read as 1
        {12.0f, 0.0f, NAN},       // not a number
        {12.0f, 0.0f, INFINITY},  // window 0
        {12.0f, 0.0f, 1e-30f},    // tiny control: longest window
    };
    for (const auto& c : cases) {
        BlockRig rig(44100.0f);
        KzPitchShiftBlock block(&rig.ctx, rig.inputs, rig.outputs);
        ASSERT_EQ(SetFloat(block, 3, 24.0f), 0u);
        ASSERT_EQ(SetFloat(block, 2, c.intervalA), 0u);
        ASSERT_EQ(SetFloat(block, 1, c.mix), 0u);
        std::uint64_t clock = 0;
        for (int b = 0; b < 40; ++b) {
            const std::vector<float> y =
                RunSine(block, rig, KZ_BLOCK_FRAMES, 300.0, c.control, clock);
            for (float v : y) {
                ASSERT_TRUE(std::isfinite(v)) << c.intervalA << " " << c.mix << " " << c.control;
                ASSERT_LE(std::fabs(v), 0.5f + 1e-6f)
                    << c.intervalA << " " << c.mix << " " << c.control;
            }
        }
        EXPECT_EQ(block.Sanitize(), 0u) << c.intervalA << " " << c.mix << " " << c.control;
    }
}

TEST(KzPitchShiftBlockTest, WrapPhase) {
    const struct {
        float in;
        float out;
        bool wrapped;
    } cases[] = {
        {0.5f, 0.5f, false}, {1.0f, 1.0f, false},     {-1.0f, -1.0f, false}, {1.25f, -0.75f, true},
        {-1.5f, 0.5f, true}, {4.25f, 0.25f, true},    {-7.5f, 0.5f, true},   {1e30f, 0.0f, true},
        {NAN, 0.0f, true},   {-INFINITY, 0.0f, true},
    };
    for (const auto& c : cases) {
        float p = c.in;
        EXPECT_EQ(KzPitchShiftBlock::WrapPhase(p), c.wrapped) << c.in;
        EXPECT_EQ(p, c.out) << c.in;
    }
}

TEST(KzPitchShiftBlockTest, ResetStartsOverAsANewBlock) {
    BlockRig rig(48000.0f);
    BlockRig freshRig(48000.0f);
    KzPitchShiftBlock block(&rig.ctx, rig.inputs, rig.outputs);
    KzPitchShiftBlock fresh(&freshRig.ctx, freshRig.inputs, freshRig.outputs);
    ASSERT_EQ(SetFloat(block, 2, 5.0f), 0u);
    ASSERT_EQ(SetFloat(fresh, 2, 5.0f), 0u);
    std::uint64_t clock = 0;
    RunSine(block, rig, 1280, 200.0, 200.0f / 48000.0f, clock);
    // Line, windows, phase, speed, interval counter, input gain and shift all start over.
    block.Reset();
    fresh.Reset();
    clock = 0;
    std::uint64_t freshClock = 0;
    const std::vector<float> y = RunSine(block, rig, 2560, 200.0, 200.0f / 48000.0f, clock);
    const std::vector<float> expected =
        RunSine(fresh, freshRig, 2560, 200.0, 200.0f / 48000.0f, freshClock);
    for (std::size_t n = 0; n < y.size(); ++n) {
        ASSERT_EQ(y[n], expected[n]) << n;
    }
}

}  // namespace
