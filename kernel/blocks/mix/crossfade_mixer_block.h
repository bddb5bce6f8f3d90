// The crossfade mixer class: KzCrossfadeMixerBlock (type 0x211) mixes a dry
// pair (inputs 0, 1) with a wet pair (inputs 2, 3, or input 2 twice in mono
// mode) into outputs 0 and 1, and a weighted sum of both outputs and input 4
// into output 2. KzCrossfadeMixerVariantBlock (0x10013) uses a gentler
// crossfade law; KzTriplePairMixBlock (0x11e) mixes a third pair (inputs 4, 5)
// into output 2 with the first pair's gains. Disabling turns every form into
// a bypass (in0, in1 and in4 to outputs 0, 1 and 2).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// Once every gain it steps has settled, the frames run as independent lanes, eight a vector on
// AVX-512 processors.
class KzCrossfadeMixerBlock : public KzBlock, public KzWideVectorChoice {
  public:
    // Smoother indexes.
    static constexpr std::uint32_t kDry0 = 0;    // dry, output 0
    static constexpr std::uint32_t kDry1 = 1;    // dry, output 1
    static constexpr std::uint32_t kWet0 = 2;    // wet, output 0
    static constexpr std::uint32_t kWet1 = 3;    // wet, output 1
    static constexpr std::uint32_t kShare0 = 4;  // output 0's share of output 2
    static constexpr std::uint32_t kShare1 = 5;  // output 1's share of output 2
    static constexpr std::uint32_t kThird = 6;   // input 4's share of output 2
    static constexpr std::uint32_t kSmoothers = 7;

    KzCrossfadeMixerBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t SetEnabled(std::uint8_t on) override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    friend struct KzMixerReferenceLoop;

    // Ids: 1 crossfade, 2 wet amount, 3 sum routing (integer, any non-zero word), 4 mono wet
    // input (integer, any non-zero word).
    const KzParamTable* Params() const override;
    // The crossfade law's factor: 2 for 0x211 and 0x11e, 1.73 for 0x10013.
    virtual float CrossfadeFactor() const { return 2.0f; }

    // Read by the triple-pair form's processing.
    KzParamSmoother s_[kSmoothers];
    std::uint8_t stereo_ = 1;

  private:
    void SetCrossfade(float x);
    void SetWetAmount(float x);
    void SetSumRouting(std::uint32_t on);
    void SetMonoWet(std::uint32_t on) { stereo_ = on != 0 ? 0 : 1; }
    // Writes the dry and wet gains to S0-S3's targets.
    void ApplyDryWetTargets();

    float dryGain_ = 0.5f;  // the stored targets that enabling restores
    float wetGain_ = 0.5f;
    float share0_ = 0.5f;
    float share1_ = 0.5f;
    std::uint8_t enabled_ = 0;
};

// Type 0x10013: crossfade law with the factor 1.73 (both gains 0.6472 at x = 0.5).
class KzCrossfadeMixerVariantBlock : public KzCrossfadeMixerBlock {
  public:
    using KzCrossfadeMixerBlock::KzCrossfadeMixerBlock;

  protected:
    float CrossfadeFactor() const override { return 1.73f; }
};

// Type 0x11e: outputs 0 and 1 as the mixer; out2 = S0 * in4 + S2 * in5.
class KzTriplePairMixBlock : public KzCrossfadeMixerBlock {
  public:
    using KzCrossfadeMixerBlock::KzCrossfadeMixerBlock;

    void Process(std::uint32_t frames) override;
};
