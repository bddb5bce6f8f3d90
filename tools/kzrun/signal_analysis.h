// What the summary and the plot say about a signal, computed as its frames
// arrive (nothing holds the whole signal): per-channel peak and RMS, the level
// over time, and the average spectrum (Welch: 4096-point Hann windows at half
// overlap, through FFTW). The level over time starts in 10 ms steps and keeps
// at most kTraceMaxPoints of them: when full, each two neighbouring steps
// become one of twice the length, so a job of any length keeps the same small
// trace. Only the plot draws the spectrum: an analysis made without it (a run without --plot)
// takes no windows and plans no transform, and gives the same levels and trace.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <vector>

// Levels in dBFS: 20 log10 of the peak or RMS sample value against full
// scale 1.0 (a full-scale sine has a peak of 0 and an RMS of -3.01 dBFS);
// silence is -infinity.
struct KzChannelLevel {
    double peakDbfs = 0.0;
    double rmsDbfs = 0.0;
};

class KzSignalAnalysis {
  public:
    static constexpr std::uint32_t kSpectrumPoints = 4096;
    static constexpr double kTraceStepSeconds = 0.01;  // the first step
    static constexpr std::size_t kTraceMaxPoints = 2048;

    KzSignalAnalysis(double rate, std::uint32_t channels, bool spectrum = true);
    ~KzSignalAnalysis();
    KzSignalAnalysis(const KzSignalAnalysis&) = delete;
    KzSignalAnalysis& operator=(const KzSignalAnalysis&) = delete;

    void Add(const float* samples, std::size_t frames);

    double Rate() const { return rate_; }
    std::uint32_t Channels() const { return channels_; }
    std::uint64_t Frames() const { return frames_; }
    std::vector<KzChannelLevel> Levels() const;
    // dBFS of each step: the RMS of its loudest channel over the step (at least -150).
    std::vector<float> LevelTrace() const;
    double TraceStepSeconds() const { return stepFrames_ / rate_; }
    // The average power spectrum of the channels' mean in dBFS (a sine of
    // amplitude A reads 20 log10 A in its bin), from 0 Hz in steps of
    // BinHz(); empty before the first full window, and without the spectrum.
    std::vector<double> SpectrumDb() const;
    double BinHz() const { return rate_ / kSpectrumPoints; }

  private:
    template <bool kSpectrum>
    void AddStereo(const float* samples, std::size_t frames);
    void EndStep();
    void AddWindow();

    double rate_;
    std::uint32_t channels_;
    bool spectrum_;
    std::uint64_t frames_ = 0;
    std::vector<double> peak_;
    std::vector<double> sumSquares_;
    // Level trace: the current step's sums, and each finished step's mean
    // square per channel (channels_ values a step).
    std::uint64_t stepFrames_;
    std::uint64_t inStep_ = 0;
    std::vector<double> stepSquares_;
    std::vector<double> trace_;
    // Spectrum: the mono samples of the window being filled, the window, the
    // summed power per bin and the windows summed.
    std::vector<double> pending_;  // kSpectrumPoints, the first held_ of them filled
    std::size_t held_ = 0;
    std::vector<double> hann_;
    double* fftIn_ = nullptr;
    fftw_complex* fftOut_ = nullptr;
    fftw_plan plan_ = nullptr;  // shared (fft_plans.h)
    std::vector<double> power_;
    std::uint64_t windows_ = 0;
};

// 20 log10 of a level, -infinity for 0.
double KzToDbfs(double level);
