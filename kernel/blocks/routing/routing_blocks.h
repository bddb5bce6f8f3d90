// Plain routing blocks without smoothing: the control-voltage amplifier
// (type 0x233), the splitter (0x10e), the pass-through (0x1001c) and the
// absolute-value block (0x116).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/engine/block.h"

// Type 0x233: out0 = (in1 + offset) * in0; id 1 sets the offset.
class KzVcaBlock : public KzBlock, public KzWideVectorChoice {
  public:
    KzVcaBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return 0; }

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzSampleLoopReference;

    float offset_ = 0.0f;
};

// Type 0x10e: copies input 0 to every bound output. No parameters (answers 1).
class KzSplitterBlock : public KzBlock {
  public:
    KzSplitterBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Process(std::uint32_t frames) override;
    std::uint32_t Update() override { return 0; }
};

// Type 0x1001c: copies input k to output k wherever both are bound. Every
// parameter is accepted and ignored.
class KzPassThroughBlock : public KzBlock {
  public:
    KzPassThroughBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Process(std::uint32_t frames) override;
    std::uint32_t Update() override { return 0; }

  protected:
    const KzParamTable* Params() const override;
};

// Type 0x116: out0 = |in0| (sign bit cleared). Keeps only its first input and
// first output bus; it needs no host context.
class KzAbsoluteValueBlock : public KzBlock, public KzWideVectorChoice {
  public:
    KzAbsoluteValueBlock(float* input, float* output);

    void Process(std::uint32_t frames) override;
    std::uint32_t Update() override { return 0; }
};
