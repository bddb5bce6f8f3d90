// The stereo reverb's output stage a half-rate frame at a time, held in locals over a call: frame
// f's two tank outputs into the wet mix, the seven-tap kernel's two full-rate samples and the two
// output sections over every full-rate frame that is then ready. Each value is the one the
// block-at-a-time stage (the mix four frames at a time, the kernel, the sections in step) gives,
// bit for bit, so the stage can run beside the tanks' sections as their frames leave them
// (KzStereoReverbFeed) and finish after them. The sections take the full-rate frames a frame
// readies a step later (Section, between the tanks' own section vectors), so that both chains'
// operations lie side by side in the instruction stream and neither waits on the other's; the
// two sections run as two lanes of one vector, B a frame behind A (half the instructions).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/filters/filter_step.h"
#include "kernel/blocks/reverb/stereo_reverb_decimator.h"
#include "kernel/engine/block.h"

struct KzStereoReverbOutputStage {
    // The seven-tap interpolation kernel, k0 to k6.
    static constexpr float kKernel[7] = {0.0715f, 0.2377f, 0.4313f, 0.519f,
                                         0.4313f, 0.2377f, 0.0715f};

    // By half-rate frame: rows 0 and 1 each tank's damping steps, rows 2 and 3 its wet level.
    const float (*steps)[KzStereoReverbDecimator::kRow];
    KzFloat4 decay;        // each tank's decay in lanes 0 and 1
    const float* staging;  // the full-rate samples, frame i at staging[i]
    float* staged;         // frame f's two samples land at staged[2 f] and staged[2 f + 1]
    float* sectioned;      // the sections' output, frame i at sectioned[i]
    float* mixed;          // frame f's mix value lands at mixed[f]
    std::uint32_t frames;  // full-rate frames of the call
    KzFloat4 previous;     // each tank's cascade output of the frame before, lanes 0 and 1
    float mix[3];          // the last three mix values, oldest first
    KzSecondOrderWords a;  // the sections' words, their states current after Finish
    KzSecondOrderWords b;
    // From the call's first frame through the sections to Finish: A's words in lane 0 and B's in
    // lane 1 (b0's lanes 2 and 3 zero); the second states and their words in lanes 2 and 3 of the
    // first ones' vectors, so that one vector's operations update both (one register of state on
    // the chain where two took a register each); and A's output of the frame before, which B
    // takes next.
    KzFloat4 b0 = {};
    KzFloat4 b12 = {};  // b1 A, b1 B, b2 A, b2 B
    KzFloat4 f12 = {};  // f1 A, f1 B, f2 A, f2 B
    KzFloat4 s12 = {};  // s1 A, s1 B, s2 A, s2 B
    float waiting = 0.0f;
    std::uint32_t next;   // the next full-rate frame for the sections
    std::uint32_t left;   // half-rate frames through Left
    std::uint32_t ready;  // full-rate frames staged (up to `frames`)

    // Frame f's cascade outputs x (before the damping stage) as they leave the tanks, in frame
    // order from 0, with the frame's damping and wet steps in the lanes of rows (damping A and B,
    // wet A and B), as the decimator holds them after the frame: the two damping stages and the
    // two wet products each in two lanes of one vector, each lane's operations the scalar ones.
    void Left(std::uint32_t f, float xA, float xB, KzFloat4 rows) {
        const KzFloat4 x = {xA, xB, 0.0f, 0.0f};
        const KzFloat4 out = (decay - rows) * x + rows * previous;
        previous = x;
        left = f + 1;
        const KzFloat4 wet = __builtin_shufflevector(rows, rows, 2, 3, 2, 3);
        const KzFloat4 wetted = (out + KzSplat<KzFloat4>(KZ_ANTI_DENORMAL)) * wet;
        Mix(f, wetted[0] + wetted[1]);
    }

    // Frame f's tank outputs (the damping stage's), in frame order.
    void Output(std::uint32_t f, float outA, float outB) {
        Mix(f, (outA + KZ_ANTI_DENORMAL) * steps[2][f] + (outB + KZ_ANTI_DENORMAL) * steps[3][f]);
    }

