// The half-band decimator and interpolator: their carry over odd call sizes (the output is one
// uninterrupted stream whatever the calls), their samples against a double-precision run of the
// same recursions, and their frequency responses against the transfer functions of the filters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "kernel/blocks/rate/half_band_decimator.h"
#include "kernel/blocks/rate/half_band_interpolator.h"
#include "kernel/blocks/tests/support/half_band_response.h"
#include "kernel/blocks/tests/support/signal_measure.h"

namespace {

using kz_test::Component;
using kz_test::HalfBandDecimatorMagnitude;
using kz_test::HalfBandInterpolatorMagnitude;
using kz_test::kHalfBandKernel;
using kz_test::MixedCallSizes;
using kz_test::Noise;

constexpr double kHalfBandPi = 3.141592653589793;
// Every history slot and the pending frame of the reference start at this value instead of 0; at
// 1e-15 it lies far below the 2e-6 tolerance of the comparisons.
constexpr double kEps = 1e-15;

// The interpolator's output stream: the pending frame, then A_0, B_0, A_1, B_1, ...
std::vector<double> ReferenceInterpolation(const std::vector<float>& x) {
    // Three history frames ahead of the input, so h[k + 3] is x[k] and each output pair can read
    // the three frames before it.
    std::vector<double> h = {kEps, kEps, kEps};
    h.insert(h.end(), x.begin(), x.end());
    // The stream opens with the pending frame, so ref[i] lines up with the i-th frame the
    // interpolator writes.
    std::vector<double> y = {kEps};
    for (std::size_t k = 0; k < x.size(); ++k) {
        // A_k uses the odd taps over h[k..k+2] and does not yet see x[k]. B_k uses the even taps
        // over h[k..k+3] and does.
        y.push_back(kHalfBandKernel[1] * h[k] + kHalfBandKernel[3] * h[k + 1] +
                    kHalfBandKernel[5] * h[k + 2]);
        y.push_back(kHalfBandKernel[0] * h[k] + kHalfBandKernel[2] * h[k + 1] +
                    kHalfBandKernel[4] * h[k + 2] + kHalfBandKernel[6] * h[k + 3]);
    }
    return y;
}

struct CallPattern {
    const char* name;
    std::vector<std::uint32_t> sizes;
};

// Small odd sizes with hand-checked counts, a long irregular mix, single frames and whole blocks,
// so that every carry state meets every call size.
std::vector<CallPattern> Patterns() {
    return {
        {"3, 3, 2", {3, 3, 2}},
        {"mixed", MixedCallSizes(4000)},
        {"ones", std::vector<std::uint32_t>(301, 1)},
        {"full blocks", std::vector<std::uint32_t>(20, 128)},
    };
}

TEST(HalfBandDecimator, CarriesOddFramesSoThatTheOutputIsOneStream) {
    for (const CallPattern& p : Patterns()) {
        SCOPED_TRACE(p.name);
        std::size_t total = 0;
        for (std::uint32_t n : p.sizes) {
            total += n;
        }
        // Exactly as many noise frames as the calls consume, seeded so each run repeats.
        const std::vector<float> x = Noise(total, 11);
        KzHalfBandDecimator d;
        std::vector<double> y;
        std::vector<std::uint32_t> counts;
        std::vector<std::uint32_t> carries;
        std::size_t at = 0;
        for (std::uint32_t n : p.sizes) {
            float out[KZ_BLOCK_FRAMES];
            // The prediction is taken before the call, so it must already count the frame carried
            // from the previous call.
            const std::uint32_t expected = d.OutputFrames(n);
            const std::uint32_t m = d.Process(x.data() + at, n, out);
            ASSERT_EQ(m, expected);
            counts.push_back(m);
            carries.push_back(d.Carry());
            y.insert(y.end(), out, out + m);
            at += n;
        }
        // Traced: 3 frames give 1 output and carry 1; that carry plus 3 makes 4, giving 2 outputs
        // and no carry; the last 2 give 1. Eight inputs, four outputs.
        if (p.sizes == std::vector<std::uint32_t>{3, 3, 2}) {
            EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 2, 1}));
            EXPECT_EQ(carries, (std::vector<std::uint32_t>{1, 0, 0}));
        }
        // The whole stream is compared with one uncut double-precision run, so any frame lost or
        // repeated at a call edge shifts the rest and fails.
        const std::vector<double> ref = kz_test::HalfBandDecimation(x);
        ASSERT_EQ(y.size(), ref.size());
        for (std::size_t k = 0; k < y.size(); ++k) {
            ASSERT_NEAR(y[k], ref[k], 2e-6) << "output frame " << k;
        }
    }
}

