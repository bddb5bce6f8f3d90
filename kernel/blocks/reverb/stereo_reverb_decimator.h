// The stereo reverb's 2:1 decimator (a first-order and a second-order allpass branch) with the
// smoothers stepped once per half-rate frame, held in locals over a run of frames: Frame(k) does
// frame k's steps, in frame order, so that the tanks can run it beside their sections.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/engine/block.h"

struct KzStereoReverbDecimator {
    static constexpr std::uint32_t kSmoothers = 4;
    // A row of steps: a block's half-rate frames.
    static constexpr std::uint32_t kRow = KZ_BLOCK_FRAMES / 2 + 1;

    // Frame 0 takes `first` and input[0], frame k > 0 input[2k - 1] and input[2k]: the call's
    // frames where they are, `first` the frame that waited from the call before (or the call's
    // first frame, where none waited and input starts at its second).
    const float* input;
    float first;
    float* halfRate;
    // Smoother i's state after frame k's step at steps[i][k]: the rows one after the other, so
    // that the loops beside the tanks address all four from one register.
    float (*steps)[kRow];
    // First-order branch output t and input w; second-order branch outputs v, v1, inputs u, u1.
    float t, w, v, v1, u, u1;
    float fade, fadeCoefficient, fadeIncrement;
    // The smoothers as the lanes of one vector (each lane's step is the scalar one).
    KzFloat4 state;
    KzFloat4 coefficient;
    KzFloat4 increment;

    // kSettled: the smoothers and the fade have settled (Settled) and the rows hold their states
    // for the run (FillSettledRows): a step would give each state back, so the frame takes none.
    template <bool kSettled = false>
    void Frame(std::uint32_t k) {
        if constexpr (!kSettled) {
            state = state * coefficient + increment;
            steps[0][k] = state[0];
            steps[1][k] = state[1];
            steps[2][k] = state[2];
            steps[3][k] = state[3];
        }
        const float x0 = k == 0 ? first : input[2 * k - 1];
        const float x1 = input[2 * k];
        // The 1e-15 keeps the branches' decay after the input stops out of the denormal range.
        t = 0.506f * x0 + w - 0.506f * t + KZ_ANTI_DENORMAL;
        w = x0;
        const float next =
            0.1165f * x1 + 1.0215f * u + u1 - 1.0215f * v - 0.1165f * v1 + KZ_ANTI_DENORMAL;
        u1 = u;
        u = x1;
        v1 = v;
        v = next;
        if constexpr (!kSettled) {
            fade = fade * fadeCoefficient + fadeIncrement;
        }
        halfRate[k] = (v + t) * 0.5f * fade;
    }

    // Whether a step gives every smoother's state and the fade's back, bit for bit (then every
    // later step does too: at rest, the usual case).
    bool Settled() const {
        const KzFloat4 stepped = state * coefficient + increment;
        return KzSameBits(fade * fadeCoefficient + fadeIncrement, fade) &&
               KzSameBits(stepped[0], state[0]) && KzSameBits(stepped[1], state[1]) &&
               KzSameBits(stepped[2], state[2]) && KzSameBits(stepped[3], state[3]);
    }

    // The steps Frame would store for frames 0 to m - 1 of settled smoothers: their states.
    void FillSettledRows(std::uint32_t m) {
        for (std::uint32_t i = 0; i < kSmoothers; ++i) {
            for (std::uint32_t k = 0; k < m; ++k) {
                steps[i][k] = state[i];
            }
        }
    }
};
