// The tuner's search frame by frame, the reference of its block-wise loops: the same pre-filter,
// a plain ring with interpolated reads, and every lag's difference added to its sum frame by
// frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/blocks/pitch/pitch_delay_line.h"
#include "kernel/blocks/pitch/tuner_block.h"

namespace kz_test {

// Runs the tuner's search one input frame at a time: each frame is pre-filtered, and on every
// other frame each lag's absolute difference against the delayed history is added to its sum until
// an analysis turns the sums into result_. sums_ and result_ are public for comparison.
class FrameByFrameTuner {
  public:
    FrameByFrameTuner(const KzEngineContext* host, float reference) : history_(1830) {
        preFilter_.SetHost(host);
        preFilter_.SetFrequency(host->rate * 0.25f);
        for (std::uint32_t i = 0; i < KzTunerBlock::kLagCount; ++i) {
            // Lag i sits i - 48 semitones from the reference, counted in history samples at half
            // the rate: i = 48 at 48000 Hz with reference 440 gives 24000 / 440 ≈ 54.5.
            const double ratio = std::pow(2.0, (static_cast<double>(i) - 48.0) / 12.0);
            lags_[i] = static_cast<float>(host->rate * 0.5 / (ratio * reference));
        }
    }

    void Process(const float* src, std::uint32_t frames) {
        for (std::uint32_t n = 0; n < frames; ++n) {
            const float v = preFilter_.Step(src[n] + 1e-12f);
            if (working_ != 0) {
                if (counter_ < KzTunerBlock::kFramesPerAnalysis) {
                    ++counter_;
                    for (std::uint32_t i = 0; i < KzTunerBlock::kLagCount; ++i) {
                        sums_[i] += std::fabs(history_.Read(lags_[i]) - v);
                    }
                } else {
                    result_ = KzTunerBlock::AnalyseSums(sums_, result_);
                    counter_ = 0;
                    std::memset(sums_, 0, sizeof sums_);
                }
                history_.Write(v + KZ_ANTI_DENORMAL);
            }
            // working_ starts at 1, so the first frame and every second one after it do the work.
            working_ ^= 1;
        }
    }

    float sums_[KzTunerBlock::kLagCount] = {};
    std::uint32_t result_ = 0;

  private:
    KzPitchDelayLine history_;
    KzGainParamSmoother preFilter_;
    float lags_[KzTunerBlock::kLagCount] = {};
    std::uint32_t counter_ = 0;
    std::uint8_t working_ = 1;
};

}  // namespace kz_test
