// What the summary says about a signal: levels in dBFS against the formulas
// for a sine, the spectrum's level at a tone on a bin, and the latency found
// by correlation for delays known in advance (whole and fractional frames, a
// periodic tone, a rate change between what was sent and what came back).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/kzrun/latency.h"
#include "tools/kzrun/signal_analysis.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::FunctionSource;

TEST(KzSignalAnalysis, LevelsOfASineAndOfSilence) {
    // 1 kHz at 48 kHz: a period of 48 frames holds the crest exactly.
    KzSignalAnalysis analysis(48000, 2);
    std::vector<float> frames;
    for (int i = 0; i < 48000; ++i) {
        frames.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
        frames.push_back(0.0f);
    }
    analysis.Add(frames.data(), 24000);
    analysis.Add(frames.data() + 48000, 24000);  // in two pieces
    const std::vector<KzChannelLevel> levels = analysis.Levels();
    ASSERT_EQ(2u, levels.size());
    EXPECT_NEAR(20 * std::log10(0.5), levels[0].peakDbfs, 1e-4);                  // -6.02
    EXPECT_NEAR(20 * std::log10(0.5 / std::sqrt(2.0)), levels[0].rmsDbfs, 1e-4);  // -9.03
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), levels[1].peakDbfs);
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), levels[1].rmsDbfs);
    // One trace point per 10 ms, each the sine's RMS.
    ASSERT_EQ(100u, analysis.LevelTrace().size());
    EXPECT_NEAR(20 * std::log10(0.5 / std::sqrt(2.0)), analysis.LevelTrace()[50], 1e-3);
}

// However long the signal, the level trace keeps at most kTraceMaxPoints steps: each two
// neighbours merge into one twice as long, and each step still reads the RMS of its loudest
// channel. Here an hour at 1 kHz: a square wave of 0.5 (RMS -6.02 dBFS) on the right channel
// for the first 45 minutes, then 0.25 (-12.04) for the last 15.
TEST(KzSignalAnalysis, TheLevelTraceStaysBoundedHoweverLongTheSignal) {
    constexpr double kRate = 1000.0;
    KzSignalAnalysis analysis(kRate, 2);
    std::vector<float> chunk(2 * 1000);
    for (int second = 0; second < 3600; ++second) {
        const float level = second < 2700 ? 0.5f : 0.25f;
        for (std::size_t f = 0; f < 1000; ++f) {
            chunk[2 * f] = 0.01f;
            chunk[2 * f + 1] = f % 2 == 0 ? level : -level;
        }
        analysis.Add(chunk.data(), 1000);
    }
    const std::vector<float> trace = analysis.LevelTrace();
    EXPECT_LE(trace.size(), KzSignalAnalysis::kTraceMaxPoints);
    EXPECT_GT(trace.size(), KzSignalAnalysis::kTraceMaxPoints / 2);
    // The steps cover the signal: 360000 first steps of 10 ms, merged by twos.
    const double step = analysis.TraceStepSeconds();
    EXPECT_EQ(0.01 * 256, step);
    EXPECT_NEAR(3600.0, trace.size() * step, step);
    const auto change = static_cast<std::size_t>(2700.0 / step);
    EXPECT_NEAR(-6.02, trace[change - 2], 0.01);
    EXPECT_NEAR(-12.04, trace[change + 2], 0.01);
}

TEST(KzSignalAnalysis, SpectrumReadsAToneOnABinAtItsAmplitude) {
    const double rate = 48000;
    const double hz = 96 * rate / KzSignalAnalysis::kSpectrumPoints;  // bin 96, 1125 Hz
    KzSignalAnalysis analysis(rate, 1);
    std::vector<float> tone;
    for (int i = 0; i < 48000; ++i) {
        tone.push_back(static_cast<float>(0.25 * std::cos(2 * M_PI * hz * i / rate)));
    }
    analysis.Add(tone.data(), tone.size());
    const std::vector<double> db = analysis.SpectrumDb();
    ASSERT_EQ(KzSignalAnalysis::kSpectrumPoints / 2 + 1, db.size());
    EXPECT_NEAR(20 * std::log10(0.25), db[96], 0.01);
    EXPECT_LT(db[200], -100.0);  // far from the tone: nothing (float rounding only)
}

// A signal that is its own only match: a sum of incommensurate sines under a
// short fade-in, starting at `start` seconds (silence before).
double Signal(double t, double start) {
    if (t < start) {
        return 0.0;
    }
    const double u = t - start;
    const double fade = std::min(1.0, u / 0.002);
    return fade * 0.3 *
           (std::sin(2 * M_PI * 313.0 * u) + std::sin(2 * M_PI * 1171.3 * u + 0.4) +
            std::sin(2 * M_PI * 2719.7 * u + 1.1));
}

double Tone(double t, double start) {
    return t < start ? 0.0 : 0.5 * std::sin(2 * M_PI * 440.0 * (t - start));
}

struct LatencyCase {
    const char* name;
    double (*signal)(double, double);
    double sentRate;
    double receivedRate;
    double soundStart;  // where the sound starts in what was sent (s)
    double delay;       // seconds between sending and receiving
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
    *os << c.name;
}

class KzLatencyProbeTest : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(KzLatencyProbeTest, FindsTheDelayOfWhatCameBack) {
    const LatencyCase& c = GetParam();
    FunctionSource sent(c.sentRate, 1.0, c.signal, c.soundStart);
    KzLatencyProbe probe(KzMakeLatencyReference(sent, c.receivedRate), c.receivedRate);
    // Received in stereo (both channels the same), in uneven pieces.
    std::vector<float> received;
    for (int i = 0; i < static_cast<int>(c.receivedRate); ++i) {
        const auto v = static_cast<float>(c.signal(i / c.receivedRate - c.delay, c.soundStart));
        received.push_back(v);
        received.push_back(v);
    }
    for (std::size_t f = 0; f < received.size() / 2; f += 333) {
        probe.Add(received.data() + f * 2, 2, std::min<std::size_t>(333, received.size() / 2 - f));
    }
    const auto latency = probe.LatencySeconds();
    ASSERT_TRUE(latency.has_value());
    EXPECT_NEAR(c.delay, *latency, 0.1 / c.receivedRate);  // a tenth of a frame
}

INSTANTIATE_TEST_SUITE_P(
    Delays, KzLatencyProbeTest,
    ::testing::Values(LatencyCase{"WholeFrames", &Signal, 48000, 48000, 0.0, 1234 / 48000.0},
                      LatencyCase{"FractionOfAFrame", &Signal, 48000, 48000, 0.0, 100.4 / 48000.0},
                      LatencyCase{"SoundAfterSilence", &Signal, 44100, 44100, 0.2, 0.0123},
                      // A period of the tone is 2.27 ms: the match must not be one period off.
                      LatencyCase{"PeriodicTone", &Tone, 44100, 44100, 0.0, 0.0067},
                      LatencyCase{"OtherRate", &Signal, 44100, 39062.5, 0.0, 0.015}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KzLatencyProbe, NothingWhenWhatCameBackDoesNotMatch) {
    FunctionSource sent(48000, 1.0, &Signal, 0.0);
    KzLatencyProbe probe(KzMakeLatencyReference(sent, 48000), 48000);
    const std::vector<float> silence(48000 * 2, 0.0f);
    probe.Add(silence.data(), 2, 48000);
    EXPECT_FALSE(probe.LatencySeconds().has_value());

    FunctionSource quiet(
        48000, 1.0, [](double, double) { return 0.0; }, 0.0);
    EXPECT_FALSE(KzMakeLatencyReference(quiet, 48000).found);  // no onset to look for
}

}  // namespace