TEST(HalfBandInterpolator, CarriesOddFramesSoThatTheOutputIsOneStream) {
    for (const CallPattern& p : Patterns()) {
        SCOPED_TRACE(p.name);
        // Enough half-rate input for every call; the calls read what they need in order.
        const std::vector<float> x = Noise(8000, 5);
        KzHalfBandInterpolator interp;
        std::vector<double> y;
        std::vector<std::uint32_t> reads;
        std::size_t at = 0;
        for (std::uint32_t n : p.sizes) {
            float out[KZ_BLOCK_FRAMES];
            // Here the call asks for n output frames and returns how many input frames it read,
            // the reverse of the decimator.
            const std::uint32_t expected = interp.InputFrames(n);
            const std::uint32_t m = interp.Process(x.data() + at, n, out);
            ASSERT_EQ(m, expected);
            reads.push_back(m);
            // n frames are kept, not m: m counts input frames.
            y.insert(y.end(), out, out + n);
            // The input pointer advances by what was read, so the next call continues the same
            // half-rate stream.
            at += m;
        }
        // Traced against the reference order: the first call writes the pending frame, A_0 and B_0
        // (needs x[0]); the second A_1, B_1, A_2 (x[1], x[2]); the third B_2, A_3 (x[3]). That is
        // 8 frames, 2 * 4 + carry 0.
        if (p.sizes == std::vector<std::uint32_t>{3, 3, 2}) {
            EXPECT_EQ(reads, (std::vector<std::uint32_t>{1, 2, 1}));
        }
        // Two output frames per input frame, with the last one still pending unless the last
        // call already output everything it computed (carry 1).
        EXPECT_EQ(y.size(), 2 * at + interp.Carry());
        const std::vector<double> ref = ReferenceInterpolation(x);
        for (std::size_t i = 0; i < y.size(); ++i) {
            ASSERT_NEAR(y[i], ref[i], 2e-6) << "output frame " << i;
        }
    }
}

TEST(HalfBandDecimator, SineGainFollowsTheAllpassPairAtBothRates) {
    for (const double rate : {44100.0, 48000.0}) {
        // Pass band, transition and the band that folds back (stop band).
        for (const double f : {0.0, 1000.0, 6000.0, 0.2 * rate, 0.3 * rate, 0.4 * rate}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, sine at " << f << " Hz");
            // Normalized frequency at the full rate; 96000 frames is exactly 750 blocks of
            // KZ_BLOCK_FRAMES.
            const double w = 2.0 * kHalfBandPi * f / rate;
            constexpr std::size_t kFrames = 96000;
            std::vector<float> x(kFrames);
            for (std::size_t n = 0; n < kFrames; ++n) {
                x[n] = static_cast<float>(f == 0.0 ? 1.0 : std::sin(w * static_cast<double>(n)));
            }
            KzHalfBandDecimator d;
            std::vector<double> y;
            for (std::size_t at = 0; at < kFrames; at += KZ_BLOCK_FRAMES) {
                float out[KZ_BLOCK_FRAMES];
                const std::uint32_t m = d.Process(x.data() + at, KZ_BLOCK_FRAMES, out);
                y.insert(y.end(), out, out + m);
            }
            double measured = 0.0;
            if (f == 0.0) {
                measured = y.back();  // a constant settles at 1
            } else {
                // The output is a sine at 2 w (folded) at the half rate.
                const double wOut = std::remainder(2.0 * w, 2.0 * kHalfBandPi);
                measured = std::abs(Component(y, std::fabs(wOut), y.size() / 2));
            }
            EXPECT_NEAR(measured, HalfBandDecimatorMagnitude(w), 1e-3);
        }
    }
    // The pass band up to 0.2 fs loses less than 0.03 dB; from 0.35 fs on the folded image
    // lies at least 49 dB below the input.
    EXPECT_GT(HalfBandDecimatorMagnitude(2.0 * kHalfBandPi * 0.2), 0.9966);
    // These checks use the response function alone, with frequencies as fractions of the rate.
    for (const double r : {0.35, 0.4, 0.45}) {
        EXPECT_LT(HalfBandDecimatorMagnitude(2.0 * kHalfBandPi * r), 0.00355) << r;
    }
}

