// The stereo reverb's 2:1 decimator (a first-order and a second-order allpass branch) with the
// smoothers stepped once per half-rate frame, held in locals over a run of frames: Frame(k) does
// frame k's steps, in frame order, so that the tanks can run it beside their sections.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

struct KzStereoReverbDecimator {
    static constexpr std::uint32_t kSmoothers = 4;

    const float* input;  // frame k takes input[2k] and input[2k + 1]
    float* halfRate;
    float* steps[kSmoothers];  // each smoother's state after frame k's step
    // First-order branch output t and input w; second-order branch outputs v, v1, inputs u, u1.
    float t, w, v, v1, u, u1;
    float fade, fadeCoefficient, fadeIncrement;
    float state[kSmoothers];
    float coefficient[kSmoothers];
    float increment[kSmoothers];

    void Frame(std::uint32_t k) {
#pragma GCC unroll 4
        for (std::uint32_t i = 0; i < kSmoothers; ++i) {
            state[i] = state[i] * coefficient[i] + increment[i];
            steps[i][k] = state[i];
        }
        const float x0 = input[2 * k];
        const float x1 = input[2 * k + 1];
        // The 1e-15 keeps the branches' decay after the input stops out of the denormal range.
        t = 0.506f * x0 + w - 0.506f * t + KZ_ANTI_DENORMAL;
        w = x0;
        const float next =
            0.1165f * x1 + 1.0215f * u + u1 - 1.0215f * v - 0.1165f * v1 + KZ_ANTI_DENORMAL;
        u1 = u;
        u = x1;
        v1 = v;
        v = next;
        fade = fade * fadeCoefficient + fadeIncrement;
        halfRate[k] = (v + t) * 0.5f * fade;
    }
};
