// The allpass diffusers: four Schroeder allpass stages in series, each on its own line.
//  - KzAllpassDiffuserBlock (type 0x205) runs at half the engine rate, between a decimator and
//    the reverb's tapped delay; a stage time t of 0 or more makes its line trunc(rate t / 2 +
//    0.5) half-rate samples long.
//  - KzAllpassDiffuserVariantBlock (type 0x228) runs at the full rate; its stage times lie in
//    1 .. 20 ms and make lines of trunc(t rate) samples.
// Stage gains lie in -1 .. 1. At +-1 a stage passes its input scaled by the gain (g x + (1 - g^2)
// d) while its line keeps what it holds without decay. A time whose line no ring could hold
// keeps the line as it is, as memory that cannot be had does. A line is resized only from the
// message thread, swapped in under the engine lock.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/allpass_delay_line.h"
#include "kernel/blocks/reverb/half_rate_carry.h"
#include "kernel/engine/block.h"

class KzAllpassDiffuserBlock : public KzBlock, public KzWideVectorChoice {
  public:
    static constexpr std::uint32_t kStages = 4;
    static constexpr float kDefaultTime = 0.001f;  // s

    KzAllpassDiffuserBlock(const KzEngineContext* host, float* const* inputs,
                           float* const* outputs);

    // Carry 0, lines cleared.
    void Reset() override;
    void Process(std::uint32_t frames) override;
    // Stored times that fail the finite-float rule become 1 ms (the count answered); the lines
    // are repaired too but not counted.
    std::uint32_t Sanitize() override;
    // Every stored time applied again at the current rate (lines resized and cleared).
    std::uint32_t Update() override;

    // True when every stage has its line (a failed allocation leaves one without).
    bool HasLines() const;
    std::uint32_t LineLength(std::uint32_t stage) const { return lines_[stage].Length(); }
    float StageTime(std::uint32_t stage) const { return times_[stage]; }

  protected:
    friend struct KzAllpassDiffuserReferenceLoop;
    friend struct KzDiffuserStagesReference;

    // 64-67 stage times (s, at least 0), 192-195 stage gains (-1 .. 1); 68-127 and 196-255
    // answer 1; other ids and non-finite values 2.
    const KzParamTable* Params() const override;

    // Applies the half-rate time rule to stage k: a time below 1/24000 s is stored as 0 and
    // keeps the line; otherwise the line becomes trunc(rate t / 2 + 0.5) samples.
    void ApplyHalfRateTime(std::uint32_t k, float seconds);
    // The time rule of this type (the half-rate rule; the variant its own).
    virtual void ApplyTime(std::uint32_t k, float seconds) { ApplyHalfRateTime(k, seconds); }
    // Resizes a line: plainly while the block is being built, else swapped under the engine lock.
    void ResizeLine(std::uint32_t k, std::uint32_t length);
    // Runs n samples of src through the four stages into dst (which may be src), four or eight
    // frames at once through all four stages between the rings' wraps.
    void Diffuse(const float* src, float* dst, std::uint32_t n);
    template <typename Wide>
    void DiffuseStages(const float* src, float* dst, std::uint32_t n);
    void DiffuseWide(const float* src, float* dst, std::uint32_t n);

    float times_[kStages] = {kDefaultTime, kDefaultTime, kDefaultTime, kDefaultTime};
    KzAllpassDelayLine lines_[kStages] = {KzAllpassDelayLine(0u), KzAllpassDelayLine(0u),
                                          KzAllpassDelayLine(0u), KzAllpassDelayLine(0u)};
    KzHalfRateCarry carry_;
    bool built_ = false;

    void SetTime(std::uint32_t k, float seconds) { ApplyTime(k, seconds); }
    void SetGain(std::uint32_t k, float g);
};

class KzAllpassDiffuserVariantBlock : public KzAllpassDiffuserBlock {
  public:
    static constexpr float kMinTime = 0.001f;  // s
    static constexpr float kMaxTime = 0.02f;   // s

    using KzAllpassDiffuserBlock::KzAllpassDiffuserBlock;

    void Process(std::uint32_t frames) override;

  protected:
    // 64-67 stage times (0.001 .. 0.02 s), otherwise as the half-rate diffuser.
    const KzParamTable* Params() const override;
    // The line becomes trunc(t rate) samples.
    void ApplyTime(std::uint32_t k, float seconds) override;
};
