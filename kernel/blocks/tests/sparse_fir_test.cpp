// The sparse FIR kernel: taps at offset + j x stride against a direct convolution in double
// precision over a time line that continues across calls of any size, the tap geometry at its
// largest, the coefficient store, and which coefficient set a bank uses at each table rate.
#include "kernel/blocks/fir/sparse_fir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/blocks/tests/support/signal_measure.h"

namespace {

using kz_test::MixedCallSizes;
using kz_test::Noise;

// A fade that is already open: every step answers exactly 1.
KzParamSmoother OpenFade() {
    KzParamSmoother fade;
    fade.coefficient = 0.0f;
    fade.SetTarget(1.0f);
    return fade;
}

struct Geometry {
    std::uint32_t length;
    std::uint32_t offset;
    std::uint32_t stride;
};

// y[n] = (add[n] +) sum over j of c[j] x[n - offset - j stride], times gain; samples before the
// start are 1e-15, as the cleared history holds.
std::vector<double> Convolve(const std::vector<float>& x, const std::vector<float>& add,
                             const float* c, const Geometry& g, float gain) {
    std::vector<double> y(x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
        double sum = 0.0;
        for (std::uint32_t j = 0; j < g.length; ++j) {
            const std::int64_t at = static_cast<std::int64_t>(n) - g.offset - j * g.stride;
            sum += c[j] * (at >= 0 ? x[static_cast<std::size_t>(at)] : 1e-15);
        }
        y[n] = ((add.empty() ? 0.0 : add[n]) + sum) * gain;
    }
    return y;
}

template <std::uint32_t N>
std::vector<float> RunInCalls(KzSparseFir<N>& fir, const KzSparseFirGeometry& g,
                              const std::vector<float>& x, const std::vector<float>& add,
                              float gain) {
    KzParamSmoother fade = OpenFade();
    std::vector<float> y(x.size());
    std::size_t at = 0;
    for (std::uint32_t n : MixedCallSizes(x.size())) {
        KzSparseFirGeometry scaled = g;
        scaled.gain = gain;
        fir.Run(scaled, x.data() + at, add.empty() ? nullptr : add.data() + at, y.data() + at, n,
                fade);
        at += n;
    }
    return y;
}

TEST(SparseFir, LongFormImpulseLandsAtOffsetPlusTapTimesStride) {
    // L = 3, stride 8, offset 2, coefficients (1, 0.5, 0.25): 1 at delay 2, 0.5 at 10, 0.25 at 18.
    const float c[3] = {1.0f, 0.5f, 0.25f};
    KzSparseFir<2240> fir;
    const KzSparseFirGeometry g{c, 3, 8, KzSparseFirGeometry::HeadOf(3, 2, 8)};
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> y = RunInCalls(fir, g, x, {}, 1.0f);
    for (std::size_t n = 0; n < y.size(); ++n) {
        const float expected = n == 2 ? 1.0f : n == 10 ? 0.5f : n == 18 ? 0.25f : 0.0f;
        EXPECT_NEAR(y[n], expected, 1e-14f) << n;
    }
}

TEST(SparseFir, MatchesADirectConvolutionAcrossCallsOfAnySize) {
    const std::vector<float> coefficients = Noise(KZ_SPARSE_FIR_TAPS, 21, 0.5f);
    const std::vector<float> x = Noise(6000, 4);
    const std::vector<float> add = Noise(6000, 8);
    struct Case {
        Geometry g;
        bool shortForm;
    };
    // Largest geometries included: the long form's head reaches 63 x 32 + 64 = 2080, the short
    // form's 64 + 65 - 1 = 128.
    const Case cases[] = {
        {{1, 0, 8}, false},  {{3, 2, 8}, false}, {{17, 5, 3}, false}, {{64, 64, 32}, false},
        {{64, 0, 0}, false}, {{1, 0, 1}, true},  {{16, 9, 1}, true},  {{64, 65, 1}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.shortForm ? "short" : "long") << " L " << k.g.length
                                        << " offset " << k.g.offset << " stride " << k.g.stride);
        const std::uint32_t head = KzSparseFirGeometry::HeadOf(k.g.length, k.g.offset, k.g.stride);
        const KzSparseFirGeometry g{coefficients.data(), k.g.length, k.g.stride, head};
        std::vector<float> y;
        std::vector<double> ref;
        if (k.shortForm) {
            KzSparseFir<256> fir;
            ASSERT_LE(head, fir.kMaxHead);
            y = RunInCalls(fir, g, x, add, 0.7f);
            ref = Convolve(x, add, coefficients.data(), k.g, 0.7f);
        } else {
            KzSparseFir<2240> fir;
            ASSERT_LE(head, fir.kMaxHead);
            y = RunInCalls(fir, g, x, {}, 1.0f);
            ref = Convolve(x, {}, coefficients.data(), k.g, 1.0f);
        }
        for (std::size_t n = 0; n < y.size(); ++n) {
            ASSERT_NEAR(y[n], ref[n], 2e-5) << "frame " << n;
        }
    }
}

TEST(SparseFir, TheFadeScalesTheInputAsItEntersTheHistory) {
    // A fade rising from 1e-15 at coefficient c: frame i enters scaled by 1 - c^(i+1).
    const float c[1] = {1.0f};
    KzSparseFir<256> fir;
    KzParamSmoother fade;
    fade.coefficient = 0.9f;
    fade.SetTarget(1.0f);
    fade.Reset();
    std::vector<float> x(KZ_BLOCK_FRAMES, 1.0f);
    std::vector<float> y(KZ_BLOCK_FRAMES);
    fir.Run(KzSparseFirGeometry{c, 1, 1, 0}, x.data(), nullptr, y.data(), KZ_BLOCK_FRAMES, fade);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        EXPECT_NEAR(y[i], 1.0 - std::pow(0.9, i + 1), 1e-5) << i;
    }
}

TEST(SparseFirBank, TinyCoefficientsAreStoredAsZeroAndSetsFollowBankAndRate) {
    KzSparseFirBank bank;
    bank.Store(2, 5, 5e-16f);
    bank.Store(2, 6, -5e-16f);
    bank.Store(2, 7, 2e-15f);
    bank.Store(2, 8, -0.25f);
    EXPECT_EQ(bank.coefficients[2][5], 0.0f);
    EXPECT_EQ(bank.coefficients[2][6], 0.0f);
    EXPECT_EQ(bank.coefficients[2][7], 2e-15f);
    EXPECT_EQ(bank.coefficients[2][8], -0.25f);

    // Bank 1 uses set 2 at 44100 Hz and set 3 at 48000 Hz; other rates have no sets.
    const struct {
        float rate;
        bool supported;
        std::uint32_t set;
    } rates[] = {{44100.0f, true, 2},  {48000.0f, true, 3}, {44100.5f, true, 2},
                 {96000.0f, false, 0}, {0.0f, false, 0},    {std::nanf(""), false, 0}};
    for (const auto& r : rates) {
        std::uint32_t index = 99;
        ASSERT_EQ(KzTableRateIndex(r.rate, index), r.supported) << r.rate;
        if (r.supported) {
            EXPECT_EQ(KzSparseFirBank::SetIndex(1, index), r.set) << r.rate;
        }
    }

    bank.coefficients[0][0] = std::nanf("");
    bank.coefficients[7][63] = 1e-40f;
    EXPECT_EQ(bank.Sanitize(), 2u);
    EXPECT_EQ(bank.coefficients[0][0], 0.0f);
}

}  // namespace
