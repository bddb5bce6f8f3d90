// The oversampling path of the shaper: the interpolator tables as stated (first half of the
// phases, the rest reversed), and the whole path (polyphase interpolation with its base-rate
// history, oversampled delay, half-band and third-band decimators) against a double-precision
// run of the same formulas at 44100 and 48000 Hz, over calls of any size.
#include "kernel/blocks/shaper/oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/blocks/tests/support/half_band_response.h"
#include "kernel/blocks/tests/support/signal_measure.h"

namespace {

using kz_test::MixedCallSizes;
using kz_test::Noise;

// The value the double-precision reference gives every base frame before the first, every
// decimator state and every slot of the oversampled delay, so its start lines up with the
// oversampler's filled history.
constexpr double kEps = 1e-15;

// Only the first factor / 2 phases are written out; the test expects phase factor - 1 - k to be
// phase k with its taps reversed. rateIndex 0 is the 44100 Hz table and 1 the 48000 Hz one, as the
// setup test picks them.
struct StatedTable {
    std::uint32_t factor;
    std::uint32_t rateIndex;
    std::vector<std::vector<float>> firstRows;  // phases 0 .. factor / 2 - 1, as stated
};

// Factors 2 and 4 have five taps per phase and factor 6 has six, so each table's tap count is
// checked against the length of its first listed row.
std::vector<StatedTable> Stated() {
    return {
        {2, 0, {{-0.00722706644f, -0.05532787f, 0.809204757f, 0.31209451f, -0.0698538646f}}},
        {2, 1, {{0.0f, -0.0770985261f, 0.83693701f, 0.292417884f, -0.0646486729f}}},
        {4,
         0,
         {{0.0f, -0.0919522569f, 0.720875919f, 0.441168755f, -0.0839242935f},
          {-0.0117680356f, -0.0182302855f, 0.89860177f, 0.167271823f, -0.0445621796f}}},
        {4,
         1,
         {{-0.00808782969f, -0.0648021847f, 0.68749404f, 0.460762173f, -0.0879737213f},
          {-0.0320633613f, 0.0357473455f, 0.825950861f, 0.221412197f, -0.0656720996f}}},
        {6,
         0,
         {{0.0059093195f, -0.025263723f, 0.0844804868f, 0.978580117f, -0.0545493662f,
           0.0140715307f},
          {0.0188516341f, -0.07569208f, 0.276726723f, 0.883868754f, -0.13057977f, 0.0357382298f},
          {0.0322251655f, -0.123193502f, 0.497828752f, 0.712883055f, -0.148305222f, 0.040108528f}}},
        {6,
         1,
         {{0.00474987412f, -0.0641150996f, 0.170932874f, 0.864588201f, 0.0400517285f,
           -0.0347734503f},
          {0.0106155407f, -0.0916341394f, 0.332913458f, 0.795840979f, -0.0493816547f,
           -0.0109570073f},
          {0.0104703475f, -0.106460288f, 0.507282436f, 0.669903934f, -0.0960918739f,
           0.00406085374f}}},
    };
}

TEST(OversamplingTables, PhasesAreTheStatedRowsAndTheirReversalsWithNearUnitDcGain) {
    for (const StatedTable& s : Stated()) {
        SCOPED_TRACE(testing::Message() << "factor " << s.factor << " rate index " << s.rateIndex);
        const KzOversamplingTable* t = KzFindOversamplingTable(s.factor, s.rateIndex);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->factor, s.factor);
        ASSERT_EQ(t->taps, s.firstRows[0].size());
        for (std::uint32_t k = 0; k < s.factor / 2; ++k) {
            for (std::uint32_t j = 0; j < t->taps; ++j) {
                // Reversal example: at factor 4, Tap(3, 4) must equal first row tap 0 and Tap(2,
                // 0) must equal second row tap 4.
                EXPECT_EQ(t->Tap(k, j), s.firstRows[k][j]);
                EXPECT_EQ(t->Tap(s.factor - 1 - k, t->taps - 1 - j), s.firstRows[k][j]);
            }
        }
        // Each phase's taps sum to its gain at DC, which must lie within 0.98 to 1.012 so a
        // constant input keeps about its level.
        for (std::uint32_t k = 0; k < s.factor; ++k) {
            double sum = 0.0;
            for (std::uint32_t j = 0; j < t->taps; ++j) {
                sum += t->Tap(k, j);
            }
            EXPECT_GE(sum, 0.98) << "phase " << k;
            EXPECT_LE(sum, 1.012) << "phase " << k;
        }
    }
    // Factor 1 has no table, factor 3 is not offered, and rate index 2 lies past the two table
    // rates.
    EXPECT_EQ(KzFindOversamplingTable(1, 0), nullptr);
    EXPECT_EQ(KzFindOversamplingTable(3, 0), nullptr);
    EXPECT_EQ(KzFindOversamplingTable(2, 2), nullptr);
}

