// The blocks that share one delay line of a chain (see kernel/engine/factory/shared_delay_line.h):
//  - KzDelayWriterBlock (type 0x111): appends input 0, faded in after every reset, to the line;
//  - KzModulatedTapBlock (0x231): reads the line at a smoothed base delay plus a smoothed depth
//    times input 0, interpolated, to output 0;
//  - KzCombFilterBlock (0x244): appends input gain x input 0 plus input 1 (limited to +-1)
//    through a one-pole feedback filter, faded in after every reset.
// A tap with a path back to a comb's input 1 forms a modulated feedback delay.
//
// The writers size the line (rate x seconds) when they are built and on every Update, and own it:
// they delete it. A tap never resizes, clears or advances the line. In a chain the taps stand
// before the writer, so each frame's delay is measured from where the writer will append that
// frame. A block built without a line (outside a chain) reads and writes nothing.
//
// Threads: Update replaces the line's ring, which the tap reads while processing; the new ring is
// allocated outside the engine lock and exchanged under it (KzDelayLine::ResizeUnderEngineLock).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shared_line/shared_line_math.h"
#include "kernel/engine/block.h"
#include "kernel/engine/factory/shared_delay_line.h"
#include "kernel/engine/param_smoother.h"

// The longest line a writer makes, in seconds and in samples.
inline constexpr float KZ_SHARED_LINE_MAX_SECONDS = 10.0f;
inline constexpr std::uint32_t KZ_SHARED_LINE_MAX_SAMPLES = 1u << 22;

class KzDelayWriterBlock : public KzBlock {
    friend struct KzSharedLineReferenceLoops;  // the identity test

  public:
    static constexpr float kDefaultSeconds = 2.1f;

    // `secondsBits`: the descriptor's first parameter, the line length in seconds as a float's
    // bits; used when it is a finite, normal, positive number up to 10 s, else 2.1 s stays.
    KzDelayWriterBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                       std::uint32_t secondsBits, KzSharedDelayLine* line);
    ~KzDelayWriterBlock() override;

    // The fade restarts from 1e-15; the line is cleared.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // The line is resized for the new rate (and cleared); 1 when it cannot be.
    std::uint32_t Update() override;

    float Seconds() const { return seconds_; }

  private:
    KzSharedDelayLine* line_;
    // The fade keeps its constructed pole (0.99974388 per frame) at every rate.
    KzParamSmoother fade_;
    float seconds_ = kDefaultSeconds;
};

// Once its base and depth have come to rest, the tap reads eight frames a vector where the
// processor has 32 vector registers (KzWideVectorChoice; the tests turn it off to compare).
class KzModulatedTapBlock : public KzBlock, public KzWideVectorChoice {
    friend struct KzSharedLineReferenceLoops;  // the identity test

  public:
    static constexpr float kDefaultSeconds = 0.5f;

    KzModulatedTapBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                        const KzSharedDelayLine* line);

    // The base delay jumps to its target; the depth restarts from 1e-15.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // The smoothers follow the new rate, the base and depth targets are set again from their
    // seconds, and the base jumps to its target.
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // 64 base delay (s, 0 to 2), 192 depth (s per unit of input 0, 0 to 2), 320 and 448 the
    // smoothing frequencies of base and depth (Hz, 0 to 10000). Out of range: 2; non-finite
    // values and other ids: ignored, 0.
    const KzParamTable* Params() const override;

  private:
    void SetBaseSeconds(float seconds);
    void SetDepthSeconds(float seconds);
    std::uint32_t SetBaseSmoothing(float f) { return base_.SetFrequency(f); }
    std::uint32_t SetDepthSmoothing(float f) { return depth_.SetFrequency(f); }

    // Follows the depth target; coefficient 0 (an immediate follow) until the first Update.
    KzGainParamSmoother depth_;
    KzParamSmoother base_;
    const KzSharedDelayLine* line_;
    float depthTarget_ = 0.0f;  // samples
    float depthSeconds_ = kDefaultSeconds;
    float baseSeconds_ = kDefaultSeconds;
};

class KzCombFilterBlock : public KzBlock {
  public:
    static constexpr float kLineSeconds = 3.0f;
    static constexpr float kDefaultInputGain = 0.5f;  // linear
    static constexpr float kDefaultFeedbackDb = -6.0f;

    KzCombFilterBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                      KzSharedDelayLine* line);
    ~KzCombFilterBlock() override;

    // Filter state and fade from 1e-15; the line is cleared.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    // The line is resized for the new rate (1 when it cannot be), the filter and the fade follow.
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // 1 input gain (dB, -120 to 12), 2 feedback gain (dB, -120 to 12), 3 feedback filter
    // frequency (Hz, 0 to 10000; 0 no filter), 4 filter mode (integer 0 or 1). Out of range: 2;
    // non-finite values and other ids: ignored, 0.
    const KzParamTable* Params() const override;

  private:
    void SetInputGain(float gain) { inputGain_ = gain; }
    void SetFeedbackDb(float db);
    void SetFilterFrequency(float f);
    std::uint32_t SetMode(std::uint32_t mode);
    void Design();

    KzParamSmoother fade_;  // 3 ms fade-in
    KzSharedDelayLine* line_;
    float inputGain_ = kDefaultInputGain;
    KzCombFeedback feedback_;
    std::uint32_t mode_ = 0;
    float frequency_ = 0.0f;
    float feedbackDb_ = kDefaultFeedbackDb;
    float state_ = KZ_ANTI_DENORMAL;
};
