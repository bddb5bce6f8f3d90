// The preamp and the simple shaper blocks as the engine drives them: the preamp against its own
// embedded shaper run alone (pass-through sections, the dry/wet mix and the output level with
// their glides in double precision), the parameter answers of all five types, and each simple
// shaper's output against the values and formulas it is defined by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;
using kz_test::F;
using kz_test::kInfBits;
using kz_test::kNanBits;
using kz_test::ParamAnswer;
using kz_test::SetFloat;

constexpr double kShaperPi = 3.141592653589793;
constexpr std::uint32_t kShaper = 0x103;
constexpr std::uint32_t kPreamp = 0x200;
constexpr std::uint32_t kPolynomial = 0x117;
constexpr std::uint32_t kTableShaper = 0x232;
constexpr std::uint32_t kDualSine = 0x234;
constexpr std::uint32_t kBitReducer = 0x238;

constexpr std::uint32_t PreampId(std::uint32_t section, std::uint32_t p) {
    return (section << 10) | p;
}

// A one-pole glide in double: state = c state + (1 - c) target.
struct Glide {
    double state;
    double target;
    double c;
    double Step() { return state = c * state + (1.0 - c) * target; }
};

struct PreampCase {
    const char* name;
    float dryDb;  // NaN: left at its -12 dB default
    float wetDb;
    float levelDb;
};

TEST(PreampBlock, OutputIsTheMixOfItsShapersDryAndWetPathsAtTheLevel) {
    // After Update (which resets) the dry and wet gains stand at -12 dB and the level at 1; new
    // targets then glide, dry and wet in 3 ms (coefficient exp(-4 / (0.003 fs))), the level at
    // 18 Hz. The embedded shaper, run alone on the same input, gives the two paths.
    const float nan = std::nanf("");
    const PreampCase cases[] = {
        {"defaults", nan, nan, nan},
        {"wet -6 dB, dry -120 dB, level +12 dB", -120.0f, -6.0f, 12.0f},
    };
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const PreampCase& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.name);
            BlockRig rig(rate);
            BlockRig alone(rate);
            auto preamp = CreateOnRig(kPreamp, rig);
            auto shaper = CreateOnRig(kShaper, alone);
            ASSERT_NE(preamp, nullptr);
            ASSERT_NE(shaper, nullptr);
            EXPECT_EQ(preamp->Update(), 0u);
            EXPECT_EQ(shaper->Update(), 0u);
            shaper->Reset();

            const double mixDefault = std::pow(10.0, -0.6);
            const double c3 = std::exp(-4.0 / (0.003 * rate));
            const double c18 = std::exp(-2.0 * kShaperPi * 18.0 / rate);
            Glide dry{mixDefault, mixDefault, c3};
            Glide wet{mixDefault, mixDefault, c3};
            Glide level{1.0, 1.0, c18};
            if (!std::isnan(c.dryDb)) {
                EXPECT_EQ(SetFloat(*preamp, PreampId(6, 1), c.dryDb), 0u);
                EXPECT_EQ(SetFloat(*preamp, PreampId(6, 65), c.wetDb), 0u);
                EXPECT_EQ(SetFloat(*preamp, PreampId(12, 1), c.levelDb), 0u);
                dry.target = std::pow(10.0, c.dryDb / 20.0);
                wet.target = std::pow(10.0, c.wetDb / 20.0);
                level.target = std::pow(10.0, c.levelDb / 20.0);
            }

            const double w = 2.0 * kShaperPi * 700.0 / rate;
            for (std::uint32_t call = 0, n = 0; call < 40; ++call) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    const float x = static_cast<float>(0.8 * std::sin(w * (n + i)));
                    rig.In(0)[i] = x;
                    alone.In(0)[i] = x;
                }
                preamp->Process(KZ_BLOCK_FRAMES);
                shaper->Process(KZ_BLOCK_FRAMES);
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i, ++n) {
                    const double m = (alone.Out(1)[i] + 1e-15) * dry.Step() +
                                     (alone.Out(0)[i] + 1e-15) * wet.Step();
                    const double expected = level.Step() * m;
                    // The smoothers glide in float: a settled state sits within a few 1e-5 of
                    // its target (the rounding of 1 - c near 1).
                    ASSERT_NEAR(rig.Out(0)[i], expected, 3e-5 * (1.0 + std::abs(expected)))
                        << "frame " << n;
                }
            }
        }
    }
}

