// KzEnvelopeControlBlock (type 0x110): the envelope detector (envelope_detector.h) on input 0,
// its envelope limited to 1.0 written to output 0 as a control signal.
// KzEnvelopeGainBlock (type 0x10020): the same detector adds a filtered copy of input 0, scaled
// by the envelope (limited to the maximum gain), to the input: out0 = x + BQ(x) * min(env, max).
//
// Parameters: 0x110 ids 1 to 5 as the detector's (a value that fails the finite-float rule
// answers 2; other ids 3). 0x10020 ids are (section << 10) | index: section 1 indexes 1 to 5 as
// the detector's and 6 the maximum gain in dB; section 2 goes to the embedded biquad section
// (frequencies outside 0 .. fs/2 and negative Q refused with 2); section 0 answers 1, other
// sections 3. Values that fail the finite-float rule answer 2.
#pragma once

#include <cstdint>

#include "kernel/blocks/envelope/envelope_detector.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/block.h"

class KzEnvelopeControlBlock : public KzBlock {
  public:
    KzEnvelopeControlBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    // Two blocks' detectors in one frame loop (KzEnvelopeDetector::RunPair): each envelope's
    // recursion waits on its previous step, which leaves room for the other's.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    // Every id goes to the detector.
    const KzParamTable* Params() const override;

  private:
    friend struct KzControlLoopReference;
    friend struct KzEnvelopeLoopReference;

    // What Run hands the envelopes to: each limited to 1.0, into output frame i onwards.
    static auto LimitedInto(float* y) {
        return [y](std::uint32_t i, auto env) {
            if constexpr (sizeof(env) == sizeof(float)) {
                y[i] = env < 1.0f ? env : 1.0f;
            } else {
                KzStore(y + i, KzLaneMin(env, KzSplat<KzFloat4>(1.0f)));
            }
        };
    }

    KzEnvelopeDetector detector_;
};

class KzEnvelopeGainBlock : public KzBlock {
  public:
    KzEnvelopeGainBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    KzEnvelopeDetector detector_;
    KzBiquadSection section_;
    float maximumGain_ = 1.0f;  // linear
};
