// The summary's analyses against the loops they replaced. The latency probe planned its three
// transforms and allocated its arrays at every call: shared plans and buffers handed from one
// probe to the next must give the same bits (or the same nothing), at every rate, with probes of
// other lengths in between and with two probes alive at once. The levels and the spectrum kept
// each channel's sums in memory frame by frame and planned a transform per analysis: sums kept
// in registers and a shared plan must give the same bits; an analysis without the spectrum, the
// same levels and trace.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "tools/kzrun/latency.h"
#include "tools/kzrun/signal_analysis.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::FunctionSource;

// The probe as it was: the kept frames in a vector of their own, fresh arrays and plans for
// each correlation.
class ReferenceProbe {
  public:
    ReferenceProbe(KzLatencyReference reference, double receivedRate)
        : reference_(std::move(reference)), rate_(receivedRate) {
        if (reference_.found) {
            begin_ = static_cast<std::int64_t>(std::floor(reference_.startSeconds * rate_));
            const auto lag = static_cast<std::size_t>(KzLatencyProbe::kMaxLagSeconds * rate_);
            kept_.assign(reference_.window.size() + lag, 0.0);
        }
    }

    void Add(const float* samples, std::uint32_t channels, std::size_t frames) {
        if (!kept_.empty() && channels != 0) {
            for (std::size_t f = 0; f < frames; ++f) {
                const std::int64_t at = static_cast<std::int64_t>(received_ + f) - begin_;
                if (at < 0) {
                    continue;
                }
                if (at >= static_cast<std::int64_t>(kept_.size())) {
                    break;
                }
                double sum = 0.0;
                for (std::uint32_t c = 0; c < channels; ++c) {
                    sum += samples[f * channels + c];
                }
                kept_[static_cast<std::size_t>(at)] = sum / channels;
            }
        }
        received_ += frames;
    }

    std::optional<double> LatencySeconds() const {
        if (kept_.empty()) {
            return std::nullopt;
        }
        const std::vector<float>& r = reference_.window;
        const std::size_t n = r.size();
        const std::size_t lags = kept_.size() - n + 1;
        std::size_t size = 1;
        while (size < kept_.size() + n) {
            size <<= 1;
        }
        double* a = fftw_alloc_real(size);
        double* b = fftw_alloc_real(size);
        fftw_complex* fa = fftw_alloc_complex(size / 2 + 1);
        fftw_complex* fb = fftw_alloc_complex(size / 2 + 1);
        std::fill(a, a + size, 0.0);
        std::fill(b, b + size, 0.0);
        std::copy(kept_.begin(), kept_.end(), a);
        std::copy(r.begin(), r.end(), b);
        fftw_plan pa = fftw_plan_dft_r2c_1d(static_cast<int>(size), a, fa, FFTW_ESTIMATE);
        fftw_plan pb = fftw_plan_dft_r2c_1d(static_cast<int>(size), b, fb, FFTW_ESTIMATE);
        fftw_execute(pa);
        fftw_execute(pb);
        for (std::size_t k = 0; k <= size / 2; ++k) {
            const double re = fa[k][0] * fb[k][0] + fa[k][1] * fb[k][1];
            const double im = fa[k][1] * fb[k][0] - fa[k][0] * fb[k][1];
            fa[k][0] = re;
            fa[k][1] = im;
        }
        fftw_plan back = fftw_plan_dft_c2r_1d(static_cast<int>(size), fa, a, FFTW_ESTIMATE);
        fftw_execute(back);
        double referenceEnergy = 0.0;
        for (float v : r) {
            referenceEnergy += static_cast<double>(v) * v;
        }
        double stretch = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            stretch += kept_[i] * kept_[i];
        }
        std::size_t best = 0;
        double bestScore = -1.0;
        for (std::size_t k = 0; k < lags; ++k) {
            if (k > 0) {
                stretch += kept_[k + n - 1] * kept_[k + n - 1] - kept_[k - 1] * kept_[k - 1];
            }
            const double denominator = std::sqrt(referenceEnergy * std::max(stretch, 0.0));
            const double score = denominator > 0.0 ? a[k] / size / denominator : 0.0;
            if (score > bestScore) {
                bestScore = score;
                best = k;
            }
        }
        double fraction = 0.0;
        if (best > 0 && best + 1 < lags) {
            const double left = a[best - 1];
            const double middle = a[best];
            const double right = a[best + 1];
            const double curve = left - 2.0 * middle + right;
            if (curve < 0.0) {
                fraction = std::clamp(0.5 * (left - right) / curve, -0.5, 0.5);
            }
        }
        fftw_destroy_plan(pa);
        fftw_destroy_plan(pb);
        fftw_destroy_plan(back);
        fftw_free(a);
        fftw_free(b);
        fftw_free(fa);
        fftw_free(fb);
        if (bestScore < 0.5) {
            return std::nullopt;
        }
        const double receivedSeconds = (static_cast<double>(begin_) + best + fraction) / rate_;
        return receivedSeconds - reference_.startSeconds;
    }

  private:
    KzLatencyReference reference_;
    double rate_;
    std::int64_t begin_ = 0;
    std::vector<double> kept_;
    std::uint64_t received_ = 0;
};

