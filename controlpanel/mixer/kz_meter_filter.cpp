#include "controlpanel/mixer/kz_meter_filter.h"

#include <algorithm>
#include <cmath>

namespace {

// Readings at or below this are the floor (silence or a warm-up value).
constexpr float kFloorDb = -200.0f;
// Floor readings bridged before the fourth is shown.
constexpr std::uint32_t kBridgedFloors = 3;
// An infinite reading is held to this far beyond anything a meter shows, so
// the smoother can always come back from it.
constexpr float kLimitDb = 1000.0f;
constexpr float kResetDb = -120.0f;

}  // namespace

void KzWren_MeterFilter::Update(std::uint32_t ticks, float dB, bool clip) {
    // A reading that is not a number says nothing about the level: keeping it
    // would leave the smoother, and so the meter, stuck on NaN for good.
    if (!std::isnan(dB)) {
        dB = std::clamp(dB, -kLimitDb, kLimitDb);
        if (dB > kFloorDb) {
            floorCount_ = 0;
            input_ = dB;
        } else if (floorCount_ >= kBridgedFloors) {
            input_ = dB;
        } else {
            ++floorCount_;
        }
    }

    if (displayed_ < input_) {
        state_ = attackInput_ * input_ + attackState_ * state_;
    } else {
        state_ = releaseInput_ * input_ + releaseState_ * state_;
    }
    displayed_ = state_;

    if (peak_ < input_) {
        peak_ = input_;
        peakTime_ = ticks;
    } else if (ticks - peakTime_ > peakHold_) {
        peak_ = input_;
    }

    if (clip) {
        clipTime_ = ticks;
        clipHeld_ = 1;
    } else if (clipHeld_ != 0 && ticks - clipTime_ > clipHold_) {
        clipHeld_ = 0;
    }
}

void KzWren_MeterFilter::Reset() {
    input_ = kResetDb;
    displayed_ = kResetDb;
    peak_ = kResetDb;
    state_ = kResetDb;
    peakTime_ = 0;
    clipTime_ = 0;
    clipHeld_ = 0;
    floorCount_ = 0;
}
