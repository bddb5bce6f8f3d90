/*
 * Tests a filter section that multiplies two first-order stages into one second-order set of
 * coefficients. Configure is the entry point for most tests: it attaches the host, calls Update,
 * writes the four float targets and then the mode, and calls Design. Tests compare the resulting
 * words, magnitudes and processed samples against double-precision references built in this file.
 * kModeCases supplies the per-mode comparisons, the sine measurement and the silence run. Other
 * tests check parameter refusal, target gliding, state repair and the anti-denormal floor.
 */
#include "kernel/blocks/filters/multimode_filter_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "kernel/blocks/tests/support/filter_response.h"
#include "kernel/engine/engine_message.h"

namespace {

using kz_test::Magnitude;
using kz_test::SecondOrder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// SetParam reads a pointer to a 32-bit word, so each float target is passed as its bit pattern.
std::uint32_t Bits(float v) {
    return KzBitsFromFloat(v);
}

// A failing ASSERT_EQ here returns only from this helper, not from the calling test.
void Configure(KzMultiModeFilterSection& s, const KzEngineContext& ctx, std::uint32_t mode,
               float f1, float g1, float f2, float g2) {
    s.SetHost(&ctx);
    s.Update();
    const std::uint32_t words[] = {Bits(f1), Bits(g1), Bits(f2), Bits(g2)};
    // words[id - 2] sends f1, g1, f2 and g2 to ids 2, 3, 4 and 5, in that order.
    for (std::uint32_t id = 2; id <= 5; ++id) {
        ASSERT_EQ(s.SetParam(id, &words[id - 2]), KZ_ENGINE_OK);
    }
    ASSERT_EQ(s.SetParam(KzMultiModeFilterSection::kParamMode, &mode), KZ_ENGINE_OK);
    s.Design();
}

// One first-order section y = c0 x + c1 x1 + r y1, designed in double precision.
struct FirstOrder {
    // c0 multiplies the current input, c1 the previous input and r the previous output.
    double c0, c1, r;
};

// Bilinear design with k = tan(pi f / fs). At DC the gain is (c0 + c1) / (1 - r) = 1, and at
// Nyquist it is c0 - c1 = 0.
FirstOrder LowPass(double f, double fs) {
    const double k = std::tan(kz_test::kPi * f / fs);
    return {k / (1 + k), k / (1 + k), (1 - k) / (1 + k)};
}
// The numerator terms have opposite signs, so the DC gain is 0. At Nyquist the gain is (c0 - c1) /
// (1 + r) = -1, which is unit magnitude with the sign inverted.
FirstOrder InvertedHighPass(double f, double fs) {
    const double k = std::tan(kz_test::kPi * f / fs);
    return {-1 / (1 + k), 1 / (1 + k), (1 - k) / (1 + k)};
}
// The DC gain is (c0 + c1) / (1 - r) = gain. At Nyquist it is (c0 - c1) / (1 + r) = gain * q / p.
FirstOrder Shelf(double p, double q, double gain) {
    return {gain * (q + 1) / (p + 1), gain * (1 - q) / (p + 1), (p - 1) / (p + 1)};
}
// v is the linear shelf gain, so the DC gain is v. For example, 6 dB gives about 1.995.
FirstOrder LowShelf(double f, double db, double fs) {
    const double v = std::pow(10.0, db / 20.0);
    const double a = kz_test::kPi * f / fs;
    return v <= 1 ? Shelf(1 / std::tan(a), 1 / std::tan(a * v), v)
                  : Shelf(1 / std::tan(a / v), 1 / std::tan(a), v);
}
// The shelf gain passed is 1, so every high shelf keeps unit gain at DC.
FirstOrder HighShelf(double f, double db, double fs) {
    const double v = std::pow(10.0, db / 20.0);
    // The clamp keeps tan's argument below pi/2. For example, 12000 Hz at +9 dB and 44100 Hz gives
    // f * v / fs of about 0.767, which is clamped to 0.499.
    auto cot = [](double ratio) { return 1 / std::tan(kz_test::kPi * std::min(ratio, 0.499)); };
    return v >= 1 ? Shelf(cot(f * v / fs), cot(f / fs), 1.0)
                  : Shelf(cot(f / fs), cot(f / (v * fs)), 1.0);
}

// This multiplies (c0 + c1 z^-1) pairs for the numerator and (1 - r z^-1) pairs for the
// denominator. The feedback terms come out as r_a + r_b and -r_a * r_b, for a recursion y = ... +
// f1 y1 + f2 y2.
SecondOrder Product(FirstOrder a, FirstOrder b) {
    return {a.c0 * b.c0, a.c0 * b.c1 + a.c1 * b.c0, a.c1 * b.c1, a.r + b.r, -a.r * b.r};
}

// Modes 1 to 6 pair the stages as the section is expected to. Corner 1 always feeds the first
// stage and corner 2 the second.
SecondOrder Reference(std::uint32_t mode, double f1, double g1, double f2, double g2, double fs) {
    switch (mode) {
        case 1:
            return Product(LowPass(f1, fs), LowPass(f2, fs));
        case 2:
            return Product(InvertedHighPass(f1, fs), InvertedHighPass(f2, fs));
        case 3:
            return Product(LowPass(f1, fs), InvertedHighPass(f2, fs));
        case 4:
            return Product(LowShelf(f1, g1, fs), LowShelf(f2, g2, fs));
        case 5:
            return Product(HighShelf(f1, g1, fs), HighShelf(f2, g2, fs));
        case 6:
            return Product(LowShelf(f1, g1, fs), HighShelf(f2, g2, fs));
        default:
            return {};
    }
}

// Converts decibels to amplitude; Db(-6) is about 0.501.
double Db(double db) {
    return std::pow(10.0, db / 20.0);
}

struct ModeCase {
    std::uint32_t mode;
    float f1, g1, f2, g2;
    double dc, nyquist;  // stated gains (NaN: none)
};

// The stated gains follow from the stage products. Mode 1 is 1 at DC and 0 at Nyquist, and mode 3
// is 0 at both. Mode 4's DC gain is 6 - 4 = 2 dB. High shelves add nothing at DC, so mode 6's DC
// gain is the low shelf's -6 dB.
const ModeCase kModeCases[] = {
    {0, 0.0f, 0.0f, 0.0f, 0.0f, 1.0, 1.0},
    {1, 800.0f, 0.0f, 3000.0f, 0.0f, 1.0, 0.0},
    {2, 200.0f, 0.0f, 1000.0f, 0.0f, 0.0, 1.0},
    {3, 4000.0f, 0.0f, 300.0f, 0.0f, 0.0, 0.0},
    {4, 200.0f, 6.0f, 900.0f, -4.0f, Db(2.0), kNaN},
    {5, 2000.0f, 3.0f, 6000.0f, -8.0f, 1.0, kNaN},
    {5, 12000.0f, 9.0f, 6000.0f, -8.0f, 1.0, kNaN},  // corner 1 limited to 0.499 fs
    {6, 250.0f, -6.0f, 4000.0f, 5.0f, Db(-6.0), kNaN},
};

bool Near(double actual, double expected) {
    // The absolute term lets expected zeros pass: a Nyquist gain of 0 accepts any value up to
    // 2e-5.
    return std::fabs(actual - expected) <= 2e-4 * std::fabs(expected) + 2e-5;
}

TEST(MultiModeFilterSection, EveryModeMatchesTheDoublePrecisionProductAtBothRates) {
    for (double rate : kz_test::kRates) {
        const KzEngineContext ctx = kz_test::MakeHost(rate);
        for (const ModeCase& c : kModeCases) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " mode " << c.mode);
            KzMultiModeFilterSection s;
            Configure(s, ctx, c.mode, c.f1, c.g1, c.f2, c.g2);
            const SecondOrder got = kz_test::FromWords(s.Words());
            const SecondOrder ref = Reference(c.mode, c.f1, c.g1, c.f2, c.g2, rate);
            // DC and Nyquist carry the stated gains. 1 kHz and 5 kHz are checked only against the
            // reference.
            const double points[] = {0.0, rate / 2.0, 1000.0, 5000.0};
            const double stated[] = {c.dc, c.nyquist, kNaN, kNaN};
            for (int i = 0; i < 4; ++i) {
                const double g = Magnitude(got, points[i], rate);
                EXPECT_PRED2(Near, g, Magnitude(ref, points[i], rate)) << "at " << points[i];
                if (!std::isnan(stated[i])) {
                    EXPECT_PRED2(Near, g, stated[i]) << "at " << points[i];
                }
            }
        }
    }
}

