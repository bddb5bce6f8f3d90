// KzStereoModDelayBlock (type 0x240): one input into two sides with two rotating modulators.
// The input passes a common filter stage and splits into two branches. Branch 1 is amplitude-
// modulated by rotor 1 at one phase per side; each side's modulated signal reaches the outputs
// directly (same-side and cross gains) and through its own short line, read back at a delay that
// rotor 1 moves (pitch modulation). Branch 2 is amplitude-modulated by rotor 2. Each rotor's
// speed glides through a smoother.
//
// Rotor phases are kept in [-1, 1] for any speed or phase offset, so a fast or negative speed
// cannot run the phase away.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/filters/multimode_filter_section.h"
#include "kernel/blocks/modulation/mod_delay_voice.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzStereoModDelayBlock : public KzBlock {
  public:
    static constexpr float kLineSeconds = 0.05f;
    static constexpr float kLatencySeconds = 0.0004096f;
    static constexpr std::uint32_t kBiquads = 8;  // sections 1 and 4 to 10

    // A rotor: its phase, speed smoother (phase increment per frame) and settings.
    struct Rotor {
        float phase = -1.0f;
        KzParamSmoother speed;
        float speedHz = 1.0f;
        float offset = 0.0f;  // phase units: 2.0 is one turn
        float slope = 0.0f;   // AM depth x 4
        float floor = 1.0f;   // 1 - AM depth

        // Advances the phase by the smoothed speed and answers it.
        float Advance();
        // (max(|q| - 0.5, 0))^2 x slope + floor.
        float Am(float q) const;
    };

    KzStereoModDelayBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    // Two blocks of this type pair (where their buses do not meet): each runs its own Process.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;

    // Whether Process runs its loops built for 32 vector registers (wide_vectors.h), the same
    // steps in the same order: on from construction wherever the processor has them. Tests and
    // benchmarks hold a block to the SSE2 loops to compare.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }
    bool WideVectors() const { return wide_; }

    bool HasLines() const { return lines_[0].HasStorage() && lines_[1].HasStorage(); }
    std::uint32_t LineLength() const { return lines_[0].Length(); }
    const Rotor& RotorAt(std::uint32_t r) const { return rotors_[r]; }

    // Brings x into [-1, 1] by whole turns (2.0); a non-finite x restarts at -1.
    static float WrapPhase(float x);
    // The parabolic wave (2 - |u|) u with u = 2 |q| - 1.
    static float Shape(float q);

  protected:
    // 1, 3, 4-10 the filter sections; 11 rotors (1 speed Hz, 2 glide Hz, 3 phase offset, 4 AM
    // depth; 5-8 rotor 2; others 3); 12 and 13 voices A and B (64 base s, 192 depth s, 320 base
    // glide, 448 depth glide); 14 gains (1 g1, 2 g2, 3 same, 4 cross, 5 master); 2, 15, 16 answer
    // 0, 17 and above 1.
    const KzParamTable* Params() const override;

  private:
    // The identity test's copy of the frame loop that stepped every member per frame.
    friend struct KzStereoModDelayReferenceLoop;

    std::uint32_t SetRotor(const KzParamArg& arg);
    std::uint32_t SetGain(const KzParamArg& arg);
    // The filter sections' parameters, handed on; each counts as an edit of the sections.
    std::uint32_t SetBiquadParam(const KzParamArg& arg);
    std::uint32_t SetSection3Param(const KzParamArg& arg);
    // Every path that may change a filter section counts an edit, so that a call knows whether
    // the sections settled at the last design (each Design a no-op, bit for bit) still are.
    void SectionsEdited();
    bool SectionsSettled() const;
    // Designs the sections for a call and records whether they settled.
    void DesignSections();
    // Fetches what a call reads of the block's own members (all but the sections), and then of
    // the sections: their words alone where they stay settled (the call leaves their designs
    // out), else all of them.
    void FetchMembers() const;
    void FetchSections(bool settled) const;
    void RecomputeProducts();
    void RecomputeVoices();
    // Process's work once the buses are known to be there, and the same built for processors
    // with 32 vector registers.
    void Run(const float* src, float* out0, float* out1, std::uint32_t frames);
    void RunWide(const float* src, float* out0, float* out1, std::uint32_t frames);
    // Both, with the filter network of each.
    template <typename Network>
    void RunWith(const float* src, float* out0, float* out1, std::uint32_t frames);
    bool Bound() const;
    // Run's locals: what one block's frame loops read (filter words, settings, the chunk's spans)
    // and the recursions they step (glides and phases, in lanes).
    struct Loop;
    struct Steps;

    // What a call reads first (the sections follow: a call whose sections stay settled reads
    // only their words).
    // The sections settled at the design made at edit count `settledEdits_` for the host's
    // rate `settledRate_` (and its inverse); `sectionEdits_` is written by the configuring
    // thread (SectionsEdited) while processing may read it.
    bool sectionsSettled_ = false;
    std::uint32_t sectionEdits_ = 0;
    std::uint32_t settledEdits_ = 0;
    float settledRate_ = 0.0f;
    float settledInvRate_ = 0.0f;
    KzReadWriteDelayLine lines_[2] = {KzReadWriteDelayLine(0u), KzReadWriteDelayLine(0u)};
    Rotor rotors_[2];
    float latency_ = 0.0f;
    KzModDelayVoice voices_[2];  // A, B
    KzParamSmoother fades_[2];
    float masterSame_ = 1.0f;
    float same_ = 1.0f;
    float masterCross_ = 0.0f;
    float cross_ = 0.0f;
    float master_ = 1.0f;
    float direct1_ = 0.0f;
    float direct2_ = 0.0f;
    bool built_ = false;
    bool wide_ = KzWideVectorsAvailable();
    KzMultiModeFilterSection section3_;
    KzBiquadSection biquads_[kBiquads];
};
