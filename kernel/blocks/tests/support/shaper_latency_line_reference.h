// The oversampled shaper's output-1 delay as it ran before its ring moved into the block's
// object: a KzDelayLine of kMaxLatency samples of its own, tapped a block at a time (with the
// frame-by-frame tap for a line without its ring). Kept for the identity test of the ring that
// replaced it.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/blocks/shaper/oversampled_shaper_block.h"
#include "kernel/engine/delay_line.h"

// (A friend of the shaper, to read its ring and latency.)
struct KzShaperLatencyLineReference {
    static constexpr std::uint32_t kMaxLatency = KzOversampledShaperBlock::kMaxLatency;

    KzDelayLine line{kMaxLatency};

    // dry[i] = the tap at `delay` for each frame of x, the ring and position left as frame by
    // frame taps leave them. x and dry may be the same buffer.
    void Tap(const float* x, float* dry, std::uint32_t delay, std::uint32_t n) {
        const std::uint32_t length = line.Length();
        if (length == 0 || length > kMaxLatency) {
            for (std::uint32_t i = 0; i < n; ++i) {
                dry[i] = line.TapInteger(x[i], delay);
            }
            return;
        }
        const std::uint32_t d = delay == 0 || delay >= length ? length : delay;
        float* ring = line.Ring();
        const std::uint32_t position = line.Position();
        const std::uint32_t fromRing = d < n ? d : n;
        float head[kMaxLatency];
        for (std::uint32_t i = 0; i < fromRing; ++i) {
            head[i] = ring[(position + length - d + i) % length];
        }
        const std::uint32_t kept = length < n ? length : n;
        for (std::uint32_t i = n - kept; i < n; ++i) {
            ring[(position + i) % length] = x[i];
        }
        std::memmove(dry + fromRing, x, (n - fromRing) * sizeof(float));
        std::memcpy(dry, head, fromRing * sizeof(float));
        line.SetPosition((position + n) % length);
    }

    static KzOversampledShaperBlock::LatencyRing& RingOf(KzOversampledShaperBlock& block) {
        return block.latencyLine_;
    }
};
