// The sparse FIR blocks, whose taps are loaded as parameters:
//  - KzLongSparseFirBlock (type 0x1000e): up to 64 taps spread over a 2240-sample history with a
//    fixed stride between them; input 0 to output 0;
//  - KzShortSparseFirBlock (type 0x1000f): up to 64 contiguous taps over a 256-sample history;
//    input 1 is added before the output gain.
// Each keeps eight coefficient sets, one per bank (0 to 3) and table rate (44100, 48000 Hz), so
// that a sender loads rate-specific responses once and switches banks with one parameter. The
// input fades in over 5 ms after every retune.
//
// Parameters (integers take the value's 32 bits as an unsigned integer):
//   0          bank 0 to 3 (above 3: 1)
//   64 - 575   coefficient (id - 64) mod 64 of set (id - 64) / 64 (float; stored without retune,
//              magnitudes below 1e-15 as 0)
//   576        length 1 to 64 (else 2)
//   640 - 647  offset of set id - 640: long 0 to 64, short 0 to 65 (else 2)
//   704 - 711  long: stride of set id - 704, 0 to 32 (else 2); short: output gain in dB (float)
// A non-finite float answers 1; other ids answer 2. Every accepted change other than a
// coefficient retunes: the history clears, the fade restarts and the active set's taps are
// placed again. Those limits keep every tap and a whole block inside the history.
//
// Threads: a retune rewrites the history and the tap geometry that processing reads, so it runs
// under the engine lock once the block is built; storing a coefficient is a single word.
#pragma once

#include <cstdint>

#include "kernel/blocks/fir/sparse_fir.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// What the two blocks share: the coefficient sets, bank, length and offsets, the history and the
// fade. N is the history length, MaxOffset the largest offset that keeps the taps inside it.
template <std::uint32_t N, std::uint32_t MaxOffset>
class KzSparseFirBlockBase : public KzBlock {
  public:
    static constexpr float kFadeSeconds = 0.005f;
    static constexpr float kFadeTimeConstants = 4.0f;

    // The fade restarts from 1e-15 and the history is cleared.
    void Reset() override;
    std::uint32_t Sanitize() override;
    // Rate index from the host rate (kept at a rate without sets), then a retune; answers 0.
    std::uint32_t Update() override;

  protected:
    KzSparseFirBlockBase(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    // The form's tap geometry for set `set` with the current length.
    virtual KzSparseFirGeometry Geometry(std::uint32_t set) const = 0;
    // The rest of the form's sanitizing.
    virtual std::uint32_t SanitizeForm() { return 0; }
    // The form's part of Update before the retune.
    virtual void UpdateForm() {}

    // Reset and the active set's geometry; under the engine lock once built.
    void Retune(bool built);
    void Update(bool built);
    std::uint32_t Set() const { return KzSparseFirBank::SetIndex(bank_, rateIndex_); }

    std::uint32_t SetBank(std::uint32_t bank);
    std::uint32_t SetCoefficient(std::uint32_t index, float v);
    std::uint32_t SetLength(std::uint32_t length);
    std::uint32_t SetOffset(std::uint32_t set, std::uint32_t offset);

    KzSparseFirBank coefficients_;
    std::uint32_t length_ = 1;
    std::uint32_t offsets_[KZ_SPARSE_FIR_SETS] = {};
    std::uint32_t bank_ = 0;
    std::uint32_t rateIndex_ = 0;
    KzSparseFir<N> fir_;
    KzSparseFirGeometry geometry_;
    KzParamSmoother fade_;
};

// (63 x 32 + 64) + 128 <= 2240.
class KzLongSparseFirBlock : public KzSparseFirBlockBase<2240, 64> {
  public:
    static constexpr std::uint32_t kMaxStride = 32;
    static constexpr std::uint32_t kDefaultStride = 8;

    KzLongSparseFirBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Process(std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;
    KzSparseFirGeometry Geometry(std::uint32_t set) const override;
    // The fade's coefficient follows the rate.
    void UpdateForm() override;

  private:
    std::uint32_t SetStride(std::uint32_t set, std::uint32_t stride);

    std::uint32_t strides_[KZ_SPARSE_FIR_SETS] = {};
};

// (64 + 65 - 1) + 128 <= 256.
class KzShortSparseFirBlock : public KzSparseFirBlockBase<256, 65> {
  public:
    KzShortSparseFirBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Process(std::uint32_t frames) override;

  protected:
    const KzParamTable* Params() const override;
    KzSparseFirGeometry Geometry(std::uint32_t set) const override;
    // Gains that fail the finite-float rule become 1e-15.
    std::uint32_t SanitizeForm() override;

  private:
    std::uint32_t SetGain(std::uint32_t set, float gain);

    float gains_[KZ_SPARSE_FIR_SETS] = {};
};
