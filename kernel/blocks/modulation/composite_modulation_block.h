// KzCompositeModulationBlock (type 0x10019): a modulated delay with its own modulation sources.
// One 3-second line is read at a time that follows a weighted mix of four LFOs passed through a
// polynomial shaper; the delayed signal can pass a band-pass whose centre a fifth LFO sweeps,
// then three second-order sections, a multi-mode section and a drive stage (soft clipping,
// squaring). The result returns into the line through a filtered feedback and leaves through two
// more multi-mode sections and a smoothed output level.
//
// The five LFOs are written to outputs 2 to 6 at the start of every call and read back from
// there (2 to 5 the mix sources, 6 the sweep source). The factory binds an unbound output to a
// scratch buffer; the block itself does nothing while one of outputs 0 to 6 is missing.
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/delay/read_write_delay_line.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/blocks/filters/multimode_filter_section.h"
#include "kernel/blocks/modulation/feedback_one_pole.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

class KzCompositeModulationBlock : public KzBlock, public KzWideVectorChoice {
  public:
    static constexpr std::uint32_t kLfos = 5;
    static constexpr std::uint32_t kMixedLfos = 4;
    static constexpr float kLineSeconds = 3.0f;
    static constexpr float kLatencySeconds = 0.0004096f;
    static constexpr float kLimitNumerator = 35156.25f;  // band-pass frequency limit x rate
    static constexpr float kDefaultWeight = 0.251189f;   // -12 dB
    static constexpr std::uint32_t kSquaringDrive = 5;

