// KzFiveBandEqBlock (type 0x22c): five biquad sections in cascade from input 0 to output 0.
// KzTripleEqBlock (type 0x10023): the same five-band cascade on three channels (input k to
// output k), one parameter setting the same band of all three channels.
//
// Parameter ids are (band << 10) | index: band 1 to 5 selects the section in cascade order and
// the index is the section's own parameter id (0/1 type, 2 frequency Hz, 3 gain dB, 4 Q).
// Band 0 answers 0 and changes nothing; a band above 5 answers 1. Frequencies outside
// 0 .. fs/2 and negative Q are refused with 2.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/block.h"

inline constexpr std::uint32_t KZ_EQ_BANDS = 5;
inline constexpr std::uint32_t KZ_TRIPLE_EQ_CHANNELS = 3;

class KzFiveBandEqBlock : public KzBlock {
  public:
    KzFiveBandEqBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    KzBiquadSection bands_[KZ_EQ_BANDS];
};

// The three channels' cascades step side by side where they may (CanRunSideBySide), each in one
// 256-bit vector on AVX-512 processors.
class KzTripleEqBlock : public KzBlock, public KzWideVectorChoice {
  public:
    KzTripleEqBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;

  protected:
    const KzParamTable* Params() const override;

  private:
    friend struct KzTripleEqReferenceLoop;

    // Whether Process may step the three channels' cascades side by side.
    bool CanRunSideBySide(std::uint32_t frames) const;
    // One band of all three channels; the third channel's answer counts.
    std::uint32_t SetBand(const KzParamArg& arg);

    // bands_[channel][band]: channel k filters input k into output k.
    KzBiquadSection bands_[KZ_TRIPLE_EQ_CHANNELS][KZ_EQ_BANDS];
};
