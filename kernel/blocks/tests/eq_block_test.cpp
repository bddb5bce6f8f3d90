// Equaliser and tone blocks: responses measured with sines through the blocks against references
// computed from the design formulas in double precision, the sectioned parameter routing, and
// the parameter answers (including the cut-offs the designs cannot take).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>

#include "kernel/blocks/eq/band_eq_blocks.h"
#include "kernel/blocks/eq/three_band_tone_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/filter_response.h"

namespace {

using kz_test::BlockRig;
using kz_test::BlockSineGain;
using kz_test::CreateOnRig;
using kz_test::ExpectAnswers;
using kz_test::F;
using kz_test::kNanBits;
using kz_test::kPi;
using kz_test::ParamAnswer;
using kz_test::SecondOrder;
using kz_test::SetBits;
using kz_test::SetFloat;
using kz_test::UnitDelay;

constexpr float kRates[] = {44100.0f, 48000.0f};

// Peaking filter of constant Q (biquad type 7) from its formula, in double precision.
SecondOrder PeakConstantQ(double f, double gainDb, double q, double rate) {
    const double k = std::tan(kPi * f / rate);
    const double v = std::pow(10.0, gainDb / 20.0);
    const double s = std::sqrt(v / q);
    const double e = 1.0 + k / (s * q) + k * k;
    return {(1.0 + s * k + k * k) / e, 2.0 * (k * k - 1.0) / e, (1.0 - s * k + k * k) / e,
            2.0 * (1.0 - k * k) / e, -(1.0 - k / (s * q) + k * k) / e};
}

struct Band {
    float frequency;
    float gainDb;
    float q;
};

constexpr Band kBands[5] = {
    {100.0f, 6.0f, 1.0f},   {400.0f, -4.0f, 2.0f},  {1500.0f, 3.0f, 0.7f},
    {5000.0f, -6.0f, 1.5f}, {12000.0f, 4.0f, 1.0f},
};

TEST(EqBlockTest, FiveBandEqGainsAtTheCentreFrequenciesMatchTheCascadeFormula) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x22c, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->Update(), 0u);
        for (std::uint32_t b = 0; b < 5; ++b) {
            const std::uint32_t s = (b + 1) << 10;
            ASSERT_EQ(SetFloat(*block, s | 2, kBands[b].frequency), 0u);
            ASSERT_EQ(SetFloat(*block, s | 3, kBands[b].gainDb), 0u);
            ASSERT_EQ(SetFloat(*block, s | 4, kBands[b].q), 0u);
            ASSERT_EQ(SetBits(*block, s | 1, 7), 0u);  // type set last: the values jump
        }
        for (const Band& centre : kBands) {
            double expected = 1.0;
            for (const Band& b : kBands) {
                expected *= kz_test::Magnitude(PeakConstantQ(b.frequency, b.gainDb, b.q, rate),
                                               centre.frequency, rate);
            }
            const double measured = BlockSineGain(*block, rig, centre.frequency);
            EXPECT_NEAR(measured / expected, 1.0, 2e-3) << rate << " Hz, " << centre.frequency;
        }
    }
}

TEST(EqBlockTest, TripleEqSetsOneBandOnAllThreeChannels) {
    BlockRig rig(48000.0f);
    auto block = CreateOnRig(0x10023, rig);
    ASSERT_NE(block, nullptr);
    // Band 3 becomes a second-order low-pass (its defaults: 1000 Hz, Q 0.7) on every channel.
    ASSERT_EQ(SetBits(*block, 0x0C01, 3), 0u);
    // The same input on all three channels gives the same output, bit for bit.
    std::uint32_t seed = 1;
    for (int call = 0; call < 20; ++call) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            rig.In(0)[i] = rig.In(1)[i] = rig.In(2)[i] = x;
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_EQ(rig.Out(0)[i], rig.Out(1)[i]);
            ASSERT_EQ(rig.Out(0)[i], rig.Out(2)[i]);
        }
    }
    // A bilinear second-order low-pass has gain Q at its corner, on every channel.
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(BlockSineGain(*block, rig, 1000.0, ch, ch), 0.7, 1e-3) << ch;
    }
}

TEST(EqBlockTest, SectionBlocksFollowTheirDesigns) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        // Biquad type 10 (peaking, boost form): centre gain V.
        auto biquad = CreateOnRig(0x102, rig);
        ASSERT_NE(biquad, nullptr);
        biquad->Update();
        SetFloat(*biquad, 2, 2000.0f);
        SetFloat(*biquad, 3, 9.0f);
        SetFloat(*biquad, 4, 1.5f);
        SetBits(*biquad, 1, 10);
        EXPECT_NEAR(BlockSineGain(*biquad, rig, 2000.0), std::pow(10.0, 9.0 / 20.0), 2e-3);
        // Multi-mode mode 1: two first-order low-passes at 1000 Hz, 1/sqrt(2) each at the corner.
        auto multi = CreateOnRig(0x239, rig);
        ASSERT_NE(multi, nullptr);
        multi->Update();
        SetFloat(*multi, 2, 1000.0f);
        SetFloat(*multi, 4, 1000.0f);
        SetBits(*multi, 0, 1);
        EXPECT_NEAR(BlockSineGain(*multi, rig, 1000.0), 0.5, 1e-3);
    }
}

