// The input analyser: the converter of input layout 2. It reads both channels of interleaved
// stereo device input and writes one computed signal to the first two output buses (bus 3 and
// bus 29): the high-passed first channel and the high-passed, -24 dB second channel, cross-faded
// by how alike their levels are, then smoothed by an adaptive low-pass whose pole follows the
// ratio of high-band to low-band energy of the first channel.
//
// Runs inside the engine's processing call: no allocation, no locks.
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

  private:
    void AnalyzeFrame(float x0, float x1, std::uint32_t index);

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
    // Histories, oldest first: A's coefficient, the blend, the two high-passed channels.
    float coefHistory_[kHistory] = {};
    float blendHistory_[kHistory] = {};
    float delay0_[kHistory] = {};
    float delay1_[kHistory] = {};
    float* in_[KZ_BLOCK_BUSES] = {};
    float* out_[KZ_BLOCK_BUSES] = {};
};
