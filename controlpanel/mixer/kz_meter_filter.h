// The ballistics of a level meter: fast rise, slow fall, a held peak and a
// held clip indication, with short drop-outs to the floor bridged. Times are
// millisecond tick counts; differences are unsigned so the counter may wrap.
#pragma once

#include <cstdint>

class KzWren_MeterFilter {
  public:
    KzWren_MeterFilter() { Reset(); }
    virtual ~KzWren_MeterFilter() = default;

    void Update(std::uint32_t ticks, float dB, bool clip);
    // Everything back to -120 dB, nothing held.
    void Reset();

    float InputLevel() const { return input_; }
    float DisplayedLevel() const { return displayed_; }
    float Peak() const { return peak_; }
    bool ClipHeld() const { return clipHeld_ != 0; }
    void SetPeakHold(std::uint32_t ms) { peakHold_ = ms; }
    void SetClipHold(std::uint32_t ms) { clipHold_ = ms; }

  private:
    float input_ = 0.0f;
    float displayed_ = 0.0f;
    float peak_ = 0.0f;
    std::uint32_t peakTime_ = 0;
    std::uint32_t clipTime_ = 0;
    std::uint8_t clipHeld_ = 0;
    std::uint32_t floorCount_ = 0;
    float state_ = 0.0f;
    std::uint32_t peakHold_ = 500;
    std::uint32_t clipHold_ = 2000;
    float releaseState_ = 0.81f;
    float releaseInput_ = 0.19f;
    float attackState_ = 0.18f;
    float attackInput_ = 0.82f;
};