// 0x100: H = (A (1 + AP1) - 1) ((AP2 - 1) C + 1) + B1 with first-order allpasses
// AP = (c + z^-1) / (1 + c z^-1), c = (t - 1) / (t + 1), t = tan(pi F / fs).
double ShelvingToneReference(double aGain, double middleGain, double cGain, double f1, double f2,
                             double f, double rate) {
    const auto allpass = [&](double corner) {
        const double t = std::tan(kPi * corner / rate);
        const double c = (t - 1.0) / (t + 1.0);
        const std::complex<double> z1 = UnitDelay(f, rate);
        return (c + z1) / (1.0 + c * z1);
    };
    const std::complex<double> u = aGain * (1.0 + allpass(f1)) - 1.0;
    return std::abs(u * ((allpass(f2) - 1.0) * cGain + 1.0) + (middleGain + 1.0));
}

TEST(EqBlockTest, ShelvingToneMatchesItsAllpassFormulaAndPassesWithItsDefaults) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x100, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->Update(), 0u);
        for (const double f : {60.0, 1000.0, 9000.0}) {
            EXPECT_NEAR(BlockSineGain(*block, rig, f), 1.0, 5e-3) << f;
        }
        ASSERT_EQ(SetFloat(*block, 1, -6.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 2, -12.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 3, -3.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 4, 300.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 5, 3000.0f), 0u);
        block->Reset();  // the smoothed values jump to the new targets
        const auto db = [](double v) { return std::pow(10.0, v / 20.0); };
        for (const double f : {50.0, 300.0, 1000.0, 3000.0, 10000.0}) {
            const double expected =
                ShelvingToneReference(db(-6.0), db(-12.0), db(-3.0), 300.0, 3000.0, f, rate);
            EXPECT_NEAR(BlockSineGain(*block, rig, f) / expected, 1.0, 2e-3) << f;
        }
    }
}

TEST(EqBlockTest, ThreeBandToneMatchesItsOnePoleFormula) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x101, rig);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(block->Update(), 0u);
        ASSERT_EQ(SetFloat(*block, 1, -6.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 2, -12.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 3, -3.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 4, 250.0f), 0u);
        ASSERT_EQ(SetFloat(*block, 5, 2500.0f), 0u);
        block->Reset();
        const auto db = [](double v) { return std::pow(10.0, v / 20.0); };
        const auto lowPass = [&](double corner, double f) {
            const double c = std::exp(-2.0 * kPi * corner / rate);
            return (1.0 - c) / (1.0 - c * UnitDelay(f, rate));
        };
        for (const double f : {40.0, 250.0, 800.0, 2500.0, 12000.0}) {
            const std::complex<double> h = db(-6.0) * lowPass(250.0, f) + (db(-12.0) + db(-3.0)) -
                                           db(-3.0) * lowPass(2500.0, f);
            EXPECT_NEAR(BlockSineGain(*block, rig, f) / std::abs(h), 1.0, 2e-3) << f;
        }
    }
}

TEST(EqBlockTest, FixedLowPassHasUnitDcGainAndItsCornerAtOneTwentyFourthOfTheRate) {
    for (const float rate : kRates) {
        BlockRig rig(rate);
        auto block = CreateOnRig(0x10c, rig);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->Update(), 0u);
        rig.FillInput(0, 1.0f);
        for (int call = 0; call < 100; ++call) {
            block->Process(KZ_BLOCK_FRAMES);
        }
        EXPECT_NEAR(rig.Out(0)[KZ_BLOCK_FRAMES - 1], 1.0, 1e-4);
        // Third-order Butterworth through the bilinear transform: |H|^2 = 1 / (1 + (t/K)^6),
        // t = tan(pi f / fs), K = tan(pi / 24).
        const double k = std::tan(kPi / 24.0);
        for (const double ratio : {1.0 / 96.0, 1.0 / 24.0, 1.0 / 12.0, 1.0 / 6.0}) {
            const double f = ratio * rate;
            const double t = std::tan(kPi * ratio);
            const double expected = 1.0 / std::sqrt(1.0 + std::pow(t / k, 6.0));
            EXPECT_NEAR(BlockSineGain(*block, rig, f), expected, 1e-3) << f;
        }
        EXPECT_NEAR(BlockSineGain(*block, rig, rate / 24.0), std::sqrt(0.5), 1e-3);
    }
}

