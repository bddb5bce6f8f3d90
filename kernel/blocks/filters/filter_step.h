// The per-sample recurrence shared by the filter sections: transposed direct form II with the
// anti-denormal value added to the output sum and to the first state sum, so that silence settles
// on a small normal value and never decays into denormals. Feedback words carry the sign that is
// added (f1 = -a1, f2 = -a2).
#pragma once

#include "kernel/engine/block.h"

struct KzSecondOrderWords {
    // Feed-forward and (added) feedback coefficients.
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float f1 = 0.0f;
    float f2 = 0.0f;
    // State.
    float s1 = 0.0f;
    float s2 = 0.0f;

    float Step(float x) {
        const float y = b0 * x + s1 + KZ_ANTI_DENORMAL;
        s1 = f1 * y + b1 * x + s2 + KZ_ANTI_DENORMAL;
        s2 = f2 * y + b2 * x;
        return y;
    }

    // Runs Step over n samples in order; in and out may be the same buffer.
    void Run(const float* in, float* out, std::uint32_t n) {
        float c1 = s1;
        float c2 = s2;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float x = in[i];
            const float y = b0 * x + c1 + KZ_ANTI_DENORMAL;
            c1 = f1 * y + b1 * x + c2 + KZ_ANTI_DENORMAL;
            c2 = f2 * y + b2 * x;
            out[i] = y;
        }
        s1 = c1;
        s2 = c2;
    }
};
