// The feed-forward compressors. One gain computer (KzCompressorBlock) follows the level of a
// detection signal with an attack/release envelope and, above the threshold, applies
// (envelope / threshold) ^ ((1 - ratio) / ratio) with a smoothed input and makeup gain. The four
// types differ in what they detect and what they process:
//   0x243  KzSidechainCompressorBlock         detects and processes B(A(in0)), output through C, D
//   0x1001d KzSidechainCompressorVariantBlock detects D(C(B(A(in0)))), processes in0
//   0x21f  KzKeyedCompressorBlock             detects in1 (in0 when unbound), processes in0
//   0x10022 KzLinkedCompressorBlock           detects max(|in0|, |in1|), processes in0..in2
// A to D are embedded biquad sections (0x243 and 0x1001d only).
#pragma once

#include <array>
#include <cstdint>

#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/param_smoother.h"

class KzCompressorBlock : public KzBlock {
    friend struct KzDynamicsLoopReference;  // the identity test

  public:
    // Parameter indexes (ids 1 to 6 for the keyed and linked forms; within the holding section
    // for the sectioned forms).
    static constexpr std::uint32_t kThreshold = 1;  // dB; the threshold sits 1.5 dB above it
    static constexpr std::uint32_t kRatio = 2;      // at least 1 (keyed forms), above 1 (sectioned)
    static constexpr std::uint32_t kAttack = 3;     // s, at least 0
    static constexpr std::uint32_t kRelease = 4;    // s, at least 0
    static constexpr std::uint32_t kMakeup = 5;     // dB
    static constexpr std::uint32_t kInputGain = 6;  // dB
    static constexpr std::uint32_t kComputerParams = 5;  // rows of the indexes above

    void Reset() override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Coefficient exp(-2 pi / (t rate)) of a time constant t in seconds.
    static float TimeCoefficient(float seconds, float rate);

  protected:
    // sectioned: the block embeds sections A to D (its Reset, Update and Sanitize cover them).
    KzCompressorBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs,
                      bool sectioned);

    // Ids 1 to 6 with a ratio of at least 1 (the keyed and linked forms).
    const KzParamTable* Params() const override;
    // The computer's rows (indexes 1 to 6) with the ratio's range: the keyed forms take a ratio
    // of at least 1, the sectioned forms one above 1.
    static constexpr std::array<KzParamRow, kComputerParams> ComputerRows(KzParamRange ratio);

    // Runs the computer over frames 0 .. n - 1: per frame g = the input smoother's step,
    // r = |g detect(i)| followed by the envelope, gain = the gain law at the envelope, m = the
    // makeup smoother's step, then apply(i, g, gain, m). Smoothers and envelope live in locals
    // for the call and are stored back once; the gain law is chosen once per call.
    template <typename Detect, typename Apply>
    void RunComputer(std::uint32_t n, Detect detect, Apply apply);

    KzParamSmoother input_;        // 3 ms, target and state 1.0
    KzParamSmoother makeup_;       // 3 ms, target and state 1.0
    KzBiquadSection sections_[4];  // A to D, used by the sectioned forms only

  private:
    void SetThreshold(float db);
    void SetRatio(float ratio) { slope_ = (1.0f - ratio) / ratio; }
    // Attack (k = 0) or release (k = 1) time in s.
    void SetTime(std::uint32_t k, float seconds);
    void SetMakeup(float gain);
    void SetInputGain(float gain);
    // RunComputer with the gain law fixed: kReduces false for a ratio of 1 (gain 1 throughout).
    template <bool kReduces, typename Detect, typename Apply>
    void RunComputerWith(std::uint32_t n, Detect detect, Apply apply);

    bool sectioned_;
    // Until parameters 1 and 2 are written the computer applies no gain reduction: ratio 1
    // (slope 0) over a threshold of 0 dB full scale.
    float slope_ = 0.0f;
    float threshold_ = 1.0f;
    float logThreshold_ = 0.0f;
    float makeupGain_ = 1.0f;
    float inputGain_ = 1.0f;
    float attackTime_ = 0.01f;
    float releaseTime_ = 1.0f;
    float attackCoefficient_ = 0.0f;
    float releaseCoefficient_ = 0.0f;
    KzGainParamSmoother envelope_;  // holder: its state is the envelope
};

// 0x243: sections 1, 2 -> A, B; 3 holds indexes 1 to 6 (other indexes: 3); 4, 5 -> C, D;
// section 0 answers 0, sections above 5 answer 1.
class KzSidechainCompressorBlock : public KzCompressorBlock {
  public:
    KzSidechainCompressorBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs);
    void Process(std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    // Sections 4 and 5: C and D.
    std::uint32_t SetOutputSectionParam(const KzParamArg& arg);
};

// 0x1001d: sections 1 to 4 -> A to D; 5 holds indexes 1 to 6 (other indexes: 1); section 0
// answers 0, sections above 5 answer 1.
class KzSidechainCompressorVariantBlock : public KzCompressorBlock {
  public:
    KzSidechainCompressorVariantBlock(const KzEngineContext* host, float* const* inputs,
                                      float* const* outputs);
    void Process(std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;
};

// 0x21f: ids 1 to 6; detection from input 1, which falls back to input 0 when unbound.
class KzKeyedCompressorBlock : public KzCompressorBlock {
  public:
    KzKeyedCompressorBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs);
    void Process(std::uint32_t frames) override;
};

// 0x10022: ids 1 to 6; three channels with one gain (an unbound third channel is skipped).
class KzLinkedCompressorBlock : public KzCompressorBlock {
  public:
    KzLinkedCompressorBlock(const KzEngineContext* host, float* const* inputs,
                            float* const* outputs);
    void Process(std::uint32_t frames) override;
};