    KzCompositeModulationBlock(const KzEngineContext* host, float* const* inputs,
                               float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    const void* PairLoop() const override;
    // Each block's LFOs and read times as Process runs them, the first block's before the
    // second's (on the loops built for AVX-512 both blocks' LFOs first and then both plans side
    // by side, where the second's LFO buses lie apart from the first's), then both lines in one
    // loop where both take the staged line, else each its own way. Refuses (running nothing) where
    // the second block's buses meet the first's signal input or outputs 0 and 1, or the second's
    // input or outputs 0 and 1 meet the first's outputs; runs the two blocks' Process one after the
    // other over more than a block of frames or where one runs nothing.
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override;
    void SetHost(const KzEngineContext* ctx) override;
    // While one of its LFOs has a random waveform (the steps, words 3 and 4; the walk, which no
    // word sets): no other waveform draws, and Process prepares no LFO.
    bool DrawsSharedRandom() const override;
    // The LFOs' waveform words (section 1, 0x10 + k; section 5, 0x10): they decide whether the
    // block draws.
    bool ParamChangesPlanAnswers(KzParamId id) const override;

    bool HasLines() const { return line_.HasStorage(); }
    std::uint32_t LineLength() const { return line_.Length(); }
    float LatencyOffset() const { return latency_; }
    float Limit() const { return limit_; }
    const KzFeedbackOnePole& Feedback() const { return feedback_; }
    const KzLfo& Lfo(std::uint32_t k) const { return lfos_[k]; }

  protected:
    // Sections: 1 LFO 0-3 fields, 2 weights, 3 shaper coefficients, 4 base/depth, 5 LFO 4,
    // 6 band-pass (a gain or q whose words would not be finite: 2), 7-9 biquads, 10 section A,
    // 11 drive, 12 input filter, 13 input gain and feedback, 15 and 16 sections B and C,
    // 17 output level; above 17 answer 1.
    const KzParamTable* Params() const override;

  private:
    // The identity tests' copy of the frame loop that stepped every member per frame, and their
    // comparer of two blocks' state.
    friend struct KzCompositeModulationReferenceLoop;
    // One call's state in locals, what Process and ProcessPair run.
    struct Call;

    void DesignSections();

    std::uint32_t SetLfoField(std::uint32_t k, std::uint32_t field, std::uint32_t word);
    std::uint32_t SetMixedLfoField(const KzParamArg& arg);
    std::uint32_t SetFifthLfoField(const KzParamArg& arg);
    std::uint32_t SetWeight(const KzParamArg& arg);
    std::uint32_t SetShaper(const KzParamArg& arg);
    void SetBaseSeconds(float v);
    void SetDepthSeconds(float v);
    void SetBaseGlide(float v) { base_.SetFrequency(v); }
    void SetDepthGlide(float v) { depth_.SetFrequency(v); }
    std::uint32_t SetBandGain(float v);
    std::uint32_t SetBandQ(float v);
    // Stores the gain, Q (qInverse, 1 / q) and D = gain x Q when all three are finite, else
    // answers 2 and changes nothing.
    std::uint32_t SetBandWords(float gain, float qInverse);
    void SetSweep(float v);
    void SetCentre(float v);
    void SetBandOn(std::uint32_t on) { bandOn_ = on != 0; }
    void SetDriveMode(std::uint32_t mode);
    void SetDrive(float v);
    std::uint32_t ForwardSectionB(const KzParamArg& arg);
    std::uint32_t ForwardSectionC(const KzParamArg& arg);
    void SetOutputLevel(float gain);
    void RecomputeRateTerms();
    // The LFO whose sine Process steps in its own loop (kLfos for none).
    std::uint32_t FusedSine(float* const (&lfoOut)[kLfos]) const;

    // Delay path.
    KzReadWriteDelayLine line_{0u};
    KzParamSmoother fade_;
    KzBiquadSection biquads_[3];
    KzBiquadSection inputFilter_;
    KzMultiModeFilterSection sectionC_;
    KzParamSmoother base_;   // samples
    KzParamSmoother depth_;  // samples
    float depthSeconds_ = 0.49f;
    float baseSeconds_ = 0.5f;
    float outputLevel_ = 1.0f;
    float drive_ = 1.0f;
    float shaper_[5] = {};  // c0 .. c4
    // Modulation and output.
    KzMultiModeFilterSection sectionA_;
    KzMultiModeFilterSection sectionB_;
    KzLfoRunner runner_;
    float latency_ = 0.0f;
    KzParamSmoother weights_[kMixedLfos];
    float sweepFrequency_ = 1000.0f;
    float centreFrequency_ = 1000.0f;
    float sweepCoefficient_ = 0.0f;
    float centreCoefficient_ = 0.0f;
    float limit_ = 0.0f;
    float band_ = KZ_ANTI_DENORMAL;
    float low_ = KZ_ANTI_DENORMAL;
    float bandGain_ = 1.0f;
    float bandD_ = 0.5f;
    float bandQ_ = 0.5f;
    KzLfo lfos_[kLfos];
    std::uint32_t driveMode_ = 0;
    bool clip_ = false;
    bool bandOn_ = false;
    KzFeedbackOnePole feedback_;
    KzParamSmoother output_;
    bool built_ = false;
    // The fused sine's next block of steps (before its amplitude and offset), taken beside the
    // staged line on the loops built for AVX-512 from the state the call left it in: the next
    // call's plan takes them where its sine starts from those very words, so that its own chain
    // is off the plan's.
    struct SineAhead {
        float from[3] = {};  // sine, cosine, increment
        std::uint32_t frames = 0;
        float sines[KZ_BLOCK_FRAMES];
        float cosines[KZ_BLOCK_FRAMES];
    };
    SineAhead sineAhead_;
    // The six smoothers' next block of steps (four weights, depth, base, two lanes unused; eight
    // floats a frame), taken beside the staged line as the sine's are, from the words the call left
    // them in: the next call's plan takes them where its smoothers hold those very words.
    struct GlidesAhead {
        float from[3 * 8] = {};  // states, coefficients, increments
        std::uint32_t frames = 0;
        float steps[8 * KZ_BLOCK_FRAMES];
    };
    GlidesAhead glidesAhead_;
};
