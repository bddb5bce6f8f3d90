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

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/filter_step.h"

#if KZ_WIDE_VECTORS_BUILT
#include <immintrin.h>
#endif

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

#if KZ_WIDE_VECTORS_BUILT
// One cascade of up to eight sections as the lanes of one 256-bit vector (section k in lane k),
// for processors with AVX-512F and VL: KzSectionLanes's steps, each lane the scalar step's
// operations in its order, in one vector where KzSectionLanes takes two for five sections. Lanes
// past the last section have zero coefficients; what they compute is never stored.
template <std::uint32_t N>
struct KzWideSectionLanes {
    static_assert(N >= 2 && N <= 8);

    KZ_WIDE_VECTORS explicit KzWideSectionLanes(KzSecondOrderWords* const (&sections)[N]) {
        float w[7][8] = {};
        for (std::uint32_t k = 0; k < N; ++k) {
            const KzSecondOrderWords& s = *sections[k];
            w[0][k] = s.b0;
            w[1][k] = s.b1;
            w[2][k] = s.b2;
            w[3][k] = s.f1;
            w[4][k] = s.f2;
            w[5][k] = s.s1;
            w[6][k] = s.s2;
        }
        b0 = _mm256_loadu_ps(w[0]);
        b1 = _mm256_loadu_ps(w[1]);
        b2 = _mm256_loadu_ps(w[2]);
        f1 = _mm256_loadu_ps(w[3]);
        f2 = _mm256_loadu_ps(w[4]);
        s1 = _mm256_loadu_ps(w[5]);
        s2 = _mm256_loadu_ps(w[6]);
        y = _mm256_setzero_ps();
    }

    // A step in which every section has a sample (N - 1 <= t < n): `sample` in every lane.
    [[gnu::always_inline]] KZ_WIDE_VECTORS void StepFull(__m256 sample) { Section(sample, s1, s2); }

    // A step in which only the sections k with a sample (k <= t < k + n) change state.
    [[gnu::always_inline]] KZ_WIDE_VECTORS void StepSome(__m256 sample, std::uint32_t t,
                                                         std::uint32_t n) {
        alignas(32) std::int32_t active[8];
        for (std::uint32_t k = 0; k < 8; ++k) {
            active[k] = k <= t && t - k < n ? -1 : 0;
        }
        const __m256 mask = _mm256_load_ps(reinterpret_cast<const float*>(active));
        __m256 next1;
        __m256 next2;
        Section(sample, next1, next2);
        s1 = _mm256_blendv_ps(s1, next1, mask);
        s2 = _mm256_blendv_ps(s2, next2, mask);
    }

    // The last section's output of this step.
    [[gnu::always_inline]] KZ_WIDE_VECTORS float Last() const { return y[N - 1]; }

    KZ_WIDE_VECTORS void Store(KzSecondOrderWords* const (&sections)[N]) const {
        for (std::uint32_t k = 0; k < N; ++k) {
            sections[k]->s1 = s1[k];
            sections[k]->s2 = s2[k];
        }
    }

    __m256 b0, b1, b2, f1, f2, s1, s2, y;

  private:
    // KzSectionLanes::Section on every lane: lane 0 takes the sample, each other lane the last
    // step's output of the lane below (one lane shift, the sample shifted in).
    [[gnu::always_inline]] KZ_WIDE_VECTORS void Section(__m256 sample, __m256& nextS1,
                                                        __m256& nextS2) {
        const __m256 x = _mm256_castsi256_ps(
            _mm256_alignr_epi32(_mm256_castps_si256(y), _mm256_castps_si256(sample), 7));
        const __m256 ad = _mm256_set1_ps(KZ_ANTI_DENORMAL);
        const __m256 out = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, x), s1), ad);
        nextS1 = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(f1, out), _mm256_mul_ps(b1, x)), s2), ad);
        nextS2 = _mm256_add_ps(_mm256_mul_ps(f2, out), _mm256_mul_ps(b2, x));
        y = out;
    }
};

// A step of KzRunThreeCascadesInStepWide in which some sections have no sample (the first and
// last N - 1 steps), with its outputs.
template <std::uint32_t N>
[[gnu::always_inline]] KZ_WIDE_VECTORS inline void KzStepThreeSome(
    KzWideSectionLanes<N>& la, KzWideSectionLanes<N>& lb, KzWideSectionLanes<N>& lc,
    const float* const (&in)[3], float* const (&out)[3], std::uint32_t t, std::uint32_t n) {
    constexpr std::uint32_t kBehind = N - 1;
    const bool reads = t < n;
    la.StepSome(_mm256_set1_ps(reads ? in[0][t] : 0.0f), t, n);
    lb.StepSome(_mm256_set1_ps(reads ? in[1][t] : 0.0f), t, n);
    lc.StepSome(_mm256_set1_ps(reads ? in[2][t] : 0.0f), t, n);
    if (t >= kBehind) {
        out[0][t - kBehind] = la.Last();
        out[1][t - kBehind] = lb.Last();
        out[2][t - kBehind] = lc.Last();
    }
}

// KzRunThreeCascadesInStep with each cascade in one 256-bit vector, on AVX-512 processors; the
// same conditions hold. The steps where every section has a sample run without a branch.
template <std::uint32_t N>
[[gnu::noinline]] KZ_WIDE_VECTORS void KzRunThreeCascadesInStepWide(
    KzSecondOrderWords* const (&a)[N], KzSecondOrderWords* const (&b)[N],
    KzSecondOrderWords* const (&c)[N], const float* const (&in)[3], float* const (&out)[3],
    std::uint32_t n) {
    if (n == 0) {
        return;
    }
    KzWideSectionLanes<N> la(a);
    KzWideSectionLanes<N> lb(b);
    KzWideSectionLanes<N> lc(c);
    const float* const in0 = in[0];
    const float* const in1 = in[1];
    const float* const in2 = in[2];
    float* const out0 = out[0];
    float* const out1 = out[1];
    float* const out2 = out[2];
    constexpr std::uint32_t kBehind = N - 1;
    const std::uint32_t steps = n + kBehind;
    std::uint32_t t = 0;
    for (; t < kBehind; ++t) {
        KzStepThreeSome(la, lb, lc, in, out, t, n);
    }
    for (; t < n; ++t) {
        la.StepFull(_mm256_broadcast_ss(in0 + t));
        lb.StepFull(_mm256_broadcast_ss(in1 + t));
        lc.StepFull(_mm256_broadcast_ss(in2 + t));
        out0[t - kBehind] = la.Last();
        out1[t - kBehind] = lb.Last();
        out2[t - kBehind] = lc.Last();
    }
    for (; t < steps; ++t) {
        KzStepThreeSome(la, lb, lc, in, out, t, n);
    }
    la.Store(a);
    lb.Store(b);
    lc.Store(c);
}
#endif
