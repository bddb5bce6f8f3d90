// KzLatencyRing: a delay of at most N samples kept inside its owner's object. A line that short
// in an allocation of its own cost a call a read of the line's object and one of its ring, each
// on a cache line nothing else of the call touches; here the samples lie beside the owner's other
// state. The owner taps it a block at a time through Ring and Position; clearing and repairs are
// those of a KzDelayLine of N samples (which a block built without memory would have had empty;
// this one always has its samples).
#pragma once

#include <cstdint>

#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"

template <std::uint32_t N>
class KzLatencyRing {
    static_assert(N >= 1, "a ring holds a sample at least");

  public:
    // N samples of 1e-15, as a line's allocation fills them.
    KzLatencyRing() { Clear(); }

    static constexpr std::uint32_t Length() { return N; }
    std::uint32_t Position() const { return position_; }
    void SetPosition(std::uint32_t p) { position_ = p; }
    float* Ring() { return samples_; }
    const float* Ring() const { return samples_; }

    // Every sample 1e-15, the write position 0.
    void Clear() {
        for (float& s : samples_) {
            s = KZ_ANTI_DENORMAL;
        }
        position_ = 0;
    }
    // Replaces every NaN, infinite or denormal sample by 1e-15; answers how many.
    std::uint32_t Sanitize() {
        std::uint32_t replaced = 0;
        for (float& s : samples_) {
            replaced += KzSanitizeValue(s, KZ_ANTI_DENORMAL);
        }
        return replaced;
    }

  private:
    float samples_[N];
    std::uint32_t position_ = 0;
};
