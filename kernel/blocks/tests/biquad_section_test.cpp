/*
 * Checks KzBiquadSection against an independent double-precision table of bilinear designs,
 * comparing magnitudes at DC, Nyquist and each case's frequency, and against closed-form gains
 * where a case states them. Further tests pin the exact low-pass coefficients, the defaults of a
 * fresh section, how SetParam reads, refuses or bounds its words, the once-per-Design glide, a
 * silent decay that never reaches a denormal, and Sanitize and Clear. Each test hosts the section
 * through kz_test::MakeHost, and Configure designs once so that Words holds the coefficients.
 */
#include "kernel/blocks/filters/biquad_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/blocks/tests/support/filter_response.h"
#include "kernel/engine/engine_message.h"

namespace {

using kz_test::kPi;
using kz_test::Magnitude;
using kz_test::SecondOrder;

// Marks a TypeCase gain with no closed form, which the type test then checks only against
// Reference.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// SetParam takes each value as a raw 32-bit word, so float parameters are passed as their bits.
std::uint32_t Bits(float v) {
    return KzBitsFromFloat(v);
}

// A section given a host at `rate`, updated (64 Hz smoothing), with the parameters set and the
// type selected last (which lets the parameters jump to their targets), designed once.
void Configure(KzBiquadSection& s, const KzEngineContext& ctx, std::uint32_t type, float f,
               float gainDb, float q) {
    // The host comes first so that Update and the later range checks on the frequency see the
    // rate.
    s.SetHost(&ctx);
    s.Update();
    const std::uint32_t fBits = Bits(f);
    const std::uint32_t gBits = Bits(gainDb);
    const std::uint32_t qBits = Bits(q);
    ASSERT_EQ(s.SetParam(KzBiquadSection::kParamFrequency, &fBits), KZ_ENGINE_OK);
    ASSERT_EQ(s.SetParam(KzBiquadSection::kParamGain, &gBits), KZ_ENGINE_OK);
    ASSERT_EQ(s.SetParam(KzBiquadSection::kParamQ, &qBits), KZ_ENGINE_OK);
    ASSERT_EQ(s.SetParam(KzBiquadSection::kParamType, &type), KZ_ENGINE_OK);
    s.Design();
}

// The design table computed independently in double precision: the standard bilinear designs
// with K = tan(pi f / fs), V = 10^(G/20).
SecondOrder Reference(std::uint32_t type, double f, double g, double q, double fs) {
    // At 1000 Hz and 48000 Hz, k ≈ 0.06554 and, with Q 0.7, d ≈ 1.0979.
    const double k = std::tan(kPi * f / fs);
    const double v = std::pow(10.0, g / 20.0);
    const double d = 1.0 + k / q + k * k;
    // The feedback words hold the usual denominator terms a1 and a2 negated; every second-order
    // row shares them except types 7 and 9, which form their own.
    const double pf1 = 2.0 * (1.0 - k * k) / d;
    const double pf2 = -(1.0 - k / q + k * k) / d;
    auto cot = [fs](double freq) { return 1.0 / std::tan(kPi * freq / fs); };
    // Caps the ratio at 0.499 so the cotangent stays finite and positive; type 6 at 15000 Hz and
    // +6 dB asks for about 0.624 at 48000 Hz.
    auto cotLimited = [](double ratio) { return 1.0 / std::tan(kPi * std::min(ratio, 0.499)); };
    // Only the numerator's k/q term is scaled, so the gain at the centre frequency is centreGain
    // while DC and Nyquist stay at 1: type 10 passes V, type 12 the linear 1 + g.
    auto peak = [&](double centreGain) {
        return SecondOrder{(1.0 + centreGain * k / q + k * k) / d, 2.0 * (k * k - 1.0) / d,
                           (1.0 - centreGain * k / q + k * k) / d, pf1, pf2};
    };
    switch (type) {
        case 1:
            return {k / (1 + k), k / (1 + k), 0, (1 - k) / (1 + k), 0};
        case 2:
            return {1 / (1 + k), -1 / (1 + k), 0, (1 - k) / (1 + k), 0};
        case 3:
            return {k * k / d, 2 * k * k / d, k * k / d, pf1, pf2};
        case 4:
            return {1 / d, -2 / d, 1 / d, pf1, pf2};
        case 5: {
            // At DC the row gives v·2/(p+1) over 2/(p+1), exactly V; at Nyquist V·qq/p, which the
            // choice of corners brings close to 1 for a boost or a cut.
            const double p = v <= 1 ? cot(f) : cot(f / v);
            const double qq = v <= 1 ? cot(f * v) : cot(f);
            return {v * (qq + 1) / (p + 1), v * (1 - qq) / (p + 1), 0, (p - 1) / (p + 1), 0};
        }
        case 6: {
            // The mirror of type 5: DC gain exactly 1, Nyquist gain qq/p, close to V.
            const double p = v >= 1 ? cotLimited(f * v / fs) : cot(f);
            const double qq = v >= 1 ? cot(f) : cotLimited(f / (v * fs));
            return {(qq + 1) / (p + 1), (1 - qq) / (p + 1), 0, (p - 1) / (p + 1), 0};
        }
        case 7:
        case 9: {
            // Type 9 also divides the numerator by V, so its gains are type 7's divided by V: the
            // table's Db(−6) at both ends and 1 at the centre, against type 7's 1 and Db(6).
            const double s = std::sqrt(v / q);
            const double e = 1 + k / (s * q) + k * k;
            const double ff = type == 9 ? e * v : e;
            return {(1 + s * k + k * k) / ff, 2 * (k * k - 1) / ff, (1 - s * k + k * k) / ff,
                    2 * (1 - k * k) / e, -(1 - k / (s * q) + k * k) / e};
        }
        case 8:
            // Band-pass with unit gain at the centre; type 11 scales it by the linear g, so 0.5
            // there for the table's g of 0.5.
            return {(k / q) / d, 0, -(k / q) / d, pf1, pf2};
        case 10:
            return peak(v);
        case 11:
            return {g * (k / q) / d, 0, -g * (k / q) / d, pf1, pf2};
        case 12:
            return peak(1.0 + g);
        default:
            return {};
    }
}

struct TypeCase {
    std::uint32_t type;
    float f;
    float gain;  // dB, except types 11 and 12 (linear)
    float q;
    // Gains the design must have (NaN: no closed form stated).
    double dc;
    double nyquist;
    double centre;
};

// Decibels to linear: Db(6) ≈ 1.995, Db(−9) ≈ 0.355.
double Db(double db) {
    return std::pow(10.0, db / 20.0);
}

// Each row gives type, frequency, gain and Q, then the magnitude stated at DC, at Nyquist and at
// the frequency itself.
const TypeCase kTypeCases[] = {
    {0, 1000.0f, 0.0f, 0.7f, 1.0, 1.0, 1.0},
    {1, 1000.0f, 0.0f, 0.7f, 1.0, 0.0, std::sqrt(0.5)},
    {2, 1000.0f, 0.0f, 0.7f, 0.0, 1.0, std::sqrt(0.5)},
    {3, 1000.0f, 0.0f, 0.7f, 1.0, 0.0, 0.7},
    {3, 5000.0f, 0.0f, 4.0f, 1.0, 0.0, 4.0},
    {4, 800.0f, 0.0f, 0.7f, 0.0, 1.0, 0.7},
    {5, 300.0f, 6.0f, 0.7f, Db(6.0), kNaN, kNaN},
    {5, 300.0f, -9.0f, 0.7f, Db(-9.0), kNaN, kNaN},
    {6, 3000.0f, 6.0f, 0.7f, 1.0, kNaN, kNaN},
    {6, 3000.0f, -9.0f, 0.7f, 1.0, kNaN, kNaN},
    {6, 15000.0f, 6.0f, 0.7f, 1.0, kNaN, kNaN},   // f*V/fs above 0.499: the corner is limited
    {6, 15000.0f, -6.0f, 0.7f, 1.0, kNaN, kNaN},  // f/(V*fs) above 0.499: likewise
    {7, 2000.0f, 6.0f, 2.0f, 1.0, 1.0, Db(6.0)},
    {7, 700.0f, -12.0f, 0.5f, 1.0, 1.0, Db(-12.0)},
    {8, 1500.0f, 0.0f, 3.0f, 0.0, 0.0, 1.0},
    {9, 2000.0f, 6.0f, 2.0f, Db(-6.0), Db(-6.0), 1.0},
    {10, 1200.0f, 9.0f, 1.5f, 1.0, 1.0, Db(9.0)},
    {10, 1200.0f, -9.0f, 1.5f, 1.0, 1.0, Db(-9.0)},
    {11, 1500.0f, 0.5f, 3.0f, 0.0, 0.0, 0.5},
    {12, 2500.0f, 1.5f, 1.0f, 1.0, 1.0, 2.5},
    {12, 2500.0f, -0.5f, 1.0f, 1.0, 1.0, 0.5},
};

// Relative tolerance for a float design against the double one.
bool Near(double actual, double expected) {
    // The absolute 2e-5 lets an expected zero, such as a low-pass at Nyquist, pass when the float
    // design leaves up to 2e-5 there.
    return std::fabs(actual - expected) <= 2e-4 * std::fabs(expected) + 2e-5;
}

TEST(BiquadSection, EveryTypeMatchesTheDoublePrecisionDesignAtBothRates) {
    for (double rate : kz_test::kRates) {
        const KzEngineContext ctx = kz_test::MakeHost(rate);
        for (const TypeCase& c : kTypeCases) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " type " << c.type << " f " << c.f
                                            << " gain " << c.gain << " Q " << c.q);
            KzBiquadSection s;
            Configure(s, ctx, c.type, c.f, c.gain, c.q);
            const SecondOrder got = kz_test::FromWords(s.Words());
            const SecondOrder ref = Reference(c.type, c.f, c.gain, c.q, rate);
            // DC, Nyquist and the case's own frequency, in the same order as the stated gains
            // below.
            const double points[] = {0.0, rate / 2.0, c.f};
            const double stated[] = {c.dc, c.nyquist, c.centre};
            for (int i = 0; i < 3; ++i) {
                const double g = Magnitude(got, points[i], rate);
                EXPECT_PRED2(Near, g, Magnitude(ref, points[i], rate)) << "at " << points[i];
                if (!std::isnan(stated[i])) {
                    EXPECT_PRED2(Near, g, stated[i]) << "at " << points[i];
                }
            }
        }
    }
}