// A sum of incommensurate sines under a short fade-in from `start` (silence before).
double IdentityChord(double t, double start) {
    if (t < start) {
        return 0.0;
    }
    const double u = t - start;
    return std::min(1.0, u / 0.002) * 0.3 *
           (std::sin(2 * M_PI * 313.0 * u) + std::sin(2 * M_PI * 1171.3 * u + 0.4) +
            std::sin(2 * M_PI * 2719.7 * u + 1.1));
}

// The runner's test tone: periodic, so that only the silence before it pins the match.
double IdentityTone(double t, double start) {
    return t < start ? 0.0 : 0.5 * std::sin(2 * M_PI * 440.0 * (t - start));
}

struct ProbeCase {
    double (*signal)(double, double);
    double sentRate;
    double receivedRate;
    double soundStart;       // s into what was sent
    double delay;            // s between sending and receiving
    double receivedSeconds;  // how much came back (less than the lags the probe keeps, or more)
    std::uint32_t channels;
    double noise;  // amplitude of a pseudo-random noise added to what came back
};

// What came back: the signal delayed, with noise, on every channel, fed in uneven pieces to
// both probes.
template <typename Probe>
void FeedReceived(const ProbeCase& c, Probe& probe) {
    std::uint32_t seed = 12345;
    std::vector<float> received;
    const auto frames = static_cast<std::size_t>(c.receivedSeconds * c.receivedRate);
    for (std::size_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = c.noise * (static_cast<double>(seed >> 8) / (1u << 24) - 0.5);
        const double t = static_cast<double>(i) / c.receivedRate - c.delay;
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
            received.push_back(
                static_cast<float>(c.signal(t, c.soundStart) * (1.0 + 0.1 * ch) + noise));
        }
    }
    for (std::size_t f = 0; f < frames; f += 777) {
        probe.Add(received.data() + f * c.channels, c.channels,
                  std::min<std::size_t>(777, frames - f));
    }
}

std::optional<std::uint64_t> LatencyBits(std::optional<double> v) {
    return v ? std::optional<std::uint64_t>(std::bit_cast<std::uint64_t>(*v)) : std::nullopt;
}

std::optional<double> ReferenceLatency(const ProbeCase& c) {
    FunctionSource sent(c.sentRate, 1.0, c.signal, c.soundStart);
    ReferenceProbe probe(KzMakeLatencyReference(sent, c.receivedRate), c.receivedRate);
    FeedReceived(c, probe);
    return probe.LatencySeconds();
}

std::unique_ptr<KzLatencyProbe> FedProbe(const ProbeCase& c) {
    FunctionSource sent(c.sentRate, 1.0, c.signal, c.soundStart);
    auto probe = std::make_unique<KzLatencyProbe>(KzMakeLatencyReference(sent, c.receivedRate),
                                                  c.receivedRate);
    FeedReceived(c, *probe);
    return probe;
}

const ProbeCase kLatencyCases[] = {
    {&IdentityTone, 44100, 44100, 0.0, 0.0067, 1.0, 2, 0.0},  // the runner's tone, stereo
    {&IdentityChord, 48000, 48000, 0.0, 100.4 / 48000, 0.5, 2, 0.05},
    {&IdentityChord, 44100, 44100, 0.2, 0.0123, 3.0, 1, 0.3},   // more than the lags kept
    {&IdentityChord, 44100, 39062.5, 0.0, 0.015, 1.0, 2, 0.0},  // the rate changed on the way
    {&IdentityChord, 96000, 96000, 0.05, 0.4, 1.0, 8, 0.02},    // a longer transform, 8 channels
    {&IdentityChord, 48000, 48000, 0.0, 0.0, 0.01, 2, 0.0},     // hardly anything came back
    {&IdentityChord, 48000, 48000, 0.0, 0.01, 1.0, 2, 20.0},    // drowned: nothing found
};