TEST(MultiModeFilterSection, MeasuredSineGainMatchesTheDesign) {
    const double rate = 44100.0;
    const KzEngineContext ctx = kz_test::MakeHost(rate);
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        KzMultiModeFilterSection s;
        Configure(s, ctx, c.mode, c.f1, c.g1, c.f2, c.g2);
        const double expected =
            Magnitude(Reference(c.mode, c.f1, c.g1, c.f2, c.g2, rate), 1500.0, rate);
        // The measured gain at 1500 Hz gets a looser tolerance than Near: 0.2% plus 1e-5.
        EXPECT_NEAR(kz_test::MeasureSineGain(s, 1500.0, rate), expected, 2e-3 * expected + 1e-5);
    }
}

TEST(MultiModeFilterSection, ModeThreeIsATextbookBandPassWithItsSignTurnedOver) {
    const double rate = 48000.0;
    const KzEngineContext ctx = kz_test::MakeHost(rate);
    KzMultiModeFilterSection s;
    Configure(s, ctx, 3, 2000.0f, 0.0f, 500.0f, 0.0f);
    const double k1 = std::tan(kz_test::kPi * 2000.0 / rate);
    const double k2 = std::tan(kz_test::kPi * 500.0 / rate);
    // Multiplying the low-pass at k1 by the inverted high-pass at k2 gives b0 = -b, b1 = 0 and b2
    // = b.
    const double b = k1 / ((1 + k1) * (1 + k2));
    const KzSecondOrderWords& w = s.Words();
    EXPECT_NEAR(w.b0, -b, 1e-6);
    EXPECT_NEAR(w.b1, 0.0, 1e-7);
    EXPECT_NEAR(w.b2, b, 1e-6);
    // At the centre (where the textbook band-pass is real and positive) the output is negative.
    const SecondOrder c = kz_test::FromWords(w);
    // The centre is where tan(pi fc / fs) = sqrt(k1 k2). With 2000 Hz and 500 Hz at 48000 Hz this
    // puts fc at about 1002 Hz.
    const double fc = rate / kz_test::kPi * std::atan(std::sqrt(k1 * k2));
    // z1 is z^-1 on the unit circle at fc. The denominator on the next line matches the feedback
    // signs that Product produces.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kz_test::kPi * fc / rate);
    const std::complex<double> h =
        (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 - c.f1 * z1 - c.f2 * z1 * z1);
    EXPECT_LT(h.real(), 0.0);
    EXPECT_NEAR(h.imag(), 0.0, 1e-3);
}

