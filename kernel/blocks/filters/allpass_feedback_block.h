// KzAllpassFeedbackBlock (type 0x20e) and KzAllpassFeedbackVariantBlock (type 0x10026): four
// first-order allpass stages in a loop with feedback gain k. Input 0 is the audio, input 1 the
// allpass coefficient g for the frame; each stage is y = in_prev + g (in - y_prev).
// Output 0 is the chain output; output 1 is the third stage's output one frame late (0x20e) or
// the chain output again (0x10026).
//
// Parameter 3: the feedback gain in dB (k = 10^(v/20)); 0 dB or more is refused with 2 (with a
// unit-gain allpass loop the feedback would never decay). A value that fails the finite-float
// rule answers 2; other ids answer 3.
//
// Each call runs at its loop's recursion (fifteen dependent operations a frame); two twin blocks
// of channels A and B run as two lanes of one pair loop, each lane in the scalar order of
// Process.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

class KzAllpassFeedbackBlock : public KzBlock {
    friend struct KzAllpassFeedbackReference;  // the identity test

  public:
    KzAllpassFeedbackBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
        : KzAllpassFeedbackBlock(host, inputs, outputs, false) {}

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }
    // Both types share the loop: a 0x20e and a 0x10026 pair too, each lane writing its own
    // second output.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    KzAllpassFeedbackBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                           bool chainOutputTwice);
    const KzParamTable* Params() const override;

  private:
    // One block's state and buses in locals for the frame loops.
    struct Lane;

    bool chainOutputTwice_;
    float k_ = KZ_ANTI_DENORMAL;   // feedback gain
    float s0_ = KZ_ANTI_DENORMAL;  // previous input of stage 1
    float s1_ = KZ_ANTI_DENORMAL;  // stage outputs
    float s2_ = KZ_ANTI_DENORMAL;
    float s3_ = KZ_ANTI_DENORMAL;
    float s4_ = KZ_ANTI_DENORMAL;
};

class KzAllpassFeedbackVariantBlock : public KzAllpassFeedbackBlock {
  public:
    KzAllpassFeedbackVariantBlock(const KzEngineContext* host, float* const* inputs,
                                  float* const* outputs)
        : KzAllpassFeedbackBlock(host, inputs, outputs, true) {}
};
