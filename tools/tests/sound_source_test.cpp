// The runner's own conversions: a sound at another rate is band-limited (a
// tone above the new Nyquist frequency is removed, not folded back as an
// alias), keeps its level and pitch, and has the length the jobs expect.
#include "tools/kzrun/sound_source.h"
#include "tools/tests/support/kzrun_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using kzrun_test::FunctionSource;

double Sine1k(double t, double) {
    return 0.5 * std::sin(2 * M_PI * 1000 * t);
}

double Sine21k(double t, double) {
    return 0.5 * std::sin(2 * M_PI * 21000 * t);
}

std::vector<float> ReadAll(KzSoundSource& source) {
    std::vector<float> all(source.Frames() * source.Channels());
    std::size_t done = 0;
    while (const std::size_t n = source.Read(all.data() + done, 1000)) {
        done += n;
    }
    all.resize(done);
    return all;
}

// The amplitude of the component at `hz` (a least-squares fit of a sine and
// a cosine over the middle of the signal).
double AmplitudeAt(const std::vector<float>& x, double rate, double hz) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = x.size() / 4; i < x.size() * 3 / 4; ++i) {
        const double s = std::sin(2 * M_PI * hz * i / rate);
        const double c = std::cos(2 * M_PI * hz * i / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += x[i] * s;
        yc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

double Rms(const std::vector<float>& x) {
    double sum = 0;
    for (std::size_t i = x.size() / 4; i < x.size() * 3 / 4; ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return std::sqrt(sum / (x.size() / 2));
}

TEST(KzResampledSource, KeepsATonesLevelAndPitchAndHasTheExpectedLength) {
    auto resampled = KzAtRate(std::make_unique<FunctionSource>(44100, 1.0, &Sine1k), 39062.5);
    EXPECT_EQ(39062u, resampled->Frames());  // floor(44100 * 39062.5 / 44100)
    const std::vector<float> out = ReadAll(*resampled);
    ASSERT_EQ(39062u, out.size());
    EXPECT_NEAR(0.5, AmplitudeAt(out, 39062.5, 1000), 0.5 * 0.001);  // within 0.01 dB
    // Nothing else: the fitted tone is all the signal there is.
    EXPECT_NEAR(0.5 / std::sqrt(2.0), Rms(out), 0.5 * 0.001);
}

TEST(KzResampledSource, RemovesWhatTheLowerRateCannotCarryInsteadOfFoldingItBack) {
    // 21 kHz is above 39062.5 / 2: linear interpolation would fold it back
    // to 18062.5 Hz at nearly full level.
    auto resampled = KzAtRate(std::make_unique<FunctionSource>(44100, 1.0, &Sine21k), 39062.5);
    const std::vector<float> out = ReadAll(*resampled);
    EXPECT_LT(AmplitudeAt(out, 39062.5, 39062.5 - 21000), 0.5 * 1e-4);  // below -80 dB
    EXPECT_LT(Rms(out), 0.5 * 1e-4);
}

TEST(KzAtRate, GivesTheSameSourceAtItsOwnRate) {
    auto source = std::make_unique<FunctionSource>(48000, 0.01, &Sine1k);
    KzSoundSource* raw = source.get();
    EXPECT_EQ(raw, KzAtRate(std::move(source), 48000).get());
}

}  // namespace