TEST(MultiModeFilterSection, ModeZeroPassesWhateverTheTargets) {
    // The targets start at 0 Hz and 0 dB; in mode 0 the section passes the signal.
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzMultiModeFilterSection s;
    s.SetHost(&ctx);
    s.Design();
    EXPECT_EQ(s.Frequency1(), 0.0f);
    EXPECT_EQ(s.ProcessSample(0.0f), 2 * KZ_ANTI_DENORMAL);  // state reset to 1e-15, plus 1e-15
    EXPECT_EQ(s.ProcessSample(0.5f), 0.5f);
    EXPECT_EQ(s.ProcessSample(-0.125f), -0.125f);
}

TEST(MultiModeFilterSection, ModeAboveSixOutputsOnlyTheOffsets) {
    const KzEngineContext ctx = kz_test::MakeHost(48000.0);
    KzMultiModeFilterSection s;
    // Mode 7 sets every coefficient to zero, so even an input of 100 leaves only the small offsets
    // in the output.
    Configure(s, ctx, 7, 1000.0f, 0.0f, 1000.0f, 0.0f);
    const KzSecondOrderWords& w = s.Words();
    EXPECT_EQ(w.b0, 0.0f);
    EXPECT_EQ(w.b1, 0.0f);
    EXPECT_EQ(w.b2, 0.0f);
    EXPECT_EQ(w.f1, 0.0f);
    EXPECT_EQ(w.f2, 0.0f);
    for (float x : {1.0f, -1.0f, 0.5f, 100.0f}) {
        EXPECT_LE(std::fabs(s.ProcessSample(x)), 3 * KZ_ANTI_DENORMAL);
    }
}

