// KzMultiVoiceModDelayBlock (type 0x21a): a four-voice modulated delay. One 3-second line is read
// by four voices, each at its own smoothed base time moved by its depth times one mix of four
// LFOs. The voices' sum, weighted by four smoothed levels, passes two second-order sections; that
// is the output, and (limited to +-1.5 and filtered) the feedback into the line.
//
// Outputs 2 to 5 carry the LFOs and are read back as the mix sources; during processing each
// voice's tap replaces its LFO's sample, so after a call they hold the four taps. The factory
// binds an unbound output to a scratch buffer; the block itself does nothing while one of
// outputs 0 to 5 is missing.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/modulation/feedback_one_pole.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/mod_delay_voice.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzMultiVoiceModDelayBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kVoices = 4;
    static constexpr std::uint32_t kLfos = 4;
    static constexpr float kLineSeconds = 3.0f;
    static constexpr float kLatencySeconds = 0.0004096f;
    static constexpr float kFeedbackLimit = 1.5f;
    static constexpr float kDefaultWeight = 0.251189f;  // -12 dB

    KzMultiVoiceModDelayBlock(const KzEngineContext* host, float* const* inputs,
                              float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    // Whether Process runs its loops built for 32 vector registers (wide_vectors.h), the same
    // steps in the same order: on from construction wherever the processor has them. Tests and
    // benchmarks hold a block to the SSE2 loops to compare.
    void AllowWideVectors(bool allow) { wide_ = allow && KzWideVectorsAvailable(); }
    bool WideVectors() const { return wide_; }
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;
    // Only while one of its LFOs is a random one (steps or walk): no other waveform draws, and
    // Process prepares no LFO (reseeding happens on a parameter or Reset).
    bool DrawsSharedRandom() const override;
    // The LFOs' waveform words (section 1, 0x10 + k): they decide whether the block draws.
    bool ParamChangesPlanAnswers(KzParamId id) const override {
        return KzParamSection(id) == 1 && (KzParamIndex(id) & 0xF0u) == 0x10u;
    }
    // Two blocks at once where the processor has the wide loops: both blocks' plans (mix, read
    // times and places, levels) as the halves of eight lanes, each block's feedback chain its own
    // and the two side by side. It leaves what this block's Process and then the other's leave,
    // wherever their buses lie (the other's outputs that meet this block's buses are written to
    // buffers of its own and copied after), and runs the two one after the other where that
    // cannot be kept otherwise (the other reads what this one writes, either draws, the SSE2
    // loops, lines no longer than a chunk).
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;
    bool PairKeepsOrder() const override { return true; }

    bool HasLines() const { return line_.HasStorage(); }
    std::uint32_t LineLength() const { return line_.Length(); }
    float LatencyOffset() const { return latency_; }
    const KzFeedbackOnePole& Feedback() const { return feedback_; }
    const KzLfo& Lfo(std::uint32_t k) const { return lfos_[k]; }

  protected:
    // Section 1 LFO fields (bits 4-7: 0x10 waveform, 0x20 frequency, 0x30 cutoff, 0x40
    // amplitude, 0x50 offset; bits 0-3 the LFO, 4 or more answers 3); 2 weights (dB); 3-6
    // voices (64 base s, 192 depth s, 320 base glide Hz, 448 depth glide Hz); 7 levels (dB);
    // 8, 9 the sections; 12 input gain and feedback (1 gain dB, 2 level dB, 3 frequency, 4 mode).
    const KzParamTable* Params() const override;

  private:
    // Process's work, and the same built for processors with 32 vector registers.
    void Run(std::uint32_t frames);
    void RunWide(std::uint32_t frames);
    // The LFOs of a run: those that step as sines inside the frame loop begin (their records in
    // `sineSteps`), the others run into their buses; answers whether any sine steps in the loop.
    // EndLfos stores the sines' records back, in their order.
    bool BeginLfos(float* const* sources, std::uint32_t frames, bool (&inLoop)[kLfos],
                   KzLfoSineSteps (&sineSteps)[kLfos]);
    void EndLfos(const bool (&inLoop)[kLfos], const KzLfoSineSteps (&sineSteps)[kLfos]);
    // The identity test's copy of the frame loop that stepped every member per frame.
    friend struct KzMultiVoiceModDelayReferenceLoop;
    // The identity test's copy of the chunked loop before the wide loop planned four frames at
    // once.
    friend struct KzMultiVoiceModDelayChunkReference;
    // Frames per chunk of Run's plan.
    static constexpr std::uint32_t kPairChunk = 32;

    std::uint32_t SetLfoField(const KzParamArg& arg);
    std::uint32_t SetWeight(const KzParamArg& arg);
    std::uint32_t SetLevel(const KzParamArg& arg);
    void RecomputeVoices();

    KzReadWriteDelayLine line_{0u};
    KzLfoRunner runner_;
    KzParamSmoother weights_[kLfos];
    KzParamSmoother levels_[kVoices];
    float latency_ = 0.0f;
    KzModDelayVoice voices_[kVoices];
    KzBiquadSection biquads_[2];
    KzFeedbackOnePole feedback_;
    KzParamSmoother fade_;
    KzLfo lfos_[kLfos];
    // The in-loop sines' first chunk of the next call, stepped beside this call's last chunk
    // (RunWide): the words they were stepped from (sine, cosine, increment), each frame's four
    // sines before their amplitude and offset, and the words after. The next call takes them
    // where its sines start from the very same words, and spends them.
    struct SinesAhead {
        KzFloat4 from[3];
        KzFloat4 sine[kPairChunk];
        KzFloat4 after[2];
        bool ready = false;
    };
    SinesAhead sinesAhead_;
    bool built_ = false;
    bool wide_ = KzWideVectorsAvailable();
};