TEST(BiquadSection, ShelvesMeetTheirGainsAtTheBandEdges) {
    // Type 5 at +6 dB: exactly V at DC, close to 1 at Nyquist; type 6 the other way round.
    const KzEngineContext ctx = kz_test::MakeHost(48000.0);
    KzBiquadSection low;
    Configure(low, ctx, KZ_BIQUAD_LOW_SHELF1, 300.0f, 6.0f, 0.7f);
    EXPECT_NEAR(Magnitude(kz_test::FromWords(low.Words()), 0.0, 48000.0), Db(6.0), 1e-5);
    // The Nyquist gain is V·cot(f)/cot(f/V), only near 1, hence the looser bound.
    EXPECT_NEAR(Magnitude(kz_test::FromWords(low.Words()), 24000.0, 48000.0), 1.0, 0.01);
    KzBiquadSection high;
    Configure(high, ctx, KZ_BIQUAD_HIGH_SHELF1, 1000.0f, 6.0f, 0.7f);
    EXPECT_NEAR(Magnitude(kz_test::FromWords(high.Words()), 0.0, 48000.0), 1.0, 1e-5);
    // At 1000 Hz and +6 dB the Nyquist gain is cot(f)/cot(f·V) ≈ 2.004 against Db(6) ≈ 1.995,
    // inside 0.02.
    EXPECT_NEAR(Magnitude(kz_test::FromWords(high.Words()), 24000.0, 48000.0), Db(6.0), 0.02);
}

