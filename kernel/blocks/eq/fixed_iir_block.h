// KzFixedIirBlock (type 0x10c): a fixed third-order Butterworth low-pass with its corner at
// fs / 24 (2000 Hz at 48000 Hz, 1837.5 Hz at 44100 Hz), designed by the bilinear transform with
// K = tan(pi / 24). The coefficients do not depend on the rate; the block has no parameters.
//
// Each call runs at its recursion (a multiply and three dependent adds a frame); two twin blocks
// of channels A and B run as two lanes of one pair loop, each lane in the scalar order of
// Process.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

class KzFixedIirBlock : public KzBlock {
    friend struct KzFixedIirReference;  // the identity test

  public:
    // Input scale K^3 / (1 + 2K + 2K^2 + K^3) and the three feedback words (sign that is added).
    static constexpr float kInputScale = 0.00175493048f;
    static constexpr float kFeedback1 = 2.47782397f;
    static constexpr float kFeedback2 = -2.08334732f;
    static constexpr float kFeedback3 = 0.591483891f;

    KzFixedIirBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }  // no rate-dependent coefficients
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  private:
    // One block's state and buses in locals for the frame loops.
    struct Lane;

    // Scaled inputs and outputs, newest first.
    float x_[4] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};
    float y_[4] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL};
};
