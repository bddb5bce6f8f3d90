// KzFeedbackOnePole: the filtered feedback of the modulated delays. The delayed signal, limited
// by its owner, returns into the line through a one-pole filter: a low-pass (mode 0, pole a,
// gain (1 - a) g) or a filter with its pole at -a (mode 1, gain a g), where g is the level's
// linear gain and a = exp(-2 pi f / rate); at frequency 0 the feedback is g alone.
//
// The filter's largest gain is |gain| / (1 - |pole|): a level, frequency or mode that would make
// it reach 1 is refused, since the loop would then no longer decay. The same parameter section
// also sets the gain of the signal entering the line.
#pragma once

#include <cmath>
#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/block_params.h"

struct KzFeedbackOnePole : KzObject {
    static constexpr float kMinLevel = -120.0f;  // dB
    static constexpr float kMaxLevel = 12.0f;    // dB
    static constexpr float kMaxFrequency = 10000.0f;

    float state = KZ_ANTI_DENORMAL;
    float gain = 0.0f;
    float pole = 0.0f;
    std::uint32_t mode = 0;
    float frequency = 0.0f;  // Hz
    float level = -6.0f;     // dB
    float inputGain = 0.5f;  // linear, of the signal entering the line

    // 1 input gain (dB), 2 level (dB), both -120 to 12; 3 frequency (0 to 10000 Hz); 4 mode
    // (integer 0 or 1). Out of range answers 2; a non-finite value at 1 to 3 and unknown ids
    // answer 0 and change nothing.
    std::uint32_t SetParam(std::uint32_t id, const std::uint32_t* value);

    // Recomputes gain and pole from the stored settings at the host's rate.
    void Recompute();
    // Stores the settings and recomputes; answers 2 and changes nothing for a mode above 1 or
    // when the filter's largest gain would reach 1.
    std::uint32_t Set(float newLevel, float newFrequency, std::uint32_t newMode);
    std::uint32_t SetLevel(float v) { return Set(v, frequency, mode); }
    std::uint32_t SetFrequency(float v) { return Set(level, v, mode); }
    std::uint32_t SetMode(std::uint32_t v) { return Set(level, frequency, v); }
    void SetInputGain(float gain) { inputGain = gain; }
    // Gain, pole, level, frequency and input gain that fail the finite-float rule become 0; the
    // state becomes 1e-15 (counted when it was not finite).
    std::uint32_t Sanitize();

    // One step with the limited signal u: the last product in single precision, the rest in
    // double, as the filter was tuned.
    float Step(float u) {
        const double next = (static_cast<double>(u) + 1e-15) * static_cast<double>(gain) +
                            static_cast<double>(pole * state);
        state = static_cast<float>(next);
        return state;
    }

    // What the owner writes into its line: `input` at the input gain plus one step of the
    // returned signal limited to +-limit.
    float Feed(float input, float returned, float limit) {
        const float u = std::fabs(returned) > limit ? std::copysign(limit, returned) : returned;
        return input * inputGain + Step(u);
    }
};