TEST(LatencyIdentity, EachProbeGivesTheBitsOfTheOldLoop) {
    // Twice through, so that each probe but the first takes buffers a probe of the same or of
    // another length left behind.
    for (int round = 0; round < 2; ++round) {
        for (const ProbeCase& c : kLatencyCases) {
            const std::optional<double> expected = ReferenceLatency(c);
            EXPECT_EQ(LatencyBits(expected), LatencyBits(FedProbe(c)->LatencySeconds()))
                << "round " << round << ", " << c.receivedRate << " Hz, delay " << c.delay;
        }
    }
    // Something is found where it should be (the table is not all nothing).
    ASSERT_TRUE(ReferenceLatency(kLatencyCases[0]).has_value());
    EXPECT_FALSE(ReferenceLatency(kLatencyCases[6]).has_value());
}

TEST(LatencyIdentity, ProbesAliveAtOnceKeepTheirOwnFrames) {
    // Same length, different frames: neither may see the other's, and asking twice gives the
    // same answer (the kept frames survive the correlation).
    auto first = FedProbe(kLatencyCases[1]);
    auto second = FedProbe(kLatencyCases[2]);
    const auto firstBits = LatencyBits(first->LatencySeconds());
    EXPECT_EQ(LatencyBits(ReferenceLatency(kLatencyCases[2])),
              LatencyBits(second->LatencySeconds()));
    EXPECT_EQ(LatencyBits(ReferenceLatency(kLatencyCases[1])), firstBits);
    EXPECT_EQ(firstBits, LatencyBits(first->LatencySeconds()));
    second.reset();
    auto third =
        FedProbe(kLatencyCases[0]);  // takes the buffers the second left, the first still alive
    EXPECT_EQ(LatencyBits(ReferenceLatency(kLatencyCases[0])),
              LatencyBits(third->LatencySeconds()));
    EXPECT_EQ(firstBits, LatencyBits(first->LatencySeconds()));
}

// The analysis as it was, for the levels, the level trace and the spectrum.
class ReferenceAnalysis {
  public:
    static constexpr std::uint32_t kPoints = KzSignalAnalysis::kSpectrumPoints;

    ReferenceAnalysis(double rate, std::uint32_t channels)
        : rate_(rate),
          channels_(channels),
          peak_(channels, 0.0),
          sumSquares_(channels, 0.0),
          stepFrames_(std::max<std::uint64_t>(
              1, static_cast<std::uint64_t>(rate * KzSignalAnalysis::kTraceStepSeconds))),
          stepSquares_(channels, 0.0),
          hann_(kPoints),
          power_(kPoints / 2 + 1, 0.0) {
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            hann_[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kPoints);
        }
        in_ = fftw_alloc_real(kPoints);
        out_ = fftw_alloc_complex(kPoints / 2 + 1);
        plan_ = fftw_plan_dft_r2c_1d(kPoints, in_, out_, FFTW_ESTIMATE);
    }
    ~ReferenceAnalysis() {
        fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }

    void Add(const float* samples, std::size_t frames) {
        for (std::size_t f = 0; f < frames; ++f) {
            double mono = 0.0;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const double v = samples[f * channels_ + c];
                peak_[c] = std::max(peak_[c], std::fabs(v));
                sumSquares_[c] += v * v;
                stepSquares_[c] += v * v;
                mono += v;
            }
            if (++inStep_ == stepFrames_) {
                EndStep();
            }
            pending_.push_back(mono / channels_);
            if (pending_.size() == kPoints) {
                for (std::uint32_t i = 0; i < kPoints; ++i) {
                    in_[i] = pending_[i] * hann_[i];
                }
                fftw_execute(plan_);
                for (std::size_t k = 0; k < power_.size(); ++k) {
                    power_[k] += out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
                }
                ++windows_;
                pending_.erase(pending_.begin(), pending_.begin() + kPoints / 2);
            }
        }
        frames_ += frames;
    }

    // Each channel's peak and RMS in dBFS, then each trace step's level, then the spectrum.
    std::vector<double> AnalysisResults() const {
        std::vector<double> out;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            out.push_back(KzToDbfs(peak_[c]));
            out.push_back(KzToDbfs(std::sqrt(sumSquares_[c] / frames_)));
        }
        for (std::size_t at = 0; at < trace_.size(); at += channels_) {
            const double loudest =
                *std::max_element(trace_.begin() + at, trace_.begin() + at + channels_);
            out.push_back(static_cast<float>(std::max(-150.0, KzToDbfs(std::sqrt(loudest)))));
        }
        for (double p : power_) {
            const double amplitude = std::sqrt(p / windows_) * 2.0 / (kPoints / 2.0);
            out.push_back(std::max(-200.0, KzToDbfs(amplitude)));
        }
        return out;
    }

  private:
    void EndStep() {
        for (std::uint32_t c = 0; c < channels_; ++c) {
            trace_.push_back(stepSquares_[c] / static_cast<double>(stepFrames_));
        }
        std::fill(stepSquares_.begin(), stepSquares_.end(), 0.0);
        inStep_ = 0;
        if (trace_.size() / channels_ < KzSignalAnalysis::kTraceMaxPoints) {
            return;
        }
        const std::size_t points = trace_.size() / channels_ / 2;
        for (std::size_t i = 0; i < points; ++i) {
            for (std::uint32_t c = 0; c < channels_; ++c) {
                trace_[i * channels_ + c] =
                    (trace_[2 * i * channels_ + c] + trace_[(2 * i + 1) * channels_ + c]) / 2.0;
            }
        }
        trace_.resize(points * channels_);
        stepFrames_ *= 2;
    }

    double rate_;
    std::uint32_t channels_;
    std::uint64_t frames_ = 0;
    std::vector<double> peak_, sumSquares_;
    std::uint64_t stepFrames_;
    std::uint64_t inStep_ = 0;
    std::vector<double> stepSquares_, trace_, pending_, hann_;
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
    std::vector<double> power_;
    std::uint64_t windows_ = 0;
};

