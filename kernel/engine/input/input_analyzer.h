// The input analyser: the converter of input layout 2. It reads both channels of interleaved
// stereo device input and writes one computed signal to the first two output buses (bus 3 and
// bus 29): the high-passed first channel and the high-passed, -24 dB second channel, cross-faded
// by how alike their levels are, then smoothed by an adaptive low-pass whose pole follows the
// ratio of high-band to low-band energy of the first channel.
//
// Runs inside the engine's processing call: no allocation, no locks.
//
// Two things keep it quick without changing a bit of its output. The histories are rings stored
// twice over (entry i also at i + kHistory), so one index moves per frame instead of every entry,
// and the ten newest entries always lie side by side, oldest first, for the means, which sum in
// that order. A silent channel's low-passes and level follower decay into subnormal numbers and
// settle on one, where each step gives its state back; the analyser notes such a fixed point
// (state, input and coefficient) and skips the step while all three stay the same, since the
// slow subnormal arithmetic would give the same bits again. The differences, guard additions and
// level product that a subnormal then reaches are formed from the bits where their result is
// known (the guard absorbs a subnormal; two subnormals subtract exactly as integers). On a long
// silence (the device's input during playback) the whole analyser settles: a frame then gives
// back every value it reads, so each later frame of the same input gives the same output and
// state. A block notes its state after its first frame; when its second frame, of the same input
// as all that follow, gave that state back bit for bit, the rest of the block is that output.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/input/sample_coding.h"
#include "kernel/engine/param_smoother.h"

class KzInputAnalyzer {
  public:
    static constexpr std::uint32_t kHistory = 10;
    // The peak holds change over when the running frame count exceeds this.
    static constexpr std::uint32_t kHoldFrames = 300;

    KzInputAnalyzer() = default;
    KzInputAnalyzer(const KzInputAnalyzer&) = delete;
    KzInputAnalyzer& operator=(const KzInputAnalyzer&) = delete;
    virtual ~KzInputAnalyzer() = default;

    void SetHost(const KzEngineContext* ctx);
    // Copies KZ_BLOCK_BUSES input and output bus pointers (a null set leaves that side unbound).
    void BindBuses(float* const* inputs, float* const* outputs);
    // Called on every engine reset and sample-rate change.
    void Reset();
    // Analyses `frames` (at most KZ_BLOCK_FRAMES) interleaved stereo frames of the given coding and
    // writes the result to output buses 0 and 1. Float samples that fail the finite-float rule
    // count as 0 so they never reach the recursive state.
    void Analyze(const std::uint8_t* source, std::uint32_t frames, KzSampleCoding coding);

    // Read-only views for owners and tests.
    float blend() const { return blend_; }
    float blendStep() const { return blendStep_; }
    float attack() const { return attack_; }
    float release() const { return release_; }
    std::uint32_t frameCounter() const { return frameCounter_; }
    float lowHold() const { return lowHold_; }
    float lowHoldNext() const { return lowHoldNext_; }
    float highHold() const { return highHold_; }
    float ratioHold() const { return ratioHold_; }
    float output() const { return smoothO_.state; }
    // Frames of blocks left out since the start because the analyser had settled.
    std::uint64_t settledFrames() const { return settledFrames_; }

  private:
    // A follower's step that gave its state back: the same state, input and coefficient give it
    // back again. All zero is such a step ((0 - 0) * 0 + 0 = 0).
    struct FixedPoint {
        std::uint32_t state = 0;
        std::uint32_t input = 0;
        std::uint32_t coefficient = 0;
    };
    // A history's window of kHistory entries, oldest first, from the ring's current start.
    using Ring = float[2 * kHistory];

    // Every value a frame reads and writes, histories as their windows (oldest first), which
    // are the same from any ring start: the frame index and the fixed-point notes (which only
    // save work) left out.
    struct Settled {
        static constexpr std::uint32_t kValues = 16 + 7 + 4 * kHistory;
        float values[kValues];
    };

    void AnalyzeFrame(float x0, float x1, std::uint32_t index);
    void Note(Settled& into) const;
    static float StepFollower(KzGainParamSmoother& follower, FixedPoint& fixed, float x);
    void Push(Ring& ring, float v);
    const float* Window(const Ring& ring) const { return ring + head_; }

    const KzEngineContext* host_ = nullptr;
    KzGainParamSmoother lp1_;  // 40 Hz low-pass of channel 1
    KzGainParamSmoother lp2_;  // 40 Hz low-pass of channel 2 (at -24 dB)
    KzGainParamSmoother e2_;   // level follower of |channel 2|
    float attack_ = 0.0f;
    float release_ = 0.0f;
    float blend_ = 0.0f;
    float blendStep_ = 0.0f;
    // Coefficient/state pairs: adaptive low-pass A, low band L, high band H, ratio R, output O.
    KzGainParamSmoother smoothA_;
    KzGainParamSmoother smoothL_;
    KzGainParamSmoother smoothH_;
    KzGainParamSmoother smoothR_;
    KzGainParamSmoother smoothO_;
    std::uint32_t frameCounter_ = 0;
    float lowHold_ = KZ_ANTI_DENORMAL;
    float lowHoldNext_ = KZ_ANTI_DENORMAL;
    float highHold_ = KZ_ANTI_DENORMAL;
    float highHoldNext_ = KZ_ANTI_DENORMAL;
    float ratioHold_ = KZ_ANTI_DENORMAL;
    float ratioHoldNext_ = KZ_ANTI_DENORMAL;
    // Histories: A's coefficient, the blend, the two high-passed channels. All four take one
    // entry per frame, so they share the ring's start: the oldest entry's index.
    Ring coefHistory_ = {};
    Ring blendHistory_ = {};
    Ring delay0_ = {};
    Ring delay1_ = {};
    std::uint32_t head_ = 0;
    FixedPoint lp1Fixed_;
    FixedPoint lp2Fixed_;
    FixedPoint e2Fixed_;
    std::uint64_t settledFrames_ = 0;
    float* in_[KZ_BLOCK_BUSES] = {};
    float* out_[KZ_BLOCK_BUSES] = {};
};