TEST(PreampAndSimpleShaperBlocks, ParameterAnswers) {
    const ParamAnswer answers[] = {
        // Preamp: section 0 and 11 accept, 13 and above refuse; the mix refuses a non-finite or
        // overflowing gain, the level ignores a non-finite one; the shaper answers for itself.
        {kPreamp, PreampId(0, 5), F(1.0f), 0},
        {kPreamp, PreampId(6, 2), F(-6.0f), 0},
        {kPreamp, PreampId(6, 64), F(-3.0f), 0},
        {kPreamp, PreampId(6, 3), F(1.0f), 0},
        {kPreamp, PreampId(6, 1), kNanBits, 2},
        {kPreamp, PreampId(6, 2), F(1000.0f), 2},
        {kPreamp, PreampId(11, 7), F(1.0f), 0},
        {kPreamp, PreampId(11, 7), kInfBits, 2},
        {kPreamp, PreampId(12, 1), kNanBits, 0},
        {kPreamp, PreampId(12, 2), F(1.0f), 0},
        {kPreamp, PreampId(13, 1), F(0.0f), 1},
        {kPreamp, PreampId(5, 8), 4, 0},
        {kPreamp, PreampId(5, 8), 3, 2},
        {kPreamp, PreampId(5, 9), F(0.0f), 2},
        // Polynomial: ids 128 to 132, finite values only; other ids 1.
        {kPolynomial, 128, F(0.25f), 0},
        {kPolynomial, 132, F(-1.0f), 0},
        {kPolynomial, 130, kNanBits, 2},
        {kPolynomial, 133, F(1.0f), 1},
        {kPolynomial, 1, F(1.0f), 1},
        // Dual sine: ids 1 and 2, finite values only; other ids 3.
        {kDualSine, 1, F(1.0f), 0},
        {kDualSine, 2, kInfBits, 2},
        {kDualSine, 3, F(1.0f), 3},
        // Bit reducer: 1 for every call, negative and very large counts too.
        {kBitReducer, 1, F(16.0f), 1},
        {kBitReducer, 1, kNanBits, 1},
        {kBitReducer, 2, F(16.0f), 1},
        {kBitReducer, 1, F(-1.0f), 1},
        {kBitReducer, 1, F(5e9f), 1},
        {kBitReducer, 1, F(-3e38f), 1},
        // Table shaper: curves 1 to 4 (2 for another number, NaN included); a mix outside 0 to
        // 1, or a non-finite one, is ignored with 0; other ids 3.
        {kTableShaper, 1, F(4.0f), 0},
        {kTableShaper, 1, F(4.9f), 0},
        {kTableShaper, 1, F(5.0f), 2},
        {kTableShaper, 1, F(0.5f), 2},
        {kTableShaper, 1, kNanBits, 2},
        {kTableShaper, 2, F(1.5f), 0},
        {kTableShaper, 2, F(-0.5f), 0},
        {kTableShaper, 2, kNanBits, 0},
        {kTableShaper, 3, F(1.0f), 3},
    };
    kz_test::ExpectAnswers(answers);
}

TEST(TableShaperBlock, CurveFollowsTheRateAndMixBlendsTowardsTheFirstPoint) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(kTableShaper, rig);
    ASSERT_NE(block, nullptr);
    // 44100 Hz curve 1 at mix 0.5: x = 2 reads T[2] = -0.951933026.
    rig.In(0)[0] = 2.0f;
    block->Process(1);
    EXPECT_NEAR(rig.Out(0)[0], -0.998696983 + (-0.951933026 + 0.998696983) * 0.5, 1e-6);

    // Curve 3, then 48000 Hz: Update picks curve 3 of the 48000 Hz set.
    EXPECT_EQ(SetFloat(*block, 1, 3.0f), 0u);
    rig.SetRate(48000.0f);
    EXPECT_EQ(block->Update(), 0u);
    EXPECT_EQ(SetFloat(*block, 2, 1.0f), 0u);
    const double t0 = -0.974501014, t3 = 0.00818699971, t4 = -0.0598580018, t15 = -0.966244996;
    rig.In(0)[0] = 3.25f;  // a quarter of the way from T[3] to T[4]
    rig.In(0)[1] = 15.5f;  // halfway from T[15] back to T[0]
    rig.In(0)[2] = 40.0f;  // beyond the curve: T[0]
    block->Process(3);
    EXPECT_NEAR(rig.Out(0)[0], t3 + 0.25 * (t4 - t3), 1e-6);
    EXPECT_NEAR(rig.Out(0)[1], 0.5 * (t15 + t0), 1e-6);
    EXPECT_NEAR(rig.Out(0)[2], t0, 1e-6);

    // Mix 0: the constant first point whatever the position. A mix outside 0 to 1 is ignored
    // (answer 0): the output stays the first point.
    EXPECT_EQ(SetFloat(*block, 2, 0.0f), 0u);
    for (const float ignored : {1.5f, -0.5f}) {
        EXPECT_EQ(SetFloat(*block, 2, ignored), 0u);
        block->Process(3);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(rig.Out(0)[i], t0, 1e-7) << ignored;
        }
    }

    // At a rate without curves the curve stays and the answer says so.
    rig.SetRate(96000.0f);
    EXPECT_EQ(block->Update(), 1u);
    EXPECT_EQ(SetFloat(*block, 2, 1.0f), 0u);
    block->Process(1);
    EXPECT_NEAR(rig.Out(0)[0], t3 + 0.25 * (t4 - t3), 1e-6);
}