// Each case probes one frequency, some away from the corner (440 Hz for the high-pass, 12000 Hz
// for the shelf); the gain MeasureSineGain takes from the section must lie within 0.2 % of the
// reference.
TEST(BiquadSection, MeasuredSineGainMatchesTheDesign) {
    const struct {
        std::uint32_t type;
        float f, gain, q;
        double probe;
    } cases[] = {
        {3, 1000.0f, 0.0f, 0.7f, 1000.0},  {4, 1000.0f, 0.0f, 0.7f, 440.0},
        {7, 2000.0f, 6.0f, 2.0f, 2000.0},  {10, 1200.0f, -9.0f, 1.5f, 1200.0},
        {6, 3000.0f, 6.0f, 0.7f, 12000.0}, {12, 2500.0f, 1.5f, 1.0f, 2500.0},
    };
    for (double rate : kz_test::kRates) {
        const KzEngineContext ctx = kz_test::MakeHost(rate);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " type " << c.type);
            KzBiquadSection s;
            Configure(s, ctx, c.type, c.f, c.gain, c.q);
            const double expected =
                Magnitude(Reference(c.type, c.f, c.gain, c.q, rate), c.probe, rate);
            EXPECT_NEAR(kz_test::MeasureSineGain(s, c.probe, rate), expected, 2e-3 * expected);
        }
    }
}

