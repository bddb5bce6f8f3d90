/*
 * Computes a signal's levels, level trace and averaged spectrum as its frames arrive, so the whole
 * signal is never held. Add feeds every frame into running peaks and sums of squares, and closes a
 * trace step with EndStep each time stepFrames_ frames have gone in. With the spectrum on, it also
 * gathers the channels' mean into pending_ until AddWindow can transform a full window. Two
 * channels take AddStereo and any other count takes the general loop; both make the same sums in
 * the same order. Levels, LevelTrace and SpectrumDb only read that state, so they can be called
 * between any two Adds.
 */
#include "tools/kzrun/signal_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/kzrun/fft_plans.h"

// Any level not above zero, such as a silent channel's peak, gives -infinity instead of a log of
// zero.
double KzToDbfs(double level) {
    return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

KzSignalAnalysis::KzSignalAnalysis(double rate, std::uint32_t channels, bool spectrum)
    : rate_(rate),
      channels_(channels),
      spectrum_(spectrum),
      peak_(channels, 0.0),
      sumSquares_(channels, 0.0),
      stepFrames_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate * kTraceStepSeconds))),
      stepSquares_(channels, 0.0) {
    // Without the spectrum no buffers are sized and no plan is taken, so only spectrum paths may
    // touch pending_, hann_ or the FFT buffers.
    if (!spectrum_) {
        return;
    }
    pending_.resize(kSpectrumPoints);
    hann_.resize(kSpectrumPoints);
    power_.assign(kSpectrumPoints / 2 + 1, 0.0);
    for (std::uint32_t i = 0; i < kSpectrumPoints; ++i) {
        // Periodic Hann (divided by N, not N - 1), whose values sum to exactly N / 2: the
        // windowSum that SpectrumDb divides by.
        hann_[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSpectrumPoints);
    }
    fftIn_ = fftw_alloc_real(kSpectrumPoints);
    // A real transform of N points gives N / 2 + 1 complex bins, from 0 Hz to Nyquist: 2049 for
    // 4096 points.
    fftOut_ = fftw_alloc_complex(kSpectrumPoints / 2 + 1);
    // The plan comes from fft_plans.h and is not destroyed here; the destructor frees only the two
    // buffers.
    plan_ = KzRealForwardPlan(kSpectrumPoints);
}

KzSignalAnalysis::~KzSignalAnalysis() {
    fftw_free(fftIn_);
    fftw_free(fftOut_);
}

void KzSignalAnalysis::Add(const float* samples, std::size_t frames) {
    // With no channels there is nothing to measure, and the divisions by channels_ below would be
    // by zero.
    if (channels_ == 0) {
        return;
    }
    if (channels_ == 2) {
        // The template argument settles the spectrum test once per call instead of once per frame.
        spectrum_ ? AddStereo<true>(samples, frames) : AddStereo<false>(samples, frames);
        return;
    }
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
        if (!spectrum_) {
            continue;
        }
        // The spectrum is of the mean of all channels, so channels in opposite phase cancel in it.
        pending_[held_++] = mono / channels_;
        if (held_ == kSpectrumPoints) {
            AddWindow();
        }
    }
    // frames_ counts every frame added; Levels divides each channel's sum of squares by it.
    frames_ += frames;
}

// The jobs' two channels, with the sums in registers between the ends of
// steps: the same operations in the same order as the loop above. The frames
// go in runs that end where a step ends or the window fills, so that a frame
// tests neither; a step's end and a full window touch apart state, so their
// order within a frame does not matter. Without the spectrum only steps end runs.
template <bool kSpectrum>
void KzSignalAnalysis::AddStereo(const float* samples, std::size_t frames) {
    double peak0 = peak_[0], peak1 = peak_[1];
    double sum0 = sumSquares_[0], sum1 = sumSquares_[1];
    double step0 = stepSquares_[0], step1 = stepSquares_[1];
    std::size_t f = 0;
    while (f < frames) {
        // Example: with stepFrames_ 480, inStep_ 470, held_ 4090 and 100 frames left, the run is 6
        // frames and fills the window; after AddWindow leaves held_ at 2048, the next run of 4
        // frames ends the step.
        const std::size_t run =
            std::min({frames - f, static_cast<std::size_t>(stepFrames_ - inStep_),
                      kSpectrum ? static_cast<std::size_t>(kSpectrumPoints) - held_ : frames});
        double* pending = pending_.data() + held_;
        const float* in = samples + 2 * f;
        for (std::size_t k = 0; k < run; ++k) {
            const double v0 = in[2 * k];
            const double v1 = in[2 * k + 1];
            peak0 = std::max(peak0, std::fabs(v0));
            peak1 = std::max(peak1, std::fabs(v1));
            sum0 += v0 * v0;
            sum1 += v1 * v1;
            step0 += v0 * v0;
            step1 += v1 * v1;
            if constexpr (kSpectrum) {
                // Summed from zero in the general loop's order, so the mean matches it bit for
                // bit.
                double mono = 0.0;
                mono += v0;
                mono += v1;
                pending[k] = mono / 2;
            }
        }
        f += run;
        if constexpr (kSpectrum) {
            held_ += run;
        }
        inStep_ += run;
        // EndStep reads and clears stepSquares_, so the register sums go out before the call and
        // come back, as zeros, after it.
        if (inStep_ == stepFrames_) {
            stepSquares_[0] = step0;
            stepSquares_[1] = step1;
            EndStep();
            step0 = stepSquares_[0];
            step1 = stepSquares_[1];
        }
        if (kSpectrum && held_ == kSpectrumPoints) {
            AddWindow();
        }
    }
    // The register values go back to the members so that later calls and the readers see them.
    peak_[0] = peak0;
    peak_[1] = peak1;
    sumSquares_[0] = sum0;
    sumSquares_[1] = sum1;
    stepSquares_[0] = step0;
    stepSquares_[1] = step1;
    frames_ += frames;
}

