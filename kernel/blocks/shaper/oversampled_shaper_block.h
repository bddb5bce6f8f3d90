// KzOversampledShaperBlock (type 0x103): the drive stage of the preamp. Per frame of input 0 a
// level-dependent bias is added to the driven signal; the result is interpolated to 1, 2, 4 or 6
// times the rate, shaped by one of seven curves (shaper_curves.h), decimated back, and passed
// through a 30 Hz DC blocker to output 0. Output 1 is input 0 delayed by the latency that matches
// the shaped path (1 to 3 frames); every frame of it is written before anything reads it (the
// type table marks it so).
//
// Front end, per frame with x = input 0:
//   e = (e - D) c18 + D                      drive, gliding at 18 Hz towards D
//   f = e x + 1e-10
//   h = (beta f + 1e-10) f, limited to +-e   the bias term
//   b = (b - h) cB + h                       bias low-pass (0.1 Hz until parameter 4)
//   base sample = f + b
//
// Parameters (a non-finite value answers 2, except for the integers 1 and 8; other ids 1):
//   1 curve (integer; numbers other than 1 to 7 leave the signal unshaped)
//   2 drive in dB: D = 10^(v/20) + 1e-15      6 curve-4 value P6 = v + 1e-15
//   3 bias beta = v + 1e-15                   7 level-follower frequency (Hz, >= 0)
//   4 bias low-pass frequency (Hz, >= 0)      8 oversampling factor (integer 1, 2, 4 or 6)
//   5 curve-4 value P5 = v + 1e-15            9 knee threshold in dB (below 0 dB)
// A frequency below 0, a factor without a path, a threshold at or above 0 dB (the knee's pole)
// and a drive whose gain overflows answer 2 and change nothing.
//
// The factor's interpolator table exists only at 44100 and 48000 Hz. Configure (after
// construction, parameter 8 and Update) takes the factor's histories, table and latency when the
// rate has them and answers 0; at another rate it answers 1 and the block keeps running the
// configuration it has (factor 1 needs no table and is taken at any rate). Parameter 8 and Update
// answer what Configure answers. The new configuration is exchanged under the engine lock once
// the block is built, since processing reads it; nothing is allocated or freed there.
#pragma once

#include <cstdint>

#include "kernel/blocks/shaper/dc_blocker.h"
#include "kernel/blocks/shaper/oversampler.h"
#include "kernel/blocks/shaper/shaper_curves.h"
#include "kernel/engine/block.h"
#include "kernel/engine/delay_line.h"
#include "kernel/engine/param_smoother.h"

class KzOversampledShaperBlock : public KzBlock {
    friend struct KzPreampReferenceLoop;  // the identity test

  public:
    static constexpr std::uint32_t kDefaultFactor = 6;
    static constexpr float kDriveSmoothing = 18.0f;  // Hz
    static constexpr float kBiasSmoothing = 0.1f;    // Hz, until parameter 4
    static constexpr std::uint32_t kMaxLatency = 3;  // frames

    KzOversampledShaperBlock(const KzEngineContext* host, float* const* inputs,
                             float* const* outputs);

    // Smoothers, high-pass, DC blocker, latency line, work buffers and decimators from 1e-15;
    // the curve-4 counter 0 and P5 = P6 = 0.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Coefficients for the new rate, then Configure; answers Configure's answer.
    std::uint32_t Update() override;
    // Process on the caller's buffers: input `src`, outputs `shaped` and `dry` (as Process's
    // input and outputs may, they may share storage). Calls on consecutive parts of a block, in
    // order, give the samples and leave the state one call over the whole block would.
    void ProcessFrames(const float* src, float* shaped, float* dry, std::uint32_t frames);
    // ProcessFrames in two halves, for a loop that takes the decimators' steps itself beside
    // other work: UpsampleFrames runs the front end and forms the shaped oversampled samples of
    // the frames (and writes output 1 to `dry`); the oversampler's decimators (Decimators()) then
    // bring them to the base rate, each frame passed through the DC blocker (DcBlocker()), before
    // the next call.
    void UpsampleFrames(const float* src, float* dry, std::uint32_t frames);
    // UpsampleFrames(src, dry, frames) on this shaper, then other.UpsampleFrames(otherSrc,
    // otherDry, frames): the same steps on each, the two bias low-passes side by side where both
    // run the wide loops (KzOversampler::UpsampleBeside).
    void UpsampleFramesBeside(KzOversampledShaperBlock& other, const float* src, float* dry,
                              const float* otherSrc, float* otherDry, std::uint32_t frames);
    KzOversampler& Decimators() { return oversampler_; }
    // Whether the oversampler runs its loops built for 32 vector registers (on from
    // construction wherever the processor has them): see KzOversampler::AllowWideVectors.
    void AllowWideVectors(bool allow) { oversampler_.AllowWideVectors(allow); }
    bool WideVectors() const { return oversampler_.WideVectors(); }
    KzDcBlocker& DcBlocker() { return dcBlocker_; }
    void SetHost(const KzEngineContext* ctx) override;

    // The factor the block runs at and the latency of output 1.
    std::uint32_t Factor() const { return oversampler_.Factor(); }
    std::uint32_t Latency() const { return latency_; }

  protected:
    const KzParamTable* Params() const override;

  private:
    std::uint32_t Configure(bool built);

    void SetCurve(std::uint32_t curve) { curve_.SetCurve(curve); }
    void SetDrive(float gain) { drive_ = gain + KZ_ANTI_DENORMAL; }
    void SetBias(float v) { bias_ = v + KZ_ANTI_DENORMAL; }
    std::uint32_t SetBiasSmoothing(float f) { return biasLowPass_.SetFrequency(f); }
    void SetP5(float v) { curve_.SetP5(v + KZ_ANTI_DENORMAL); }
    void SetP6(float v) { curve_.SetP6(v + KZ_ANTI_DENORMAL); }
    std::uint32_t SetFollowerSmoothing(float f) { return curve_.SetFollowerFrequency(f); }
    std::uint32_t SetFactor(std::uint32_t factor);
    std::uint32_t SetKnee(float db);

    KzGainParamSmoother driveSmoother_;  // one-pole towards D
    KzGainParamSmoother biasLowPass_;
    KzShaperCurve curve_;
    KzDelayLine latencyLine_{kMaxLatency};
    std::uint32_t latency_ = 1;
    KzDcBlocker dcBlocker_;
    KzOversampler oversampler_;
    std::uint32_t factor_ = kDefaultFactor;  // the factor asked for
    float drive_ = 1.0f;                     // D
    float bias_ = KZ_ANTI_DENORMAL;          // beta
};