// Columns: base-rate history, oversampled delay, intermediate history between two decimator
// stages, and latency in base frames. Only factor 1 is found at 96000 Hz, because every other
// factor needs a table and tables exist only at the two table rates.
TEST(OversamplingSetup, FactorsHaveTheirHistoriesAndLatencyAndTablesOnlyAtTableRates) {
    const struct {
        std::uint32_t factor;
        std::uint32_t hB, hO, hI, latency;
    } rows[] = {{1, 0, 0, 0, 1}, {2, 4, 1, 0, 2}, {4, 4, 1, 1, 3}, {6, 5, 2, 1, 3}};
    for (const auto& r : rows) {
        for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
            KzOversamplingSetup s;
            const bool found = KzFindOversamplingSetup(r.factor, rate, s);
            // Factor 1 needs no table, so any rate has it.
            ASSERT_EQ(found, r.factor == 1 || rate != 96000.0f) << r.factor << " " << rate;
            if (!found) {
                continue;
            }
            EXPECT_EQ(s.factor, r.factor);
            EXPECT_EQ(s.baseHistory, r.hB);
            EXPECT_EQ(s.overHistory, r.hO);
            EXPECT_EQ(s.midHistory, r.hI);
            EXPECT_EQ(s.latency, r.latency);
            EXPECT_EQ(s.table == nullptr, r.factor == 1);
            if (s.table != nullptr) {
                EXPECT_EQ(s.table->factor, r.factor);
                EXPECT_EQ(s.table, KzFindOversamplingTable(r.factor, rate == 44100.0f ? 0 : 1));
            }
        }
    }
    KzOversamplingSetup s;
    // The same rejected factors must fail both the factor check and the setup search.
    for (const std::uint32_t factor : {0u, 3u, 5u, 8u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(KzIsOversamplingFactor(factor));
        EXPECT_FALSE(KzFindOversamplingSetup(factor, 44100.0f, s)) << factor;
    }
}

// The third-band decimator in double precision.
std::vector<double> ThirdBand(const std::vector<double>& x) {
    // Each group of three oversampled samples feeds one allpass branch per sample. Branch a adds
    // the previous group's first sample, and the sum of the branches is scaled by 0.3333. A
    // trailing group of fewer than three samples is dropped, so 6000 samples give 2000 outputs.
    double a = kEps, b = kEps, c = kEps, x0Prev = kEps;
    std::vector<double> y;
    for (std::size_t k = 0; 3 * k + 2 < x.size(); ++k) {
        const double x0 = x[3 * k];
        const double x1 = x[3 * k + 1];
        const double x2 = x[3 * k + 2];
        a = 0.7396 * x0 + x0Prev - 0.7396 * a;
        x0Prev = x0;
        b = 0.3513 * x1 + x0 - 0.3513 * b;
        c = 0.1013 * x2 + x1 - 0.1013 * c;
        y.push_back((a + b + c) * 0.3333);
    }
    return y;
}

