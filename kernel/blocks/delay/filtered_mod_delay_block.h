// KzFilteredModDelayBlock (type 0x217): a mono-in, two-channel modulated delay. The input passes
// two biquad sections and a smoothed level; one ramp LFO, shaped per channel by a clamped
// fourth-order polynomial of |phase| (channel 2 with a phase offset), moves each channel's read
// point between its base delay and base + depth; each channel feeds its own output back.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

class KzFilteredModDelayBlock : public KzBlock, public KzWideVectorChoice {
  public:
    static constexpr float kLineSeconds = 0.1f;
    static constexpr float kSmoothing = 18.0f;  // Hz
    static constexpr std::uint32_t kShapeTerms = 5;

    KzFilteredModDelayBlock(const KzEngineContext* host, float* const* inputs,
                            float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // Lines resized to the new rate (swapped in under the engine lock), filters, smoothers, LFO
    // and sample counts recomputed.
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Clamped polynomial (((k4 x + k3) x + k2) x + k1) x + k0.
    static float Shape(const float* k, float x);

  protected:
    // section << 10 | index: 1, 2 input filters; 3 level dB (index 1; other indexes and
    // non-finite values ignored); 4 LFO (1/64 Hz, 2 phase offset degrees); 5, 6 shape
    // coefficients c0..c4 / d0..d4 (index modulo 64); 7 nothing; 8, 9 channel base (1), depth
    // (2) in s (0 .. 0.1) and feedback (3). Section 0 answers 0, sections above 9 answer 1.
    const KzParamTable* Params() const override;

  private:
    friend struct KzFilteredModDelayReference;

    struct Channel {
        KzReadWriteDelayLine line{0};
        KzParamSmoother depth;  // samples
        float baseSeconds = 0.5f;
        float depthSeconds = 0.49f;
        float baseSamples = 0.0f;
        float feedback = 0.0f;  // linear; no feedback until set
    };

    std::uint32_t LineLength() const;
    // The frame loop's state in locals (FrameLoop, in the source); the loop frame by frame, and on
    // AVX-512 processors its shapes, reads and writes eight frames a vector (where both lines
    // take them).
    struct FrameLoop;
    void RunOneByOne(std::uint32_t frames);
    KZ_WIDE_VECTORS void RunEights(std::uint32_t frames);
    void RecomputeChannel(Channel& c);
    void SetLevel(float gain) { level_.SetTarget(gain + KZ_ANTI_DENORMAL); }
    void SetLfoFrequency(float f) { lfo_.SetFrequency(f); }  // outside 0.0001 .. rate/2: ignored
    void SetPhaseOffset(float degrees) { phaseOffset_ = degrees / 180.0f; }
    void SetShape(const KzParamArg& arg);
    // Base (index 0) or depth (1) of the channel of the section.
    void SetChannelTime(const KzParamArg& arg);
    void SetChannelFeedback(const KzParamArg& arg) { channels_[arg.part].feedback = arg.value; }

    KzBiquadSection filters_[2];
    KzParamSmoother level_;  // linear; silent until the level is set
    KzOscillator::Ramp lfo_;
    float phaseOffset_ = 0.5f;  // half cycles
    float shape1_[kShapeTerms] = {};
    float shape2_[kShapeTerms] = {};
    Channel channels_[2];
};