TEST(MultiModeFilterSection, ModeIsAnIntegerAndFloatsMustBeFinite) {
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzMultiModeFilterSection s;
    Configure(s, ctx, 1, 1000.0f, 0.0f, 1000.0f, 0.0f);
    const std::uint32_t floatOne = Bits(1.0f);
    // The alias stores the word unchanged: Mode() returns the bit pattern of 1.0f, not 1.
    EXPECT_EQ(s.SetParam(KzMultiModeFilterSection::kParamModeAlias, &floatOne), KZ_ENGINE_OK);
    EXPECT_EQ(s.Mode(), floatOne);
    const std::uint32_t bad[] = {0x7F800000u, 0x7FC00000u, 0x00000001u};
    for (std::uint32_t id = 2; id <= 6; ++id) {
        for (std::uint32_t word : bad) {
            EXPECT_EQ(s.SetParam(id, &word), KZ_ENGINE_ERR_BAD_VALUE) << id;
        }
    }
    EXPECT_EQ(s.SetParam(2, nullptr), KZ_ENGINE_ERR_BAD_VALUE);
    // Cut-offs the tangent designs cannot take (at or above fs/2, negative) are refused too.
    for (float f : {22050.0f, 30000.0f, -1.0f}) {
        const std::uint32_t word = Bits(f);
        EXPECT_EQ(s.SetParam(KzMultiModeFilterSection::kParamFrequency1, &word),
                  KZ_ENGINE_ERR_BAD_VALUE)
            << f;
        EXPECT_EQ(s.SetParam(KzMultiModeFilterSection::kParamFrequency2, &word),
                  KZ_ENGINE_ERR_BAD_VALUE)
            << f;
    }
    // Every refused write left the 1000 Hz targets in place, so a fresh Design still lands on
    // them.
    s.Reset();
    s.Design();
    EXPECT_NEAR(s.Frequency1(), 1000.0f, 1e-3f);
    EXPECT_NEAR(s.Frequency2(), 1000.0f, 1e-3f);
}

TEST(MultiModeFilterSection, ParametersGlideOncePerBlockAt128HzAfterUpdate) {
    const double rate = 44100.0;
    const KzEngineContext ctx = kz_test::MakeHost(rate);
    KzMultiModeFilterSection s;
    Configure(s, ctx, 4, 1000.0f, 0.0f, 1000.0f, 0.0f);
    const std::uint32_t f = Bits(3000.0f);
    const std::uint32_t g = Bits(-6.0f);
    s.SetParam(KzMultiModeFilterSection::kParamFrequency2, &f);
    s.SetParam(KzMultiModeFilterSection::kParamGain1, &g);
    s.Design();
    // Configure's Design already put both corners at 1000 Hz. This Design moves each target by one
    // step of a 128 Hz one-pole. At 44100 Hz, moved is about 0.01807, so frequency 2 reaches about
    // 1036.1 Hz and gain 1 reaches about -0.108 dB.
    const double moved = 1.0 - std::exp(-2.0 * kz_test::kPi * 128.0 / rate);
    EXPECT_NEAR(s.Frequency2(), 1000.0 + 2000.0 * moved, 1e-3);
    EXPECT_NEAR(s.Gain1(), -6.0 * moved, 1e-5);
    EXPECT_NEAR(s.Frequency1(), 1000.0f, 1e-3f);
}

TEST(MultiModeFilterSection, SanitizeRepairsTheStateWords) {
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzMultiModeFilterSection s;
    Configure(s, ctx, 1, 1000.0f, 0.0f, 2000.0f, 0.0f);
    // Sanitize returns the count of state words it repaired, which is zero while the state is
    // finite.
    EXPECT_EQ(s.Sanitize(), 0u);
    s.ProcessSample(std::numeric_limits<float>::infinity());
    EXPECT_FALSE(std::isfinite(s.Words().s1));
    // Both state words went non-finite, and each one is reset to the anti-denormal value, not
    // zero.
    EXPECT_EQ(s.Sanitize(), 2u);
    EXPECT_EQ(s.Words().s1, KZ_ANTI_DENORMAL);
    EXPECT_EQ(s.Words().s2, KZ_ANTI_DENORMAL);
    EXPECT_TRUE(std::isfinite(s.ProcessSample(1.0f)));
}

TEST(MultiModeFilterSection, SilenceSettlesOnTheAntiDenormalFloorNeverADenormal) {
    const KzEngineContext ctx = kz_test::MakeHost(48000.0);
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        KzMultiModeFilterSection s;
        Configure(s, ctx, c.mode, c.f1, c.g1, c.f2, c.g2);
        s.ProcessSample(1.0f);
        // One impulse followed by 100000 zeros covers about 2.08 s at 48000 Hz. This is long
        // enough for every mode's decay to reach the floor.
        for (int i = 0; i < 100000; ++i) {
            const float y = s.ProcessSample(0.0f);
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << i;
            ASSERT_NE(std::fpclassify(s.Words().s1), FP_SUBNORMAL) << i;
            ASSERT_NE(std::fpclassify(s.Words().s2), FP_SUBNORMAL) << i;
        }
    }
}

}  // namespace
