// Three independent cascades of N biquad sections (one per channel) stepped in one loop. Each
// cascade alone is bound by its sections' recursion (y -> s1 -> y), which leaves most of the
// processor's issue slots idle; stepping three side by side lets their chains overlap. Each
// cascade takes exactly the steps KzRunSectionsInStep takes, so every sample and state it leaves
// matches running the cascades one after another, as long as (checked by the caller)
//   - no channel's output overlaps another channel's input, and
//   - every input sample and every section state is finite: two NaNs of different bits that
//     meet in a sum give the bits of whichever operand the compiled code puts first, and the
//     two loops may order operands differently. With finite inputs and states, every NaN a step
//     makes is the processor's one default NaN, so the order cannot show.
#pragma once

#include <cstdint>

#include "kernel/blocks/filters/filter_step.h"

// Kept out of line for the reason KzRunSectionsInStep is: the three cascades' vectors must stay
// in registers (or be read as memory operands), never be stored and reloaded on a step's chain.
template <std::uint32_t N>
[[gnu::noinline]] void KzRunThreeCascadesInStep(KzSecondOrderWords* const (&a)[N],
                                                KzSecondOrderWords* const (&b)[N],
                                                KzSecondOrderWords* const (&c)[N],
                                                const float* const (&in)[3], float* const (&out)[3],
                                                std::uint32_t n) {
    static_assert(N >= 2);
    if (n == 0) {
        return;
    }
    KzSectionLanes<N> la(a);
    KzSectionLanes<N> lb(b);
    KzSectionLanes<N> lc(c);
    const float* const in0 = in[0];
    const float* const in1 = in[1];
    const float* const in2 = in[2];
    float* const out0 = out[0];
    float* const out1 = out[1];
    float* const out2 = out[2];
    constexpr std::uint32_t kBehind = N - 1;
    const std::uint32_t steps = n + kBehind;
    for (std::uint32_t t = 0; t < steps; ++t) {
        const bool reads = t < n;
        const float y0 = la.StepAt(reads ? in0[t] : 0.0f, t, n);
        const float y1 = lb.StepAt(reads ? in1[t] : 0.0f, t, n);
        const float y2 = lc.StepAt(reads ? in2[t] : 0.0f, t, n);
        if (t >= kBehind) {
            out0[t - kBehind] = y0;
            out1[t - kBehind] = y1;
            out2[t - kBehind] = y2;
        }
    }
    la.Store(a);
    lb.Store(b);
    lc.Store(c);
}
