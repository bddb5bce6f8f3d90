// KzOscillator: the small oscillator records that the modulation blocks, the
// ramp block and several composite blocks embed. Two forms:
//  - Ramp: a phase that climbs by a fixed increment per frame and wraps from
//    above `maximum` back by `range`, i.e. a sawtooth between minimum
//    (exclusive) and maximum at `frequency` Hz.
//  - Quadrature: a sine/cosine pair advanced by the "magic circle" recursion
//    s += e*c; c -= e*s (with the new s), which stays on a closed orbit and
//    needs no library call per frame.
// Each record keeps the host context for the sample rate; a record that has no
// host context yet computes with the engine's default rate of 44100 Hz.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"

struct KzOscillator {
    static constexpr float kDefaultRate = 44100.0f;
    static constexpr float kTwoPi = 6.2831855f;  // 2*pi rounded to float
    static constexpr double kMinRampFrequency = 0.0001;

    // Ramp (sawtooth) form. Field order is the record's.
    struct Ramp {
        float increment = 2.0f * 100.0f / kDefaultRate;  // range * frequency / rate
        float phase = 0.0f;
        float frequency = 100.0f;  // Hz
        float maximum = 1.0f;
        float minimum = -1.0f;
        float range = 2.0f;  // maximum - minimum
        const KzEngineContext* host = nullptr;

        void SetHost(const KzEngineContext* context) { host = context; }
        float Rate() const { return host != nullptr ? host->rate : kDefaultRate; }

        // True when f may drive the ramp: 0.0001 Hz to half the sample rate.
        bool IsUsableFrequency(float f) const;
        // Frequency setter: 2 (refused) outside 0.0001 .. rate/2, else sets
        // frequency and increment and answers 0.
        std::uint32_t SetFrequency(float f);
        // Recomputes the increment from the current frequency and range.
        void RecomputeIncrement() { increment = frequency * range / Rate(); }

        // One frame: phase += increment, wrapping from above the maximum.
        float Advance() {
            phase = phase + increment;
            if (phase > maximum) {
                phase = phase - range;
            }
            return phase;
        }

        // Replaces every field that is NaN, infinite or denormal by 0; answers the count.
        std::uint32_t Sanitize();
    };

    // Quadrature (sine/cosine) form. Field order is the record's.
    struct Quadrature {
        float increment = 1000.0f * kTwoPi / kDefaultRate;  // 2*pi*frequency/rate
        float sine = 0.0f;
        float cosine = 1.0f;
        float frequency = 1000.0f;  // Hz
        const KzEngineContext* host = nullptr;

        void SetHost(const KzEngineContext* context) { host = context; }
        float InvRate() const { return host != nullptr ? host->invRate : 1.0f / kDefaultRate; }

        // Frequency setter: 2 (refused) for f < 0, else sets frequency and increment, answers 0.
        std::uint32_t SetFrequency(float f);

        // One frame of the recursion; the sine follows sin(2*pi*f*t) from s = 0, c = 1.
        void Advance() {
            sine = sine + increment * cosine;
            cosine = cosine - increment * sine;
        }

        // Replaces every field that is NaN, infinite or denormal by 0; answers the count.
        std::uint32_t Sanitize();
    };
};
