// The oversampled oscillator's controls as its loops step them: in a header of their own so
// that the identity tests can run its frame-by-frame steps against the loop they replaced.
#pragma once

#include <cstdint>

#include "kernel/blocks/shaper/oversampled_oscillator_block.h"

// The base increments and sweeps that set the phases' increments, stepped once per frame.
struct KzOversampledOscillatorBlock::SweepControls {
    std::uint32_t frequencyPeriod;
    std::uint32_t sweepPeriod;
    float factor1;
    float factor2;
    float depth1;
    float depth2;
    KzPitchSweep sweep1;
    KzPitchSweep sweep2;
    float base1;
    float base2;
    std::uint32_t frequencyCounter;
    std::uint32_t sweepCounter;

    // The bases follow the frequency every N1 + 1 frames, the sweeps step every N2 + 1; answers
    // whether the phases' increments were set.
    [[gnu::always_inline]] bool Step(float frequency, KzDualSawOscillator& osc) {
        if (frequencyCounter > frequencyPeriod) {
            frequencyCounter = 0;
            const float half = frequency * 0.5f;
            base1 = half * factor1;
            base2 = half * factor2;
        }
        ++frequencyCounter;
        if (sweepCounter > sweepPeriod) {
            sweepCounter = 0;
            const float e1 = sweep1.Step();
            const float e2 = sweep2.Step();
            osc.phase1.increment = base1 + (e1 - 1.0f) * base1 * depth1;
            osc.phase2.increment = base2 + (e2 - 1.0f) * base2 * depth2;
            ++sweepCounter;
            return true;
        }
        ++sweepCounter;
        return false;
    }

    // How many frames after a Step pass before the next Step sets anything: their Steps only
    // count.
    [[gnu::always_inline]] std::uint64_t QuietFrames() const {
        const std::uint64_t toFrequency =
            frequencyCounter > frequencyPeriod
                ? 0
                : std::uint64_t{frequencyPeriod} + 1 - frequencyCounter;
        const std::uint64_t toSweep =
            sweepCounter > sweepPeriod ? 0 : std::uint64_t{sweepPeriod} + 1 - sweepCounter;
        return toFrequency < toSweep ? toFrequency : toSweep;
    }
    // The Steps of `frames` quiet frames.
    void CountQuiet(std::uint32_t frames) {
        frequencyCounter += frames;
        sweepCounter += frames;
    }
    // Frame i (its Step done) and the frames after it one step at a time: each frame's Step,
    // then four Advance calls on each phase. Stops before advancing the `sets`-th frame whose
    // Step sets new increments; answers that frame, or n.
    [[gnu::noinline]] std::uint32_t StepByStep(const float* frequency, std::uint32_t i,
                                               std::uint32_t n, std::uint32_t sets,
                                               KzDualSawOscillator& osc);
};