// Worked: b0 = k²/d ≈ 0.003913 and f1 ≈ 1.8138; the feedback words, up to about 1.8 in size, get
// the looser 1e-6.
TEST(BiquadSection, SecondOrderLowPassCoefficientsAt48k) {
    // f 1000 Hz, Q 0.7: K = tanf(pi*1000/48000) and the type-3 row of the table.
    const KzEngineContext ctx = kz_test::MakeHost(48000.0);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_LOWPASS2, 1000.0f, 0.0f, 0.7f);
    const double k = std::tan(kPi * 1000.0 / 48000.0);
    const double d = 1.0 + k / 0.7 + k * k;
    const KzSecondOrderWords& w = s.Words();
    EXPECT_NEAR(w.b0, k * k / d, 1e-7);
    EXPECT_NEAR(w.b1, 2 * k * k / d, 1e-7);
    EXPECT_NEAR(w.b2, k * k / d, 1e-7);
    EXPECT_NEAR(w.f1, 2 * (1 - k * k) / d, 1e-6);
    EXPECT_NEAR(w.f2, -(1 - k / 0.7 + k * k) / d, 1e-6);
    // The DC gain (b0 + b1 + b2)/(1 − f1 − f2) is 1: the numerator is 4k²/d, and 1 − f1 − f2
    // reduces to 4k²/d as well.
    EXPECT_NEAR(Magnitude(kz_test::FromWords(w), 0.0, 48000.0), 1.0, 1e-5);
}

TEST(BiquadSection, NewSectionPassesThroughWithTheAntiDenormalOffsets) {
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzBiquadSection s;
    s.SetHost(&ctx);
    s.Design();
    EXPECT_EQ(s.Type(), KZ_BIQUAD_PASS);
    // Without Update or parameters the type is PASS; zero input gives 1e-15 once, then 2e-15 from
    // then on.
    EXPECT_EQ(s.ProcessSample(0.0f), KZ_ANTI_DENORMAL);
    EXPECT_EQ(s.ProcessSample(0.0f), KZ_ANTI_DENORMAL + KZ_ANTI_DENORMAL);
    EXPECT_EQ(s.ProcessSample(0.0f), KZ_ANTI_DENORMAL + KZ_ANTI_DENORMAL);
    // 2e-15 is far below half a unit in the last place of 0.25 (about 1.5e-8), so the sum rounds
    // to exactly 0.25.
    EXPECT_EQ(s.ProcessSample(0.25f), 0.25f);
    // The defaults that SetHost sets: 1000 Hz, Q 0.7, gain -1e-15 dB.
    EXPECT_EQ(s.Frequency(), 1000.0f);
    EXPECT_NEAR(s.Q(), 0.7f, 1e-7f);
    EXPECT_NEAR(s.Gain(), 0.0f, 1e-14f);
}

TEST(BiquadSection, TypeIsTheIntegerWordNotAFloat) {
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_LOWPASS2, 1000.0f, 0.0f, 0.7f);
    const KzSecondOrderWords before = s.Words();
    // The bits of 3.0f (and a NaN pattern) are integers above 12: accepted, coefficients kept.
    for (std::uint32_t word : {Bits(3.0f), 0x7FC00000u}) {
        EXPECT_EQ(s.SetParam(KzBiquadSection::kParamTypeAlias, &word), KZ_ENGINE_OK);
        // Type() reports the word as stored, and Design leaves the previous low-pass words in
        // place.
        EXPECT_EQ(s.Type(), word);
        s.Design();
        EXPECT_EQ(s.Words().b0, before.b0);
        EXPECT_EQ(s.Words().f2, before.f2);
    }
    const std::uint32_t two = KZ_BIQUAD_HIGHPASS1;
    EXPECT_EQ(s.SetParam(KzBiquadSection::kParamTypeAlias, &two), KZ_ENGINE_OK);
    s.Design();
    // Type 2 is the first-order high-pass row, 1/(1+k) and −1/(1+k) with no b2.
    EXPECT_EQ(s.Words().b2, 0.0f);
    EXPECT_EQ(s.Words().b1, -s.Words().b0);
}