TEST(PolynomialShaperBlock, DoublesWithC1AndFollowsAllFiveCoefficientsWithinOne) {
    BlockRig rig;
    auto block = CreateOnRig(kPolynomial, rig);
    ASSERT_NE(block, nullptr);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        rig.In(0)[i] = -1.0f + 2.0f * static_cast<float>(i) / (KZ_BLOCK_FRAMES - 1);
    }
    EXPECT_EQ(SetFloat(*block, 129, 2.0f), 0u);
    block->Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        const double x = rig.In(0)[i];
        EXPECT_NEAR(rig.Out(0)[i], std::clamp(2.0 * x, -1.0, 1.0), 1e-6) << "x = " << x;
    }
    const double c[5] = {0.1, 0.9, -0.4, 0.3, -0.2};
    for (std::uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(SetFloat(*block, 128 + k, static_cast<float>(c[k])), 0u);
    }
    block->Process(KZ_BLOCK_FRAMES);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        const double x = rig.In(0)[i];
        const double a = std::abs(x);
        const double y = c[0] + x * (c[1] + a * (c[2] + a * (c[3] + a * c[4])));
        EXPECT_NEAR(rig.Out(0)[i], std::clamp(y, -1.0, 1.0), 1e-6) << "x = " << x;
    }
}

TEST(DualSineOscillatorBlock, RunsNearValueTimesInputTimesRateAndHoldsOnZeroInput) {
    BlockRig rig(44100.0f);
    auto block = CreateOnRig(kDualSine, rig);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SetFloat(*block, 1, 1.0f), 0u);
    rig.FillInput(0, 0.01f);
    // One second: output 0 near 441 Hz with an amplitude near 1; output 1 at the default step
    // scale 0.1 turns 0.001 radian per frame.
    int rising = 0;
    float previous = 0.0f;
    float peak = 0.0f;
    for (std::uint32_t call = 0; call < 44100 / KZ_BLOCK_FRAMES; ++call) {
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const float s = rig.Out(0)[i];
            rising += previous < 0.0f && s >= 0.0f;
            previous = s;
            peak = std::max(peak, std::abs(s));
        }
        if (call == 0) {
            EXPECT_NEAR(rig.Out(1)[99], std::sin(0.1 * 0.01 * 100.0), 1e-4);
        }
    }
    const double seconds = (44100 / KZ_BLOCK_FRAMES) * KZ_BLOCK_FRAMES / 44100.0;
    EXPECT_NEAR(rising / seconds, 441.0, 3.0);
    EXPECT_NEAR(peak, 1.0, 0.04);

    // Input 0 stops both oscillators where they stand; Reset restarts them at 0.
    const float held0 = rig.Out(0)[KZ_BLOCK_FRAMES - 1];
    const float held1 = rig.Out(1)[KZ_BLOCK_FRAMES - 1];
    rig.FillInput(0, 0.0f);
    block->Process(KZ_BLOCK_FRAMES);
    EXPECT_EQ(rig.Out(0)[KZ_BLOCK_FRAMES - 1], held0);
    EXPECT_EQ(rig.Out(1)[KZ_BLOCK_FRAMES - 1], held1);
    block->Reset();
    block->Process(1);
    EXPECT_EQ(rig.Out(0)[0], 0.0f);
    EXPECT_EQ(rig.Out(1)[0], 0.0f);
}

TEST(BitReducerBlock, KeepsTheUpperBitsOfEachWord) {
    struct Case {
        float bits;
        std::uint32_t mask;
    };
    // A count is truncated and kept as a 32-bit word holds it: -3 is 2^32 - 3, 29 bits cleared;
    // -0.5 truncates to 0; 5e9 is a multiple of 32.
    const Case cases[] = {{16.0f, 0xFFFF0000u}, {20.0f, 0xFFF00000u}, {32.0f, 0xFFFFFFFFu},
                          {0.0f, 0xFFFFFFFFu},  {33.0f, 0xFFFFFFFEu}, {-3.7f, 0xE0000000u},
                          {-0.5f, 0xFFFFFFFFu}, {-1.0f, 0x80000000u}, {5e9f, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BlockRig rig;
        auto block = CreateOnRig(kBitReducer, rig);
        ASSERT_NE(block, nullptr);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(0)[i] = static_cast<float>(std::sin(0.37 * i) * 0.9);
        }
        EXPECT_EQ(SetFloat(*block, 1, c.bits), 1u);
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            EXPECT_EQ(KzBitsFromFloat(rig.Out(0)[i]), KzBitsFromFloat(rig.In(0)[i]) & c.mask)
                << "frame " << i;
        }
    }
}

}  // namespace
