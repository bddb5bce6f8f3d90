// The simple shaper blocks (input 0 to output 0 unless said otherwise):
//  - KzPolynomialShaperBlock (type 0x117): y = c0 + x (c1 + a (c2 + a (c3 + a c4))), a = |x|,
//    limited to -1 .. 1. Ids 128 to 132 set c0 to c4; other ids answer 1.
//  - KzDualSineOscillatorBlock (0x234): two coupled-form sine oscillators whose step follows
//    input 0 (a frequency as a fraction of the rate), on outputs 0 and 1. Ids 1 and 2 set the
//    step scales k = v x 2 pi (the pair then runs at about v x input x fs Hz); other ids 3.
//  - KzBitReducerBlock (0x238): clears the low `bits mod 32` bits of each sample's word. Id 1
//    sets bits from any finite value (truncated, kept modulo 2^32: -3 clears 29 bits); the block
//    answers 1 to every call, whether it takes the value or not (other ids, non-finite values).
//  - KzTableShaperBlock (0x232): a 16-point periodic curve (one of four per table rate) read at
//    input 0 (0 to 16), mixed with the curve's first point: (T0 + (v - T0) mix) x gain. Id 1
//    (value truncated, 1 to 4) picks the curve of the host rate's set (2: another number,
//    1: a rate without curves); id 2 the mix, 0 to 1 (a value outside, or non-finite: ignored,
//    0); other ids 3. Update picks the curve again for the new rate.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/preamp/simple_shapers.h"
#include "kernel/blocks/preamp/table_shaper_curves.h"
#include "kernel/engine/block.h"

class KzPolynomialShaperBlock : public KzBlock, public KzWideVectorChoice {
  public:
    KzPolynomialShaperBlock(const KzEngineContext* host, float* const* inputs,
                            float* const* outputs)
        : KzBlock(host, inputs, outputs) {}

    void Process(std::uint32_t frames) override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzSampleLoopReference;

    void SetCoefficient(std::uint32_t k, float v) { polynomial_.c[k] = v; }

    KzPolynomialCoefficients polynomial_;
};

class KzDualSineOscillatorBlock : public KzBlock {
  public:
    static constexpr float kDefaultStep = 0.1f;

    KzDualSineOscillatorBlock(const KzEngineContext* host, float* const* inputs,
                              float* const* outputs);

    // Both oscillators restart at s = 0, c = 1.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    // Step scales to 1, oscillator states to 0, for values that fail the finite-float rule.
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }
    // Two blocks' four oscillators step in one frame loop: each oscillator's step waits on its
    // previous one, so a block alone leaves the processor idle between its two chains' steps.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    bool Bound() const { return in[0] != nullptr && out[0] != nullptr && out[1] != nullptr; }
    void SetStep(std::uint32_t k, float v);

    float step_[2] = {kDefaultStep, kDefaultStep};  // k1, k2
    KzCoupledSine sine_[2];
};

class KzBitReducerBlock : public KzBlock {
  public:
    KzBitReducerBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
        : KzBlock(host, inputs, outputs) {}

    void Process(std::uint32_t frames) override;
    std::uint32_t Update() override { return KZ_ENGINE_OK; }

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzSampleLoopReference;

    std::uint32_t SetBits(float v);

    std::uint32_t bits_ = 0;
    std::uint32_t mask_ = 0xFFFFFFFFu;
};

class KzTableShaperBlock : public KzBlock, public KzWideVectorChoice {
  public:
    KzTableShaperBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Process(std::uint32_t frames) override;
    // Parameter 1 again with the word it last took; answers what that answers (1 at a rate
    // without curves, where the curve stays).
    std::uint32_t Update() override { return SelectCurve(curveWord_); }

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzSampleLoopReference;

    std::uint32_t SelectCurve(std::uint32_t word);
    void SetMix(float v) { mix_ = v; }
    // Fills segments_ from curve_.
    void LoadSegments();

    const float* curve_;
    // Each point of curve_ beside the point its segment ends on (the first, after the last), so
    // that four frames load their segments as pairs.
    float segments_[2 * KZ_TABLE_CURVE_POINTS];
    float gain_ = 1.0f;
    float mix_ = 0.5f;
    std::uint32_t curveWord_;  // the value parameter 1 last took
};