void KzSignalAnalysis::EndStep() {
    for (std::uint32_t c = 0; c < channels_; ++c) {
        trace_.push_back(stepSquares_[c] / static_cast<double>(stepFrames_));
    }
    std::fill(stepSquares_.begin(), stepSquares_.end(), 0.0);
    inStep_ = 0;
    if (trace_.size() / channels_ < kTraceMaxPoints) {
        return;
    }
    // Full: each two steps become one twice as long (the mean of their mean squares).
    const std::size_t points = trace_.size() / channels_ / 2;
    for (std::size_t i = 0; i < points; ++i) {
        for (std::uint32_t c = 0; c < channels_; ++c) {
            trace_[i * channels_ + c] =
                (trace_[2 * i * channels_ + c] + trace_[(2 * i + 1) * channels_ + c]) / 2.0;
        }
    }
    trace_.resize(points * channels_);
    // Doubling stepFrames_ also doubles TraceStepSeconds; since inStep_ is already 0, the next
    // step runs to the new length.
    stepFrames_ *= 2;
}

std::vector<float> KzSignalAnalysis::LevelTrace() const {
    std::vector<float> trace;
    if (channels_ == 0) {
        return trace;
    }
    trace.reserve(trace_.size() / channels_);
    // Each step holds channels_ values; taking the loudest mean square before the square root
    // gives the loudest RMS.
    for (std::size_t at = 0; at < trace_.size(); at += channels_) {
        const double loudest =
            *std::max_element(trace_.begin() + static_cast<std::ptrdiff_t>(at),
                              trace_.begin() + static_cast<std::ptrdiff_t>(at + channels_));
        // Floored at -150 so that a silent step's -infinity still plots. Example: a mean square of
        // 0.25 has a root of 0.5, about -6.02 dBFS.
        trace.push_back(static_cast<float>(std::max(-150.0, KzToDbfs(std::sqrt(loudest)))));
    }
    return trace;
}

void KzSignalAnalysis::AddWindow() {
    for (std::uint32_t i = 0; i < kSpectrumPoints; ++i) {
        // The window is applied to a copy in fftIn_, so pending_ stays unwindowed for the overlap
        // below.
        fftIn_[i] = pending_[i] * hann_[i];
    }
    fftw_execute_dft_r2c(plan_, fftIn_, fftOut_);
    for (std::size_t k = 0; k < power_.size(); ++k) {
        // Power is summed per bin, not averaged; SpectrumDb divides by windows_.
        power_[k] += fftOut_[k][0] * fftOut_[k][0] + fftOut_[k][1] * fftOut_[k][1];
    }
    ++windows_;
    // Half overlap: the second half starts the next window.
    std::copy(pending_.begin() + kSpectrumPoints / 2, pending_.end(), pending_.begin());
    held_ = kSpectrumPoints / 2;
}

std::vector<KzChannelLevel> KzSignalAnalysis::Levels() const {
    std::vector<KzChannelLevel> levels(channels_);
    for (std::uint32_t c = 0; c < channels_; ++c) {
        levels[c].peakDbfs = KzToDbfs(peak_[c]);
        levels[c].rmsDbfs =
            frames_ == 0 ? KzToDbfs(0.0) : KzToDbfs(std::sqrt(sumSquares_[c] / frames_));
    }
    return levels;
}

std::vector<double> KzSignalAnalysis::SpectrumDb() const {
    std::vector<double> db;
    // Before the first full window, or without the spectrum, there are no windows to average.
    if (windows_ == 0) {
        return db;
    }
    // A sine of amplitude A gives |X| = A * sum(window) / 2 in its bin.
    const double windowSum = kSpectrumPoints / 2.0;
    db.reserve(power_.size());
    for (double p : power_) {
        // Example: a sine of amplitude 0.5 gives |X| = 0.5 * 2048 / 2 = 512 in its bin each
        // window, so p / windows_ is 512 squared, and 512 * 2 / 2048 = 0.5, about -6.02 dBFS.
        const double amplitude = std::sqrt(p / windows_) * 2.0 / windowSum;
        // Floored at -200 so that an empty bin's -infinity stays drawable.
        db.push_back(std::max(-200.0, KzToDbfs(amplitude)));
    }
    return db;
}
