// Smoothed gain stages: KzGainBlock (type 0x80) with its two other parameter
// tables KzLevelBlock (0x207) and KzLinearGainBlock (0x225), and the
// three-channel KzTripleGainBlock (0x40b). Each multiplies its input by a
// gain that glides to a new value over about 3 ms.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// Type 0x80: ids 1 gain in dB (silence below -96), 2 polarity (integer: exactly 1 inverts),
// 3 level and 4 minimum (0 .. 1; other values are ignored with 0).
class KzGainBlock : public KzBlock {
  public:
    KzGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    const KzParamTable* Params() const override;

    void SetGainDb(float db);
    void SetPolarity(std::uint32_t on);
    void SetLevel(float v);
    void SetMinimum(float v);
    // The gain itself (0x207's dB gain and 0x225's factor), sign as it comes.
    void SetTarget(float g) { gain_.SetTarget(g); }
    std::uint8_t Polarity() const { return polarity_; }

  private:
    friend struct KzSettledGainReference;

    // Writes the smoother's target with the polarity sign applied.
    void SetSignedTarget(float magnitude);

    float gainDb_ = 0.0f;
    KzParamSmoother gain_;  // target 1.0
    std::uint8_t polarity_ = 0;
    float minimum_ = 0.0f;
    float level_ = 1.0f;
};

// Type 0x207: only id 2, a gain in dB strictly between -60 and 40; other ids answer 1.
class KzLevelBlock : public KzGainBlock {
  public:
    using KzGainBlock::KzGainBlock;

  protected:
    const KzParamTable* Params() const override;

  private:
    void SetLevelDb(float db);
};

// Type 0x225: id 1 a linear factor, id 2 polarity (any non-zero integer sets it);
// every other id is ignored with result 0.
class KzLinearGainBlock : public KzGainBlock {
  public:
    using KzGainBlock::KzGainBlock;

  protected:
    const KzParamTable* Params() const override;

  private:
    void SetFactor(float factor);
};

// Type 0x40b: one gain, advanced once per frame, applied to inputs 0-2 into outputs 0-2.
// Ids 3 level and 4 minimum as KzGainBlock; id 2 is unknown (3) whatever its value.
class KzTripleGainBlock : public KzBlock {
  public:
    KzTripleGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzSettledGainReference;

    void SetLevel(float v);
    void SetMinimum(float v);

    KzParamSmoother gain_;  // target 1.0
    float minimum_ = 0.0f;
    float level_ = 1.0f;
};
