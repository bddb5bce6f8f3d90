// The generator of the oversampled oscillator block: two wrapped sawtooth phases with pulse
// offsets, summed and folded into -1 .. 1, and the slow exponential pitch sweep that scales
// their increments. All phase arithmetic is in double precision.
//
// One sample ("fold": above 1 subtract 2, below -1 add 2):
//   phase 1 += increment 1, wrapped; h = p3 phase 1 + offset, fold; when phase 1 > 0, h += p5,
//   fold; phase 2 += increment 2, wrapped; h += p4 phase 2, fold; when phase 2 > 0, h += p6,
//   fold; the sample is h + 1e-15. offset = -(p5 + p6) / 2 centres the pulses.
//
// The sweep runs once every N2 + 1 frames: each sweep value is multiplied by its multiplier,
// which becomes d when the value falls below 0.5 and 2 - d when it rises above 2, so the values
// wander exponentially between about 0.5 and 2; increment k = f_k + (e_k - 1) f_k depth_k, from
// the base increments f_k that the frequency input sets every N1 + 1 frames.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

// A phase that climbs by `increment` and wraps from above `limit` back by `step`.
struct KzWrappedPhase {
    static constexpr double kInitialIncrement = 0.0045351474;  // 200 / 44100

    double increment = kInitialIncrement;
    double phase = 0.0;
    double limit = 1.0;
    double step = 2.0;

    double Advance() {
        phase += increment;
        if (phase > limit) {
            phase -= step;
        }
        return phase;
    }
    // Fields that fail the finite-float rule become 0; answers how many.
    std::uint32_t Sanitize();
};

struct KzDualSawLevels {
    float saw1 = 0.0f;    // p3
    float saw2 = 0.0f;    // p4
    float pulse1 = 0.0f;  // p5
    float pulse2 = 0.0f;  // p6
    float offset = 0.0f;  // -(p5 + p6) / 2

    // Limits a level to -1 .. 1 (a magnitude above 1 becomes +1 for positive v, else -1).
    static float Limit(float v);
    void SetPulse1(float v);
    void SetPulse2(float v);
};

struct KzDualSawOscillator {
    KzWrappedPhase phase1;
    KzWrappedPhase phase2;

    static double Fold(double h) {
        if (h > 1.0) {
            return h - 2.0;
        }
        if (h < -1.0) {
            return h + 2.0;
        }
        return h;
    }

    float Sample(const KzDualSawLevels& l) {
        const double p1 = phase1.Advance();
        double h = Fold(static_cast<double>(l.saw1) * p1 + static_cast<double>(l.offset));
        if (p1 > 0.0) {
            h = Fold(h + static_cast<double>(l.pulse1));
        }
        const double p2 = phase2.Advance();
        h = Fold(h + static_cast<double>(l.saw2) * p2);
        if (p2 > 0.0) {
            h = Fold(h + static_cast<double>(l.pulse2));
        }
        return static_cast<float>(h + static_cast<double>(KZ_ANTI_DENORMAL));
    }
};

// The sweep of one oscillator.
struct KzPitchSweep {
    static constexpr float kInitial = 1.0001f;  // 1.00010002

    float value = kInitial;       // env
    float multiplier = kInitial;  // m
    float growth = 1.0f;          // d

    void Reset() { value = multiplier = kInitial; }
    // One sweep step; answers the value before it.
    float Step() {
        const float before = value;
        value = before * multiplier;
        if (value < 0.5f) {
            multiplier = growth;
        }
        if (value > 2.0f) {
            multiplier = 2.0f - growth;
        }
        return before;
    }
    // value and multiplier that fail the finite-float rule restart at 1.0001, a bad growth
    // factor becomes 1; answers how many.
    std::uint32_t Sanitize();
};

// Update periods and the sweep constant of a sample rate (39062.5 Hz is the sweep clock).
struct KzSweepTiming {
    static constexpr double kClock = 39062.5;

    std::uint32_t frequencyPeriod = 18;  // N1: trunc(fs x 16 / 39062.5)
    std::uint32_t sweepPeriod = 5;       // N2: trunc(ceil(fs x 4 / 39062.5))
    float rateConstant = 0.0f;           // r = N2 / fs x -1.8 x 39062.5 x 0.25

    static KzSweepTiming ForRate(float rate);
    // d = exp(r x -2 pi x sweepRate / 39062.5); false when that is not a finite number.
    bool GrowthFactor(float sweepRate, float& growth) const;
};
