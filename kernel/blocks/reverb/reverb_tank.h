// KzReverbTank: one feedback loop of the half-rate stereo reverb. A long main line read at a
// smoothed whole-sample delay, a Schroeder allpass on a short line, a cascade of twenty
// identical second-order allpass sections and a damping and decay stage; what leaves the loop
// is written back into the main line with the input.
//
// The loop's gain is that of the damping stage, out = (decay - J) x + J x_prev, at most
// |decay - J| + |J| (the allpasses pass every frequency at unit gain): a decay and damping that
// would make it reach 1 are not taken (stereo_reverb_block.h), nor an allpass gain of magnitude
// above 1, whose own line would grow.
#pragma once

#include <cstdint>

#include "kernel/blocks/delay/allpass_delay_line.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

struct KzReverbTank {
    static constexpr std::uint32_t kSections = 20;
    // Most frames Run takes in one wavefront (a block's half-rate frames); longer runs, and runs
    // with a delay of one to three frames, go frame by frame (reverb_tank_run.cpp).
    static constexpr std::uint32_t kMaxFrames = KZ_BLOCK_FRAMES / 2 + 1;
    static constexpr float kMainLineSeconds = 3.1f;
    static constexpr float kFallbackA2 = 0.2f;
    static constexpr float kFallbackA1 = 0.1f;

    KzReadWriteDelayLine mainLine{0u};
    KzParamSmoother delay;  // half-rate samples
    KzAllpassDelayLine allpass{0u};
    float decay = 0.0f;
    float protoA = 0.2f;
    float protoB = 0.1f;
    float delaySeconds = 0.5f;
    float allpassSeconds = 0.01f;
    float previous = KZ_ANTI_DENORMAL;  // the cascade's previous output
    float a2 = kFallbackA2;
    float a1 = kFallbackA1;
    float p[kSections] = {};
    float q[kSections] = {};

    // Section coefficients from the prototype (a, b) at `rate`; the fallback (0.2, 0.1) when
    // the prototype or the result lies outside the stability triangle.
    void DesignSections(float rate);
    // Main line of trunc(rate/2 x 3.1) samples, allpass line of trunc(rate/2 x allpass seconds)
    // (kept when that is 0 or more than a ring holds). Under the engine lock once `locked` (the
    // block is built).
    void SizeLines(const KzEngineContext* host, float rate, bool locked);
    void ResizeAllpass(const KzEngineContext* host, float rate, bool locked);
    // Every state value 1e-15, both lines cleared.
    void Clear();
    // States and stored settings that fail the finite-float rule, plus the lines and smoother.
    std::uint32_t Sanitize();
    bool HasLines() const { return mainLine.HasStorage() && allpass.HasStorage(); }

    // Largest gain of the damping stage with damping target j and decay d.
    static double LoopGain(float d, float j);

    // m half-rate frames as m calls of Step (same bits): h the decimated input, j the damping
    // smoother's steps, out the loop's outputs. State and line positions live in locals over
    // the frames and are stored once at the end.
    void Run(const float* h, const float* j, float* out, std::uint32_t m);
    // Both tanks of a reverb over the same input, as Run on each (same bits); when both can
    // run as a wavefront their sections run side by side in one.
    static void RunPair(KzReverbTank (&tanks)[2], const float* h, const float* const (&j)[2],
                        float* const (&out)[2], std::uint32_t m);
    // RunPair with frames produced on the way: feed.Frame(k) writes frame k's h[k] and j[.][k],
    // in frame order, before anything reads them (beside the sections' steps when the tanks
    // run staged). Instantiated for the stereo reverb's decimator.
    template <typename Feed>
    static void RunPairFed(KzReverbTank (&tanks)[2], Feed& feed, const float* h,
                           const float* const (&j)[2], float* const (&out)[2], std::uint32_t m);
    // The whole delays of a reverb's two tanks over a run of m frames and how each runs: a tank
    // that can run as a wavefront has its delay smoother advanced over the run here, one that
    // cannot steps it frame by frame when it runs, so a plan is made once and run once.
    struct Plan {
        std::uint32_t m = 0;
        std::uint32_t back[2][kMaxFrames];
        bool wavefront[2];
        bool early[2];
    };
    static void MakePlan(KzReverbTank (&tanks)[2], std::uint32_t m, Plan& plan);
    // RunPairFed on a plan made for these tanks and m; where `wide` and the plan runs both tanks
    // staged (every read before the run's writes), the two tanks as the halves of one 256-bit
    // vector, each lane's operations those of the four-lane loop (only for a processor with the
    // wide loops: the caller's to know). There a feed with Left(f, xA, xB) gets the frames that
    // leave the cascades in the full steps, in frame order from 0, after feed.Frame(f).
    template <typename Feed>
    static void RunPlannedFed(KzReverbTank (&tanks)[2], Feed& feed, const float* h,
                              const float* const (&j)[2], float* const (&out)[2], const Plan& plan,
                              bool wide);
    // One half-rate frame: h is the decimated input, j the damping smoother's step.
    float Step(float h, float j) {
        // Read before this frame's write; delays of 0 or of the line's length and more read the
        // oldest sample. Limited as a float before the conversion (NaN reads the oldest).
        const float d = delay.Step();
        const float length = static_cast<float>(mainLine.Length());
        const std::uint32_t back = d >= 1.0f && d < length ? static_cast<std::uint32_t>(d) : 0u;
        const float r = mainLine.ReadBack(back);
        float x = allpass.AllpassFull(r + KZ_ANTI_DENORMAL) + KZ_ANTI_DENORMAL;
        const float c2 = a2;
        const float c1 = a1;
        for (std::uint32_t s = 0; s < kSections; ++s) {
            const float y = c2 * x + q[s];
            q[s] = c1 * (x - y) + p[s];
            p[s] = x - c2 * y;
            x = y;
        }
        const float out = (decay - j) * x + j * previous;
        previous = x;
        mainLine.Write(out + h + KZ_ANTI_DENORMAL);
        return out;
    }
};
