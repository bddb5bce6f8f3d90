// Two- and four-input mixers with smoothed gains: KzWetDryMixBlock (type
// 0x84), its half-rate form KzHalfRateWetDryMixBlock (0x10021) and
// KzFourWayMixBlock (0x236).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// Type 0x84: out0 = (in0 + 1e-15) * A + (in1 + 1e-15) * B.
// Ids 1/64 gain A in dB, 2/65 gain B in dB (exchanged while the swap flag is
// set), 3 the swap flag (integer: exactly 1 sets it).
// Once both gains have settled the frames are mixed eight a vector on AVX-512 processors.
class KzWetDryMixBlock : public KzBlock, public KzWideVectorChoice {
  public:
    KzWetDryMixBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    const KzParamTable* Params() const override;
    // Mixes frames [0, count) of the two inputs into output 0.
    void Mix(std::uint32_t count);

  private:
    friend struct KzControlLoopReference;

    void SetGainA(float gain) { (swap_ != 0 ? gainB_ : gainA_).SetTarget(gain); }
    void SetGainB(float gain) { (swap_ != 0 ? gainA_ : gainB_).SetTarget(gain); }
    void SetSwap(std::uint32_t on);

    KzParamSmoother gainA_;  // target 0.5
    KzParamSmoother gainB_;  // target 0.5
    std::uint8_t swap_ = 0;
};

// Type 0x10021: the same mix over half the frames it is given (the graph runs
// it at half rate); odd counts carry one frame every second call.
class KzHalfRateWetDryMixBlock : public KzWetDryMixBlock {
  public:
    using KzWetDryMixBlock::KzWetDryMixBlock;

    void Reset() override;
    void Process(std::uint32_t frames) override;

  private:
    std::uint32_t carry_ = 0;
};

// Type 0x236: out0 = sum over k of (in k + 1e-15) * gain k for inputs 0-3.
// Id & 0xF selects the input; the value is its gain in dB. Once every gain has settled (a step
// gives its state back) the frames are mixed as independent lanes, eight a vector on AVX-512
// processors.
class KzFourWayMixBlock : public KzBlock, public KzWideVectorChoice {
  public:
    static constexpr std::uint32_t kInputs = 4;

    KzFourWayMixBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzSampleLoopReference;

    void SetInputGain(std::uint32_t input, float gain) { gains_[input].SetTarget(gain); }

    KzParamSmoother gains_[kInputs];  // targets 10^-0.6 (-12 dB)
};
