// Reads and sets a controlled state-variable filter's state (a friend of the class), for the
// tests that compare filters run different ways; and the frame loop as it was before a filter at
// rest skipped its steps, kept as the reference.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/blocks/filters/controlled_svf_block.h"

struct KzSvfSeriesProbe {
    static float Band(const KzBlock& b) {
        return static_cast<const KzControlledSvfBlock&>(b).band_;
    }
    static float Low(const KzBlock& b) { return static_cast<const KzControlledSvfBlock&>(b).low_; }
    static void SetState(KzBlock& b, float band, float low) {
        static_cast<KzControlledSvfBlock&>(b).band_ = band;
        static_cast<KzControlledSvfBlock&>(b).low_ = low;
    }

    // The filter stepped frame by frame with the anti-denormal addition on every frame, its
    // tuning formed and limited inside the recursion: the bits every faster loop must give.
    static void StepByFrames(KzBlock& base, std::uint32_t frames) {
        auto& b = static_cast<KzControlledSvfBlock&>(base);
        const float* x = b.in[0];
        const float* m = b.in[1];
        float* bandOut = b.out[0];
        float* lowOut = b.out[1];
        if (x == nullptr || bandOut == nullptr) {
            return;
        }
        if (b.enabled_ == 0 || b.on_ == 0 || m == nullptr) {
            if (bandOut != x) {
                std::memmove(bandOut, x, frames * sizeof(float));
            }
            if (lowOut != nullptr && lowOut != x) {
                std::memmove(lowOut, x, frames * sizeof(float));
            }
            return;
        }
        float band = b.band_;
        float low = b.low_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            float f = m[i] * b.k1_ + b.k0_;
            if (!(f > 0.0f)) {
                f = 0.0f;
            } else if (f > b.limit_) {
                f = b.limit_;
            }
            const float xi = x[i];
            bandOut[i] = band;
            if (lowOut != nullptr) {
                lowOut[i] = low;
            }
            const float hp = xi * b.gq_ - band * b.damping_ - low;
            band = band + f * hp;
            low = low + f * band + KZ_ANTI_DENORMAL;
        }
        b.band_ = band;
        b.low_ = low;
    }
};
