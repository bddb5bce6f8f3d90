// KzMultiModeFilterSection: a second-order section formed as the product of two first-order
// sections (low-pass, inverted high-pass, low shelf, high shelf), each with its own smoothed
// frequency and gain. Embedded by blocks like KzBiquadSection: Design once per processed block,
// ProcessSample per sample. Pure computation: no allocation, no locks.
//
// Parameter ids: 0 and 1 the mode (the 32-bit integer), 2 frequency 1 (Hz), 3 gain 1 (dB),
// 4 frequency 2 (Hz), 5 gain 2 (dB). Modes:
//   0 pass; 1 low-pass x low-pass; 2 inverted high-pass x inverted high-pass;
//   3 low-pass x inverted high-pass (an inverted band-pass); 4 low shelf x low shelf;
//   5 high shelf x high shelf; 6 low shelf x high shelf; above 6 all coefficients 0.
// The smoothed targets start at 0 (0 Hz, 0 dB) until set: set the frequencies before selecting
// a mode that uses them.
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/filter_step.h"
#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

inline constexpr std::uint32_t KZ_MULTIMODE_MODE_COUNT = 7;

class KzMultiModeFilterSection : public KzObject {
  public:
    static constexpr std::uint32_t kParamMode = 0;
    static constexpr std::uint32_t kParamModeAlias = 1;
    static constexpr std::uint32_t kParamFrequency1 = 2;
    static constexpr std::uint32_t kParamGain1 = 3;
    static constexpr std::uint32_t kParamFrequency2 = 4;
    static constexpr std::uint32_t kParamGain2 = 5;

    KzMultiModeFilterSection() = default;

    // Stores the context, hands it to the smoothers, then Reset. The smoothers keep their
    // constructed pole until the first Update.
    void SetHost(const KzEngineContext* ctx) override;
    // State to 1e-15; the smoothed values jump to their targets.
    virtual void Reset();
    // Repairs the gain-2 and frequency-2 copies (to 0) and the state words (to 1e-15) when they
    // fail the finite-float rule, adds the smoothers' repairs; answers the count.
    virtual std::uint32_t Sanitize();
    // See the ids above; a float that fails the finite-float rule (any id but 0 and 1) and a
    // frequency outside 0 <= f < fs/2 answer 2 and change nothing; unknown ids answer 0.
    virtual std::uint32_t SetParam(std::uint32_t id, const std::uint32_t* value) {
        return Params().Apply(*this, id, value, host);
    }

    // After a sample-rate change: the smoothers recompute, their corner becomes 128 Hz, and the
    // mode is set again (which resets the section).
    void Update();
    // Once per processed block: glide the parameters one step and combine the two first-order
    // sections of the current mode.
    void Design();
    // Whether, right after a Design, another would write the same bits and leave the smoothers
    // as they are (each smoother's next step leaves it where it is), the host's rate unchanged;
    // then so would every later one while the section's members and the rate stay.
    bool Settled() const;

    float ProcessSample(float x) { return words_.Step(x); }
    void ProcessBlock(const float* in, float* out, std::uint32_t n) { words_.Run(in, out, n); }

    std::uint32_t Mode() const { return mode_; }
    float Frequency1() const { return frequency1_; }
    float Gain1() const { return gain1_; }
    float Frequency2() const { return frequency2_; }
    float Gain2() const { return gain2_; }
    // Combined coefficients (b0..b2 = B0..B2, f1, f2 = A1, A2) and state.
    const KzSecondOrderWords& Words() const { return words_; }
    // Stores the state of a copy of Words() that a frame loop stepped in a local.
    void StoreState(const KzSecondOrderWords& stepped) {
        words_.s1 = stepped.s1;
        words_.s2 = stepped.s2;
    }

  private:
    static const KzParamTableOf<KzMultiModeFilterSection>& Params();
    // The mode word; the parameters jump to their targets.
    void SetMode(std::uint32_t mode);
    void SetFrequency1Target(float f) { frequency1Smoother_.SetTarget(f); }
    void SetGain1Target(float db) { gain1Smoother_.SetTarget(db - KZ_ANTI_DENORMAL); }
    void SetFrequency2Target(float f) { frequency2Smoother_.SetTarget(f); }
    void SetGain2Target(float db) { gain2Smoother_.SetTarget(db - KZ_ANTI_DENORMAL); }

    KzParamSmoother gain1Smoother_;
    KzParamSmoother gain2Smoother_;
    KzParamSmoother frequency1Smoother_;
    KzParamSmoother frequency2Smoother_;
    float frequency1_ = 1000.0f;
    float gain1_ = 0.0f;
    KzSecondOrderWords words_;
    float gain2_ = 0.0f;
    float frequency2_ = 1000.0f;
    std::uint32_t mode_ = 0;
};