TEST(BiquadSection, RefusesNonFiniteFloatsAndKeepsItsTargets) {
    const KzEngineContext ctx = kz_test::MakeHost(48000.0);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_PEAK_BOOST, 1000.0f, 6.0f, 1.0f);
    // Positive and negative infinity, a quiet NaN and two denormals; each is refused on every id
    // tried, including 9, which takes −0.0 as an unknown id.
    const std::uint32_t bad[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x00000001u, 0x807FFFFFu};
    for (std::uint32_t id : {2u, 3u, 4u, 9u}) {
        for (std::uint32_t word : bad) {
            EXPECT_EQ(s.SetParam(id, &word), KZ_ENGINE_ERR_BAD_VALUE) << id << " " << word;
        }
    }
    EXPECT_EQ(s.SetParam(3, nullptr), KZ_ENGINE_ERR_BAD_VALUE);
    const std::uint32_t zero = 0x80000000u;  // -0.0 passes; an unknown id is ignored
    EXPECT_EQ(s.SetParam(9, &zero), KZ_ENGINE_OK);
    // The values come back as configured, so no refused word reached a target.
    s.Reset();
    s.Design();
    EXPECT_NEAR(s.Frequency(), 1000.0f, 1e-3f);
    EXPECT_NEAR(s.Gain(), 6.0f, 1e-5f);
    EXPECT_NEAR(s.Q(), 1.0f, 1e-6f);
}

// Cut-offs outside 0 <= f < fs/2 and a negative Q would put the poles outside the unit circle: the
// section refuses them itself, whichever block forwards the value. Without a host only the sign
// can be checked.
TEST(BiquadSection, RefusesCutoffsAndQsTheDesignsCannotTake) {
    const KzEngineContext ctx = kz_test::MakeHost(48000.0);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_PEAK_BOOST, 1000.0f, 6.0f, 1.0f);
    struct Case {
        std::uint32_t id;
        float value;
        std::uint32_t expected;
    };
    // At 48000 Hz the frequency must stay below 24000: 24000 itself is refused and 23990 taken; Q
    // 0 is taken, a negative Q refused.
    const Case cases[] = {
        {KzBiquadSection::kParamFrequency, 24000.0f, KZ_ENGINE_ERR_BAD_VALUE},
        {KzBiquadSection::kParamFrequency, 30000.0f, KZ_ENGINE_ERR_BAD_VALUE},
        {KzBiquadSection::kParamFrequency, -1.0f, KZ_ENGINE_ERR_BAD_VALUE},
        {KzBiquadSection::kParamQ, -0.5f, KZ_ENGINE_ERR_BAD_VALUE},
        {KzBiquadSection::kParamFrequency, 23990.0f, KZ_ENGINE_OK},
        {KzBiquadSection::kParamQ, 0.0f, KZ_ENGINE_OK},
        {KzBiquadSection::kParamGain, -30.0f, KZ_ENGINE_OK},
    };
    for (const Case& c : cases) {
        const std::uint32_t word = Bits(c.value);
        EXPECT_EQ(s.SetParam(c.id, &word), c.expected) << c.id << " " << c.value;
    }
    // With no host there is no rate to bound the frequency, so 1e6 is taken and only a negative
    // one refused.
    KzBiquadSection unhosted;
    const std::uint32_t high = Bits(1e6f);
    const std::uint32_t negative = Bits(-1.0f);
    EXPECT_EQ(unhosted.SetParam(KzBiquadSection::kParamFrequency, &high), KZ_ENGINE_OK);
    EXPECT_EQ(unhosted.SetParam(KzBiquadSection::kParamFrequency, &negative),
              KZ_ENGINE_ERR_BAD_VALUE);
}