// The stream starts with hO samples of kEps, and its tail is then cut back to factor × frames. The
// decimators therefore read it hO samples late. Factor 6 goes 6 → 2 → 1 through the third band and
// then one half band; factor 4 goes through two half bands.
std::vector<double> ReferencePath(const std::vector<float>& base, const KzOversamplingSetup& s) {
    if (s.table == nullptr) {
        return std::vector<double>(base.begin(), base.end());
    }
    const KzOversamplingTable& t = *s.table;
    // The oversampled stream, read by the decimators hO samples late.
    std::vector<double> u(s.overHistory, kEps);
    for (std::size_t i = 0; i < base.size(); ++i) {
        for (std::uint32_t k = 0; k < t.factor; ++k) {
            double sum = 0.0;
            for (std::uint32_t j = 0; j < t.taps; ++j) {
                // Taps that reach before the first base frame read kEps rather than zero.
                sum += t.Tap(k, j) * (i >= j ? static_cast<double>(base[i - j]) : kEps);
            }
            u.push_back(sum);
        }
    }
    u.resize(t.factor * base.size());
    switch (t.factor) {
        case 2:
            return kz_test::HalfBandDecimation(u);
        case 4:
            return kz_test::HalfBandDecimation(kz_test::HalfBandDecimation(u));
        default:
            return kz_test::HalfBandDecimation(ThirdBand(u));
    }
}

// The noise is fed in chunks of varying size, copied into Base() before each Upsample/Downsample
// pair. Matching the reference, which runs the whole signal in one pass, within 3e-6 shows that
// the history carried between calls is equivalent to running without breaks. The size check also
// requires the chunk sizes to add up to 5000.
TEST(Oversampler, UpAndDownMatchTheFormulasInDoubleAtBothRates) {
    const std::vector<float> base = Noise(5000, 17, 0.9f);
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const std::uint32_t factor : {1u, 2u, 4u, 6u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, factor " << factor);
            KzOversamplingSetup s;
            ASSERT_TRUE(KzFindOversamplingSetup(factor, rate, s));
            KzOversampler o;
            o.SetSetup(s);
            std::vector<float> out(base.size());
            std::size_t at = 0;
            for (std::uint32_t n : MixedCallSizes(base.size())) {
                std::copy(base.begin() + at, base.begin() + at + n, o.Base());
                o.Upsample(n);
                o.Downsample(n, out.data() + at);
                at += n;
            }
            const std::vector<double> ref = ReferencePath(base, s);
            ASSERT_EQ(ref.size(), out.size());
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_NEAR(out[i], ref[i], 3e-6) << "frame " << i;
            }
        }
    }
}

TEST(Oversampler, UpsampledSamplesAreThePhasesOfTheTable) {
    // One call of 10 frames at factor 6, 48000 Hz: sample 6 i + k is row k applied to the base
    // frames i, i - 1, ... (1e-15 before the first).
    KzOversamplingSetup s;
    ASSERT_TRUE(KzFindOversamplingSetup(6, 48000.0f, s));
    KzOversampler o;
    o.SetSetup(s);
    const std::vector<float> base = Noise(10, 3);
    std::copy(base.begin(), base.end(), o.Base());
    const float* up = o.Upsample(10);
    // Sample index 6 i + k, e.g. i = 2, k = 3 is up[15]: row 3 applied to base frames 2, 1, 0,
    // then three kEps values.
    for (std::uint32_t i = 0; i < 10; ++i) {
        for (std::uint32_t k = 0; k < 6; ++k) {
            double expected = 0.0;
            for (std::uint32_t j = 0; j < 6; ++j) {
                expected += s.table->Tap(k, j) * (i >= j ? base[i - j] : kEps);
            }
            EXPECT_NEAR(up[6 * i + k], expected, 1e-6) << i << " " << k;
        }
    }
}

}  // namespace
