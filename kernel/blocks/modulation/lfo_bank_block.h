// KzLfoBankBlock (type 0x245): eight LFOs, LFO k written to output k. Each
// LFO has one of seven waveforms: 0 triangle, 1 parabola, 2 sine, 3 and 4
// smoothed random steps, 5 smoothed random walk, 6 silence. The LFOs share
// one ramp oscillator (waveforms 0, 1), one quadrature oscillator (2) and one
// smoother (3-5), loading their own state into them for their turn.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/engine/block.h"

class KzLfoBankBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kLfos = 8;
    static constexpr std::uint32_t kTriangle = KzLfoRunner::kTriangle;
    static constexpr std::uint32_t kParabola = KzLfoRunner::kParabola;
    static constexpr std::uint32_t kSine = KzLfoRunner::kSine;
    static constexpr std::uint32_t kRandomStep = KzLfoRunner::kRandomStep;
    static constexpr std::uint32_t kRandomStepAlt = KzLfoRunner::kRandomStepAlt;
    static constexpr std::uint32_t kRandomWalk = KzLfoRunner::kRandomWalk;
    static constexpr std::uint32_t kSilent = KzLfoRunner::kSilent;

    KzLfoBankBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return 0; }  // holds stay until an LFO is prepared again
    void SetHost(const KzEngineContext* ctx) override;
    // Plan answers that follow the waveform words: an LFO writes all its frames (never reading
    // them) for words 0 to 6 and leaves its output as it was for 7 to 15; it draws from the
    // shared generator for the random steps and the random walk (3 to 5) while it has an output.
    std::uint8_t WritesOutputsFirst() const override;
    bool DrawsSharedRandom() const override;
    // The waveform words (0x10 to 0x17; SetParam reads the id's low eight bits).
    bool ParamChangesPlanAnswers(KzParamId id) const override { return (id & 0xF8u) == 0x10u; }
    // Two banks of the common shape (LoneSine), every written bus of one apart from the other's:
    // their sines' recursions as the two halves of one loop, each in its own order, so that
    // they overlap (a bank's sine alone is bound by its recursion). Any other shape runs this
    // bank's Process, then the other's.
    const void* PairLoop() const override;
    bool ProcessPair(KzBlock& other, std::uint32_t frames) override;

  protected:
    // Id low four bits: the LFO (0-7); bits 4-7: 0x10 waveform (integer), 0x20 frequency,
    // 0x30 smoothing cutoff (x 100 Hz), 0x40 amplitude, 0x50 offset; bits above 7 are not
    // read. Non-finite values are ignored (0).
    const KzParamTable* Params() const override;

  private:
    friend struct KzLfoBankReference;

    // The bank's common shape: one sine LFO whose output is bound, every other bound output
    // silent (waveform 6) or left alone (7 to 15), the written buses apart. Answers the sine's
    // LFO and the silent outputs, or kLfos for any other shape.
    std::uint32_t LoneSine(std::uint32_t frames, float* (&zeros)[kLfos],
                           std::uint32_t& silent) const;
    // The sine's frames four at a time with the silent outputs' zeros stored in its loop, in the
    // shadow of its recursion (a chain of four operations a frame), instead of a pass each.
    void RunSineBesideZeros(KzLfo& lfo, float* dst, float* const (&zeros)[kLfos],
                            std::uint32_t silent, std::uint32_t frames);
    // Two banks' sines and zeros, frame by frame: what RunSineBesideZeros leaves for each.
    static void RunTwoSinesBesideZeros(KzLfoBankBlock& a, std::uint32_t sineA,
                                       float* const (&zerosA)[kLfos], std::uint32_t silentA,
                                       KzLfoBankBlock& b, std::uint32_t sineB,
                                       float* const (&zerosB)[kLfos], std::uint32_t silentB,
                                       std::uint32_t frames);
    void SetWaveform(std::uint32_t k, std::uint32_t word);
    void SetFrequency(std::uint32_t k, float f);
    void SetCutoff(std::uint32_t k, float v);
    void SetAmplitude(std::uint32_t k, float v) { lfos_[k].amplitude = v; }
    void SetOffset(std::uint32_t k, float v) { lfos_[k].offset = v; }

    KzLfoRunner runner_;
    KzLfo lfos_[kLfos];
};