TEST(BiquadSection, ParametersGlideOncePerBlockAt64HzAfterUpdate) {
    const double rate = 48000.0;
    const KzEngineContext ctx = kz_test::MakeHost(rate);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_LOWPASS2, 1000.0f, 0.0f, 0.7f);
    const std::uint32_t to = Bits(2000.0f);
    s.SetParam(KzBiquadSection::kParamFrequency, &to);
    s.Design();
    // One Design moves 1 − exp(−2π·64/48000) ≈ 0.00834 of the way, so 1000 becomes about 1008.34
    // Hz.
    const double moved = 1.0 - std::exp(-2.0 * kPi * 64.0 / rate);
    EXPECT_NEAR(s.Frequency(), 1000.0 + 1000.0 * moved, 1e-3);
    // After 2001 Designs the remaining share is about exp(−16.8), far inside 1e-2 of 2000 Hz.
    for (int i = 0; i < 2000; ++i) {
        s.Design();
    }
    EXPECT_NEAR(s.Frequency(), 2000.0f, 1e-2f);
    // Setting the type lets the values jump.
    const std::uint32_t back = Bits(500.0f);
    s.SetParam(KzBiquadSection::kParamFrequency, &back);
    const std::uint32_t type = KZ_BIQUAD_LOWPASS2;
    s.SetParam(KzBiquadSection::kParamType, &type);
    s.Design();
    EXPECT_NEAR(s.Frequency(), 500.0f, 1e-3f);
}

TEST(BiquadSection, SilenceSettlesOnTheAntiDenormalFloorNeverADenormal) {
    for (double rate : kz_test::kRates) {
        const KzEngineContext ctx = kz_test::MakeHost(rate);
        for (std::uint32_t type = 0; type < KZ_BIQUAD_TYPE_COUNT; ++type) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " type " << type);
            KzBiquadSection s;
            Configure(s, ctx, type, 2000.0f, 6.0f, 0.7f);
            // An impulse, then 200000 silent samples for every type at every rate: the output and
            // both states must never be subnormal, and the output must end below 1e-12 in size.
            s.ProcessSample(1.0f);
            float y = 0.0f;
            for (int i = 0; i < 200000; ++i) {
                y = s.ProcessSample(0.0f);
                const KzSecondOrderWords& w = s.Words();
                ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << i;
                ASSERT_NE(std::fpclassify(w.s1), FP_SUBNORMAL) << i;
                ASSERT_NE(std::fpclassify(w.s2), FP_SUBNORMAL) << i;
            }
            EXPECT_LT(std::fabs(y), 1e-12f);
        }
    }
}

TEST(BiquadSection, SanitizeRepairsStateAndCountsIt) {
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_LOWPASS2, 1000.0f, 0.0f, 0.7f);
    // A freshly designed section needs no repair, so the count is 0.
    EXPECT_EQ(s.Sanitize(), 0u);
    // A NaN input spreads into the state words.
    s.ProcessSample(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(std::isnan(s.Words().s1));
    EXPECT_EQ(s.Sanitize(), 2u);  // s1 and s2
    EXPECT_EQ(s.Words().s1, 0.0f);
    EXPECT_EQ(s.Words().s2, 0.0f);
    // With the state zeroed, the next sample is finite again.
    EXPECT_TRUE(std::isfinite(s.ProcessSample(1.0f)));
}

TEST(BiquadSection, ClearReturnsToPassThrough) {
    const KzEngineContext ctx = kz_test::MakeHost(44100.0);
    KzBiquadSection s;
    Configure(s, ctx, KZ_BIQUAD_LOWPASS2, 1000.0f, 0.0f, 0.7f);
    s.ProcessSample(1.0f);
    // Clear returns the words to pass-through, b0 1 and all else zero, state included, even after
    // the impulse.
    s.Clear();
    EXPECT_EQ(s.Type(), KZ_BIQUAD_PASS);
    const KzSecondOrderWords& w = s.Words();
    EXPECT_EQ(w.b0, 1.0f);
    EXPECT_EQ(w.b1 + w.b2 + w.f1 + w.f2 + w.s1 + w.s2, 0.0f);
}

}  // namespace