// At 44100 Hz.
const ParamAnswer kAnswers[] = {
    // Biquad 0x102: the section's answers; frequencies at or above fs/2, negative ones and a
    // negative Q are refused.
    {0x102, 2, F(1000.0f), 0},
    {0x102, 2, F(22050.0f), 2},
    {0x102, 2, F(-10.0f), 2},
    {0x102, 4, F(0.0f), 0},
    {0x102, 4, F(-0.5f), 2},
    {0x102, 3, kNanBits, 2},
    {0x102, 1, F(3.0f), 0},  // an integer parameter: no float test
    {0x102, 9, F(1.0f), 0},
    // Multi-mode 0x239.
    {0x239, 2, F(500.0f), 0},
    {0x239, 4, F(30000.0f), 2},
    {0x239, 5, F(-6.0f), 0},
    {0x239, 3, kNanBits, 2},
    // Five-band 0x22c.
    {0x22c, 0x0402, F(250.0f), 0},
    {0x22c, 0x0002, F(250.0f), 0},
    {0x22c, 0x1802, F(250.0f), 1},
    {0x22c, 0x1402, F(22100.0f), 2},
    {0x22c, 0x1404, F(-1.0f), 2},
    // Triple 0x10023.
    {0x10023, 0x0C01, 3, 0},
    {0x10023, 0x0001, 3, 0},
    {0x10023, 0x1801, 3, 1},
    {0x10023, 0x0802, F(23000.0f), 2},
    // Shelving tone 0x100: boost and corners out of range answer 1; non-finite 2.
    {0x100, 1, F(1.0f), 1},
    {0x100, 1, F(-60.0f), 0},
    {0x100, 3, F(-61.0f), 1},
    {0x100, 4, F(0.5f), 1},
    {0x100, 5, F(18000.0f), 0},
    {0x100, 5, F(18001.0f), 1},
    {0x100, 2, kNanBits, 2},
    {0x100, 6, F(0.0f), 1},
    // Three-band tone 0x101: non-finite 3; out of range or unknown id 2.
    {0x101, 1, kNanBits, 3},
    {0x101, 6, F(0.0f), 2},
    {0x101, 1, F(0.5f), 2},
    {0x101, 4, F(0.5f), 2},
    {0x101, 5, F(18000.0f), 0},
    // Fixed IIR 0x10c: no parameters.
    {0x10c, 1, F(1.0f), 1},
};

TEST(EqBlockTest, ParameterAnswers) {
    ExpectAnswers(kAnswers);
}

TEST(EqBlockTest, SectionedIdsReachTheirBandAndRefusedValuesChangeNothing) {
    // A band-pass (type 8) has unit gain at its centre; each block makes one band a band-pass.
    for (const std::uint32_t band : {1u, 2u}) {
        BlockRig rig(44100.0f);
        auto block = CreateOnRig(0x22c, rig);
        block->Update();
        ASSERT_EQ(SetBits(*block, KzMakeParamId(band, 1), 8), 0u);
        if (band == 1) {
            ASSERT_EQ(SetFloat(*block, KzMakeParamId(1, 2), 250.0f), 0u);  // band 1 at 250 Hz
        } else {
            ASSERT_EQ(SetFloat(*block, KzMakeParamId(2, 2), 30000.0f), 2u);  // stays at 1000 Hz
        }
        block->Reset();
        const double centre = band == 1 ? 250.0 : 1000.0;
        EXPECT_NEAR(BlockSineGain(*block, rig, centre), 1.0, 2e-3) << band;
        EXPECT_LT(BlockSineGain(*block, rig, band == 1 ? 1000.0 : 250.0), 0.6) << band;
    }
}

TEST(EqBlockTest, ThreeBandToneMiddleCarriesTheTrebleGain) {
    // y = g1 LP1(x) + g2 x - g3 LP2(x), with g2 the middle plus the treble gain, so that the
    // treble band is x - LP2(x); the one-pole low-passes y = c y + (1 - c) x sit at the bass
    // (200 Hz) and treble (2000 Hz) corners.
    const double rate = 44100.0;
    BlockRig rig(static_cast<float>(rate));
    auto block = CreateOnRig(0x101, rig);
    block->Update();
    ASSERT_EQ(SetFloat(*block, 2, -6.0f), 0u);
    ASSERT_EQ(SetFloat(*block, 3, -20.0f), 0u);
    block->Reset();           // the glides (one step per call) jump to their targets
    const double g1 = 0.001;  // -60 dB, the bass default
    const double middle = std::pow(10.0, -6.0 / 20.0);
    const double g3 = 0.1;
    const auto onePole = [&](double corner, double f) {
        const double c = std::exp(-2.0 * kPi * corner / rate);
        return (1.0 - c) / (1.0 - c * UnitDelay(f, rate));
    };
    for (const double f : {50.0, 1000.0, 8000.0}) {
        const std::complex<double> h =
            g1 * onePole(200.0, f) + (middle + g3) - g3 * onePole(2000.0, f);
        EXPECT_NEAR(BlockSineGain(*block, rig, f), std::abs(h), 1e-3 * std::abs(h)) << f;
    }
}

}  // namespace