TEST(HalfBandInterpolator, SineGainAndImageFollowTheKernel) {
    for (const double rate : {44100.0, 48000.0}) {
        for (const double f : {500.0, 3000.0, 8000.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, sine at " << f << " Hz");
            const double w = 2.0 * kHalfBandPi * f / rate;  // at the engine rate
            constexpr std::size_t kFrames = 96000;
            KzHalfBandInterpolator interp;
            std::vector<double> y;
            std::size_t read = 0;
            std::vector<float> in(KZ_BLOCK_FRAMES);
            for (std::size_t at = 0; at < kFrames; at += KZ_BLOCK_FRAMES) {
                for (std::size_t k = 0; k < in.size(); ++k) {
                    // Input at the half rate, so its normalized frequency is 2w. Sample indices
                    // start at read, the frames consumed so far, so each call continues the sine
                    // exactly where the interpolator stopped reading.
                    in[k] = static_cast<float>(std::sin(2.0 * w * static_cast<double>(read + k)));
                }
                float out[KZ_BLOCK_FRAMES];
                read += interp.Process(in.data(), KZ_BLOCK_FRAMES, out);
                y.insert(y.end(), out, out + KZ_BLOCK_FRAMES);
            }
            EXPECT_NEAR(std::abs(Component(y, w, y.size() / 2)), HalfBandInterpolatorMagnitude(w),
                        1e-3);
            // The image that the upsampling leaves mirrored about half the rate; for 8000 Hz at
            // 44100 Hz it lies near 14050 Hz.
            EXPECT_NEAR(std::abs(Component(y, kHalfBandPi - w, y.size() / 2)),
                        HalfBandInterpolatorMagnitude(kHalfBandPi - w), 1e-3);
        }
    }
}

TEST(HalfBandInterpolator, AConstantSettlesOnThePhaseGainsInTurn) {
    KzHalfBandInterpolator interp;
    std::vector<float> ones(KZ_BLOCK_FRAMES, 1.0f);
    float out[KZ_BLOCK_FRAMES];
    // Three full calls leave only ones in every history slot, so the output no longer depends on
    // the start state.
    for (int call = 0; call < 3; ++call) {
        interp.Process(ones.data(), KZ_BLOCK_FRAMES, out);
    }
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; i += 2) {
        // The two sums average to exactly 1 (1.0056 + 0.9944 = 2): the output is the constant plus
        // an alternation of about 0.0056 at half the rate.
        EXPECT_NEAR(out[i], 0.0715 + 0.4313 + 0.4313 + 0.0715, 1e-6);  // B: 1.0056
        EXPECT_NEAR(out[i + 1], 0.2377 + 0.519 + 0.2377, 1e-6);        // A: 0.9944
    }
}

TEST(HalfBandRate, NonFiniteInputIsRepairedBySanitize) {
    KzHalfBandDecimator d;
    KzHalfBandInterpolator interp;
    std::vector<float> x = Noise(KZ_BLOCK_FRAMES, 3);
    x[7] = std::nanf("");
    float out[KZ_BLOCK_FRAMES];
    // Nine frames reach the NaN at index 7 in the decimator; 17 output frames make the
    // interpolator read it too.
    d.Process(x.data(), 9, out);
    interp.Process(x.data(), 17, out);
    EXPECT_GT(d.Sanitize(), 0u);
    EXPECT_GT(interp.Sanitize(), 0u);
    // A second Sanitize finds nothing, so the first repaired all of the state in one pass.
    EXPECT_EQ(d.Sanitize(), 0u);
    EXPECT_EQ(interp.Sanitize(), 0u);
    // Fresh input after the NaN must come out finite, which shows that no bad value stayed in the
    // filter state.
    const std::uint32_t m = d.Process(x.data() + 9, 64, out);
    for (std::uint32_t k = 0; k < m; ++k) {
        EXPECT_TRUE(std::isfinite(out[k]));
    }
    interp.Process(x.data() + 9, 64, out);
    for (std::uint32_t k = 0; k < 64; ++k) {
        EXPECT_TRUE(std::isfinite(out[k]));
    }
}

}  // namespace
