// KzLfoBankBlock (type 0x245): eight LFOs, LFO k written to output k. Each
// LFO has one of seven waveforms: 0 triangle, 1 parabola, 2 sine, 3 and 4
// smoothed random steps, 5 smoothed random walk, 6 silence. The LFOs share
// one ramp oscillator (waveforms 0, 1), one quadrature oscillator (2) and one
// smoother (3-5), loading their own state into them for their turn.
#pragma once

#include <cstdint>

#include "kernel/blocks/modulation/oscillator.h"
#include "kernel/engine/block.h"
#include "kernel/engine/param_smoother.h"

// One LFO's record: ten 32-bit words.
struct KzLfo {
    std::uint32_t waveform = 6;  // 0 .. 6; above 6 leaves the output slot untouched
    float frequency = 440.0f;    // Hz
    float amplitude = 1.0f;
    float offset = 0.0f;
    float stateA = 0.0f;  // ramp phase / cosine / smoother target
    float stateB = 0.0f;  // sine / smoother state
    float stateC = 0.0f;  // random walk: the previous uniform value
    float cutoff = 0.0f;  // random smoothing corner in Hz
    std::uint32_t counter = 0;
    std::uint32_t hold = 0;  // random waveforms step every hold + 2 frames
};
static_assert(sizeof(KzLfo) == 40);

class KzLfoBankBlock : public KzBlock {
  public:
    static constexpr std::uint32_t kLfos = 8;

    enum Waveform : std::uint32_t {
        kTriangle = 0,
        kParabola = 1,
        kSine = 2,
        kRandomStep = 3,
        kRandomStepAlt = 4,
        kRandomWalk = 5,
        kSilent = 6,
    };

    KzLfoBankBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs);

    void Reset() override;
    void Process(std::uint32_t frames) override;
    std::uint32_t Sanitize() override;
    std::uint32_t Update() override { return 0; }  // holds stay until an LFO is prepared again
    void SetHost(const KzEngineContext* ctx) override;

  protected:
    // Id low four bits: the LFO (0-7); bits 4-7: 0x10 waveform (integer), 0x20 frequency,
    // 0x30 smoothing cutoff (x 100 Hz), 0x40 amplitude, 0x50 offset; bits above 7 are not
    // read. Non-finite values are ignored (0).
    const KzParamTable* Params() const override;

  private:
    // Puts LFO k's state at the start of its waveform (random steps reseed the generator).
    void PrepareLfo(std::uint32_t k);
    void SetWaveform(std::uint32_t k, std::uint32_t word);
    void SetFrequency(std::uint32_t k, float f);
    void SetCutoff(std::uint32_t k, float v);
    void SetAmplitude(std::uint32_t k, float v) { lfos_[k].amplitude = v; }
    void SetOffset(std::uint32_t k, float v) { lfos_[k].offset = v; }

    float Rate() const { return ramp_.Rate(); }
    void RunRamp(KzLfo& lfo, float* dst, std::uint32_t frames);
    void RunSine(KzLfo& lfo, float* dst, std::uint32_t frames);
    void LoadSmoother(const KzLfo& lfo);
    void RunRandomSteps(KzLfo& lfo, float* dst, std::uint32_t frames);
    void RunRandomWalk(KzLfo& lfo, float* dst, std::uint32_t frames);

    KzOscillator::Ramp ramp_;        // shared by the triangle and parabola LFOs
    KzOscillator::Quadrature quad_;  // shared by the sine LFOs
    KzParamSmoother smoother_;       // shared by the random LFOs
    KzLfo lfos_[kLfos];
};