std::vector<double> AnalysisResults(const KzSignalAnalysis& analysis) {
    std::vector<double> out;
    for (const KzChannelLevel& level : analysis.Levels()) {
        out.push_back(level.peakDbfs);
        out.push_back(level.rmsDbfs);
    }
    for (float v : analysis.LevelTrace()) {
        out.push_back(v);
    }
    for (double v : analysis.SpectrumDb()) {
        out.push_back(v);
    }
    return out;
}

TEST(SignalAnalysisIdentity, LevelsTraceAndSpectrumAsBefore) {
    // A rate of 1 kHz makes the trace fill and merge (steps of 10 frames) within a minute.
    for (const std::uint32_t channels : {1u, 2u, 3u}) {
        for (const double rate : {1000.0, 44100.0}) {
            const auto frames = static_cast<std::size_t>(rate == 1000.0 ? 60000 : 100000);
            std::vector<float> samples(frames * channels);
            std::uint32_t seed = 99;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
                samples[i] = static_cast<float>(0.7 * std::sin(0.001 * i) + 0.3 * noise);
            }
            // Signed zeros, a clipped stretch and an infinite and a NaN sample on the way.
            samples[5 * channels] = -0.0f;
            samples[5 * channels + channels - 1] = -0.0f;
            std::fill(samples.begin() + 1000, samples.begin() + 1200, 1.5f);
            if (channels == 2 && rate == 44100.0) {
                samples[70000] = std::numeric_limits<float>::infinity();
                samples[80001] = std::numeric_limits<float>::quiet_NaN();
            }
            ReferenceAnalysis reference(rate, channels);
            KzSignalAnalysis analysis(rate, channels);
            KzSignalAnalysis withoutSpectrum(rate, channels, false);
            for (std::size_t at = 0, piece = 1; at < frames;
                 at += piece, piece = piece * 3 % 1001) {
                const std::size_t n = std::min(piece, frames - at);
                reference.Add(samples.data() + at * channels, n);
                analysis.Add(samples.data() + at * channels, n);
                withoutSpectrum.Add(samples.data() + at * channels, n);
            }
            const std::vector<double> expected = reference.AnalysisResults();
            const std::vector<double> got = AnalysisResults(analysis);
            ASSERT_EQ(expected.size(), got.size()) << channels << " channel(s) at " << rate;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[i]),
                          std::bit_cast<std::uint64_t>(got[i]))
                    << channels << " channel(s) at " << rate << ", result " << i;
            }
            // Without the spectrum: the same levels and trace, and no spectrum.
            EXPECT_TRUE(withoutSpectrum.SpectrumDb().empty());
            const std::vector<double> levelsAndTrace = AnalysisResults(withoutSpectrum);
            ASSERT_EQ(levelsAndTrace.size(), got.size() - analysis.SpectrumDb().size());
            for (std::size_t i = 0; i < levelsAndTrace.size(); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(expected[i]),
                          std::bit_cast<std::uint64_t>(levelsAndTrace[i]))
                    << channels << " channel(s) at " << rate << " without the spectrum, result "
                    << i;
            }
        }
    }
}

}  // namespace
