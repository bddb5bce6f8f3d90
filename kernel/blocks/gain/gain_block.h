// Smoothed gain stages: KzGainBlock (type 0x80) with its two other parameter
// tables KzLevelBlock (0x207) and KzLinearGainBlock (0x225), and the
// three-channel KzTripleGainBlock (0x40b). Each multiplies its input by a
// gain that glides to a new value over about 3 ms.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// Type 0x80: ids 1 gain in dB, 2 polarity (integer), 3 level, 4 minimum.
class KzGainBlock : public KzBlock {
  public:
    KzGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    float gainDb = 0.0f;
    KzParamSmoother gain;  // target 1.0
    std::uint8_t polarity = 0;
    float minimum = 0.0f;
    float level = 1.0f;

  protected:
    // Writes the smoother's target with the polarity sign applied.
    void SetSignedTarget(float magnitude);
    // Flips the target's sign to match the polarity flag (a matching sign is left alone).
    void ApplyPolarityToTarget();
};

// Type 0x207: only id 2, a gain in dB strictly between -60 and 40; other ids answer 1.
class KzLevelBlock : public KzGainBlock {
  public:
    using KzGainBlock::KzGainBlock;
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
};

// Type 0x225: id 1 a linear factor, id 2 polarity (any non-zero integer sets it);
// every other id is ignored with result 0.
class KzLinearGainBlock : public KzGainBlock {
  public:
    using KzGainBlock::KzGainBlock;
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
};

// Type 0x40b: one gain, advanced once per frame, applied to inputs 0-2 into outputs 0-2.
// Ids 3 level and 4 minimum as KzGainBlock.
class KzTripleGainBlock : public KzBlock {
  public:
    KzTripleGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    KzParamSmoother gain;  // target 1.0
    float minimum = 0.0f;
    float level = 1.0f;
};
