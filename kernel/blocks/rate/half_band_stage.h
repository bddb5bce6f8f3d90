// KzHalfBandStage: one 2:1 stage of the two-branch polyphase IIR half-band filter that the
// decimator block, the oversampled shaper and the oversampled oscillator share. Each pair of
// input samples (even e, odd o) gives one output:
//   branch A, first-order allpass (0.506 + z^-1) / (1 + 0.506 z^-1) on the even samples;
//   branch B, second-order allpass (0.1165 + 1.0215 z^-1 + z^-2) / (1 + 1.0215 z^-1 +
//   0.1165 z^-2) on the odd samples;
//   output (A + B) / 2.
// Both allpasses have unit gain at DC, so a constant passes unchanged. The anti-denormal value is
// added to both inputs: in silence the recursions settle on it instead of decaying through the
// denormal range.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_message.h"

inline constexpr float KZ_HALF_BAND_A = 0.506f;    // 0.505999982
inline constexpr float KZ_HALF_BAND_B0 = 0.1165f;  // 0.116499998
inline constexpr float KZ_HALF_BAND_B1 = 1.0215f;  // 1.02149999

struct KzHalfBandStage {
    // Branch A: previous output and input; branch B: previous two outputs and inputs.
    float yA = KZ_ANTI_DENORMAL;
    float xA = KZ_ANTI_DENORMAL;
    float y1 = KZ_ANTI_DENORMAL;
    float y2 = KZ_ANTI_DENORMAL;
    float x1 = KZ_ANTI_DENORMAL;
    float x2 = KZ_ANTI_DENORMAL;

    void Reset() { yA = xA = y1 = y2 = x1 = x2 = KZ_ANTI_DENORMAL; }

    // Every state value that fails the finite-float rule becomes 1e-15; answers how many.
    std::uint32_t Sanitize() {
        return KzSanitizeValue(yA, KZ_ANTI_DENORMAL) + KzSanitizeValue(xA, KZ_ANTI_DENORMAL) +
               KzSanitizeValue(y1, KZ_ANTI_DENORMAL) + KzSanitizeValue(y2, KZ_ANTI_DENORMAL) +
               KzSanitizeValue(x1, KZ_ANTI_DENORMAL) + KzSanitizeValue(x2, KZ_ANTI_DENORMAL);
    }

    // One output from the pair (e, o).
    float Step(float e, float o) {
        e = e + KZ_ANTI_DENORMAL;
        o = o + KZ_ANTI_DENORMAL;
        const float a = KZ_HALF_BAND_A * e + xA - KZ_HALF_BAND_A * yA;
        xA = e;
        yA = a;
        const float b = KZ_HALF_BAND_B0 * o + KZ_HALF_BAND_B1 * x1 + x2 - KZ_HALF_BAND_B1 * y1 -
                        KZ_HALF_BAND_B0 * y2;
        x2 = x1;
        x1 = o;
        y2 = y1;
        y1 = b;
        return (a + b) * 0.5f;
    }

    // Input samples per output, and the step on the pair at `in` (for KzRunStageCascade).
    static constexpr std::uint32_t kRatio = 2;
    float StepAt(const float* in) { return Step(in[0], in[1]); }

    // Decimates 2 x outCount samples of `in` into outCount samples of `out`. `out` may be `in`
    // (each output is written after the pair it comes from has been read).
    void Run(const float* in, float* out, std::uint32_t outCount) {
        KzHalfBandStage s = *this;  // the recursion runs on locals
        for (std::uint32_t k = 0; k < outCount; ++k) {
            out[k] = s.Step(in[2 * k], in[2 * k + 1]);
        }
        *this = s;
    }
};

// Two decimating stages in a row: `first` (2:1 or 3:1) brings 2 x R x outCount samples of `in`
// to the 2 x outCount samples of `mid`, then `second` halves those into `out`. One loop runs
// both, so the two recursions overlap instead of one waiting for the other to finish; each
// stage does the same steps in the same order as its own Run. `mid`, `in` and `out` are three
// separate buffers.
template <class First>
void KzRunStageCascade(First& first, KzHalfBandStage& second, const float* in, float* mid,
                       float* out, std::uint32_t outCount) {
    constexpr std::uint32_t r = First::kRatio;
    First s1 = first;
    KzHalfBandStage s2 = second;
    for (std::uint32_t k = 0; k < outCount; ++k) {
        const float e = s1.StepAt(in + 2 * r * k);
        const float o = s1.StepAt(in + 2 * r * k + r);
        mid[2 * k] = e;
        mid[2 * k + 1] = o;
        out[k] = s2.Step(e, o);
    }
    first = s1;
    second = s2;
}