    // Frame f's mix value s0, in frame order: the kernel's two full-rate samples.
    void Mix(std::uint32_t f, float s0) {
        const float s3 = mix[0];
        const float s2 = mix[1];
        const float s1 = mix[2];
        staged[2 * f] = kKernel[1] * s3 + kKernel[3] * s2 + kKernel[5] * s1;
        staged[2 * f + 1] = kKernel[0] * s3 + kKernel[2] * s2 + kKernel[4] * s1 + kKernel[6] * s0;
        mixed[f] = s0;
        mix[0] = s2;
        mix[1] = s1;
        mix[2] = s0;
        const auto end = static_cast<std::uint32_t>(staged + 2 * f + 2 - staging);
        ready = end < frames ? end : frames;
    }

    // Whether two staged frames wait for the sections.
    bool TwoReady() const { return ready - next >= 2; }

    // The next staged frame through section A and the one before it through B, each lane's
    // operations KzSecondOrderWords::Step's (the caller's to know a frame waits; kStarted: and
    // that the call's first frame went through already, so the lanes hold the words).
    template <bool kStarted = false>
    void Section() {
        const float x = staging[next];
        if (!kStarted && next == 0) {
            waiting = a.Step(x);
            b0 = KzFloat4{a.b0, b.b0, 0.0f, 0.0f};
            b12 = KzFloat4{a.b1, b.b1, a.b2, b.b2};
            f12 = KzFloat4{a.f1, b.f1, a.f2, b.f2};
            s12 = KzFloat4{a.s1, b.s1, a.s2, b.s2};
        } else {
            // Lanes 0 and 1: y = b0 x + s1 + ad, then s1 = f1 y + b1 x + s2 + ad; lanes 2 and 3:
            // s2 = f2 y + b2 x, whose two further adds are of -0, which gives every value back
            // bit for bit (y's lanes 2 and 3 are taken by nothing).
            const KzFloat4 ad = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, -0.0f, -0.0f};
            const KzFloat4 in = {x, waiting, x, waiting};
            const KzFloat4 y = b0 * in + s12 + KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
            const KzFloat4 yy = __builtin_shufflevector(y, y, 0, 1, 0, 1);
            const KzFloat4 second =
                __builtin_shufflevector(s12, KzSplat<KzFloat4>(-0.0f), 2, 3, 4, 5);
            s12 = f12 * yy + b12 * in + second + ad;
            sectioned[next - 1] = y[1];
            waiting = y[0];
        }
        ++next;
    }

    // The sections over the frames up to `end`.
    void Sections(std::uint32_t end) {
        while (next < end) {
            Section();
        }
    }

    // After the last Section: the last frame through B, the states back into a and b.
    void Finish() {
        if (next == 0) {
            return;
        }
        a.s1 = s12[0];
        a.s2 = s12[2];
        b.s1 = s12[1];
        b.s2 = s12[3];
        sectioned[next - 1] = b.Step(waiting);
    }
};

// The decimator as the tanks' feed, with the output stage taking their frames as they leave
// (kSettled: the decimator's settled frames, its rows filled before the run).
template <bool kSettled>
struct KzStereoReverbFeedOf {
    KzStereoReverbDecimator decimator;
    KzStereoReverbOutputStage output;

    void Frame(std::uint32_t k) { decimator.Frame<kSettled>(k); }
    // Right after Frame(f): frame f's damping and wet steps are the decimator's smoothers.
    void Left(std::uint32_t f, float xA, float xB) { output.Left(f, xA, xB, decimator.state); }
    bool TwoReady() const { return output.TwoReady(); }
    template <bool kStarted = false>
    void Section() {
        output.Section<kStarted>();
    }
};
using KzStereoReverbFeed = KzStereoReverbFeedOf<false>;
using KzStereoReverbSettledFeed = KzStereoReverbFeedOf<true>;
