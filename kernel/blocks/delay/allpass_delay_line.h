// KzAllpassDelayLine: a delay line whose two allpass taps form a Schroeder allpass with the value
// they read (diffusers and reverbs). The owning block writes `gain` directly.
#pragma once

#include <cstdint>

#include "kernel/engine/delay_line.h"

class KzAllpassDelayLine : public KzDelayLine {
  public:
    using KzDelayLine::KzDelayLine;

    // The gain becomes 0 when NaN, infinite or denormal (counts 1), then the samples are
    // repaired as in KzDelayLine::Sanitize; answers the sum.
    std::uint32_t Sanitize() override;

    // a = sample written Length() steps ago; v = x - a*g is written; answers v*g + a.
    float AllpassFull(float x) {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        return Allpass(x, SampleAtPosition());
    }

    // As AllpassFull with a read at a fractional delay (as KzDelayLine::TapLinear).
    float AllpassLinear(float x, float delay) {
        if (!HasStorage()) {
            return KZ_ANTI_DENORMAL;
        }
        return Allpass(x, ReadFractional(delay));
    }

    // The allpass coefficient g.
    float gain = 0.0f;

  private:
    float Allpass(float x, float a) {
        const float v = x - a * gain;
        WriteAndAdvance(v, a);
        return v * gain + a;
    }
};
