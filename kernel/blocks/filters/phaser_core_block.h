// KzPhaserCoreBlock (type 0x230): four first-order allpass stages from input 0 to output 0, the
// coefficient of stage i read per frame from input i (1 to 4), with the output fed back into the
// first stage through a leaky differentiator (a high-pass that keeps DC out of the loop).
//
// The loop is stable whatever the stage coefficients do as long as the feedback gain times the
// high-pass's largest gain, 2 / (1 + kdc) at the Nyquist frequency, stays below 1; settings that
// would break that bound are refused with 2, and a rate change that breaks it lowers the gain.
//
// Parameters (f32; a value that fails the finite-float rule answers 0 and changes nothing; other
// ids answer 0): 1 f1 Hz (0 < v < 20000; kept, no effect on the sound), 2 high-pass corner f2 Hz
// (0 < v < 20000), 3 feedback gain dB (-60 .. 0). Out of range answers 2.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

class KzPhaserCoreBlock : public KzBlock {
  public:
    static constexpr float kDefaultFeedback = 0.0630957f;  // 10^(-1.2)
    // Largest accepted loop gain fb * 2 / (1 + kdc).
    static constexpr double kMaxLoopGain = 0.99;

    KzPhaserCoreBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    // Two phaser cores' feedback chains as two lanes of one loop, each lane in the scalar order
    // of Process (the single core runs at its chain of eighteen dependent operations a frame).
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    struct Stage {
        float state = 0.0f;
        float spare = 0.0f;  // a second word of the stage record; nothing reads it
    };

    // expf(-2 pi f / fs), the product formed in double (the smoothers' pole); the current kdc
    // without a host context.
    float PoleFor(float corner) const;
    void SetF1(float f);
    std::uint32_t SetF2(float f) { return SetLoop(fb_, f); }
    std::uint32_t SetFeedback(float gain) { return SetLoop(gain, f2_); }
    // Feedback gain and the corner f2 together, unless they break the loop's stability bound.
    std::uint32_t SetLoop(float gain, float f);

    // One core's state and buses in locals for the frame loops.
    struct Lane;
    // Every bus the loop reads and writes is bound.
    bool Bound() const;

    Stage stages_[4];
    float dc_ = 0.0f;    // feedback high-pass state
    float prev_ = 0.0f;  // previous output
    float fb_ = kDefaultFeedback;
    float kdc_ = 0.0f;  // feedback high-pass pole
    float f1_ = 200.0f;
    float f2_ = 200.0f;
};

// True when feedback gain fb with high-pass pole kdc keeps the loop gain below the bound.
bool KzPhaserLoopIsStable(float fb, float kdc);
