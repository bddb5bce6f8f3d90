// KzLfoRunner: the oscillators that several LFO records share, and the code that runs one record
// through them. A record (KzLfo) keeps its own phase or smoother state; for its turn the runner
// loads that state into the shared ramp (triangle, parabola), quadrature (sine) or smoother
// (random) oscillator, runs the frames and stores the state back. The LFO bank and the
// modulated-delay blocks that carry their own LFOs embed one runner.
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

// A sine record's oscillator and settings held by a caller that steps it inside its own loop
// (so that the sine's recursion overlaps the caller's work); KzLfoRunner::BeginSine and EndSine
// load and store it. Step gives what Run writes for the next frame.
struct KzLfoSineSteps {
    KzOscillator::Quadrature quad;
    float amplitude;
    float offset;

    float Step() {
        quad.Advance();
        return amplitude * quad.sine + offset;
    }
};

class KzLfoRunner {
  public:
    enum Waveform : std::uint32_t {
        kTriangle = 0,
        kParabola = 1,
        kSine = 2,
        kRandomStep = 3,
        kRandomStepAlt = 4,
        kRandomWalk = 5,
        kSilent = 6,
    };

    // Construction: the host context, and the increments of the 100 Hz ramp from -1 to 1 and
    // the 1000 Hz quadrature pair at its rate.
    void Start(const KzEngineContext* ctx);
    // A new host context for the oscillators (increments stay until a record is run).
    void SetHost(const KzEngineContext* ctx);
    float Rate() const { return ramp_.Rate(); }

    // Puts the record's state at the start of its waveform (random steps reseed the library's
    // generator and take their hold from the frequency; a frequency of 0 holds for ever).
    void Prepare(KzLfo& lfo) const;
    // Writes `frames` values of the record's waveform to dst: zeros for waveform 6, nothing
    // for waveforms above 6.
    void Run(KzLfo& lfo, float* dst, std::uint32_t frames);
    // A sine record's frames run in the caller's loop: BeginSine takes the record as Run would
    // (the shared oscillator takes its frequency unless it is negative), EndSine stores the state
    // reached. Between the two the runner may run other records, but no other sine: the shared
    // oscillator is the last sine's.
    KzLfoSineSteps BeginSine(const KzLfo& lfo);
    void EndSine(KzLfo& lfo, const KzLfoSineSteps& steps);
    // The shared oscillators' repairs plus every float of the records that fails the finite-float
    // rule (replaced by 0); answers the count.
    std::uint32_t Sanitize(KzLfo* lfos, std::uint32_t count);

    // Frames between random steps at `frequency`: rate / frequency truncated, saturating (a
    // frequency of 0 holds for ever, a negative or NaN one gives 0).
    static std::uint32_t HoldFrames(float rate, float frequency);

    // The constructed LFO: a silent record at 1 Hz, amplitude 1; `sine` makes it the 1 Hz sine
    // the modulated-delay blocks start their first LFO with.
    static KzLfo SilentLfo(bool sine);
    // Whether running any of `count` records draws from the shared generator: only the random
    // waveforms (the steps and the walk) call it.
    static bool AnyDraws(const KzLfo* lfos, std::uint32_t count);

  private:
    void RunRamp(KzLfo& lfo, float* dst, std::uint32_t frames);
    void RunSine(KzLfo& lfo, float* dst, std::uint32_t frames);
    void LoadSmoother(const KzLfo& lfo);
    void RunRandomSteps(KzLfo& lfo, float* dst, std::uint32_t frames);
    void RunRandomWalk(KzLfo& lfo, float* dst, std::uint32_t frames);

    KzOscillator::Ramp ramp_;        // shared by the triangle and parabola LFOs
    KzOscillator::Quadrature quad_;  // shared by the sine LFOs
    KzParamSmoother smoother_;       // shared by the random LFOs
};
