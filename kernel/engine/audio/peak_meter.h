// Peak meter and the 8-byte meter entry that every meter reader of the driver and the tone
// engine fills (thirty entries make one meter set).
//
// The meter keeps the largest magnitude fed since the last read and raises a clip flag after more
// than `overLimit` consecutive samples that each went over full scale and above the running peak.
// Pure computation: the caller gives the meter exclusive access.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/engine/audio/audio_member.h"
#include "shared/kz_result.h"

// Level of a meter that saw only silence.
inline constexpr float KZ_METER_FLOOR_DB = -300.0f;

struct KzMeterEntry {
    // Only the lowest byte is written (0 or 1); the upper bytes keep what the caller put there,
    // so callers hand in zeroed entries.
    std::uint32_t clip;
    // dB full scale (1.0 = 0 dB), or exactly KZ_METER_FLOOR_DB for a peak of 0.
    float db;
};
static_assert(sizeof(KzMeterEntry) == 8);

class KzPeakMeter : public KzAudioMember {
  public:
    static constexpr float kClipThreshold = 1.0f;
    static constexpr std::uint32_t kOverLimit = 3;

    // Takes one produced sample's magnitude |v|.
    void Feed(float magnitude) {
        if (!(magnitude > peak_)) {
            overCount_ = 0;
            return;
        }
        peak_ = magnitude;
        if (magnitude < threshold_) {
            overCount_ = 0;
            return;
        }
        // At or over full scale: pin the peak to the threshold so a read reports at most 0 dB.
        ++overCount_;
        peak_ = threshold_;
        if (overCount_ > overLimit_) {
            clip_ = 1;
        }
    }

    // Takes the magnitudes |values[i]| of n samples, in order, as n calls of Feed would;
    // `largest` is the largest of them, NaN left out (0 when there is none). Below the clip
    // threshold a block can only raise the peak and clear the over counter, so no sample is
    // visited; a block that reaches it is fed sample by sample.
    void FeedBlock(const float* values, std::uint32_t n, float largest) {
        if (n == 0) {
            return;
        }
        if (largest < threshold_) {
            // Every sample is below full scale or not a number: each Feed clears the over
            // counter, and the peak ends at the largest of the block and the peak before it.
            overCount_ = 0;
            if (largest > peak_) {
                peak_ = largest;
            }
            return;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            Feed(std::fabs(values[i]));
        }
    }

    // Writes the clip flag and the level in dB, then starts a new interval (peak 0, flag 0).
    // KZ_E_INVALIDARG for a null entry (meter untouched).
    KzResult ReadDb(KzMeterEntry* entry);

    // The peak as a 16-bit level (peak x 32767, limited, truncated); clears the peak alone.
    std::int32_t ReadAndClear();

    // Answers the clip flag and clears it; peak and over counter stay.
    bool TakeClip() {
        const bool clipped = clip_ != 0;
        clip_ = 0;
        return clipped;
    }

    // Clears peak, over counter and clip flag (owners that restart metering).
    void Clear() {
        peak_ = 0.0f;
        overCount_ = 0;
        clip_ = 0;
    }

    float peak() const { return peak_; }
    std::uint32_t overCount() const { return overCount_; }
    bool clipped() const { return clip_ != 0; }

  private:
    float peak_ = 0.0f;
    std::uint32_t overCount_ = 0;
    std::uint8_t clip_ = 0;
    float threshold_ = kClipThreshold;
    std::uint32_t overLimit_ = kOverLimit;
};
