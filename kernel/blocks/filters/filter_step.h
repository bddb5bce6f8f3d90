// The per-sample recurrence shared by the filter sections: transposed direct form II with the
// anti-denormal value added to the output sum and to the first state sum, so that silence settles
// on a small normal value and never decays into denormals. Feedback words carry the sign that is
// added (f1 = -a1, f2 = -a2).
#pragma once

#include <cstdint>
#include <utility>

#include "kernel/engine/block.h"

struct KzSecondOrderWords {
    // Feed-forward and (added) feedback coefficients.
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float f1 = 0.0f;
    float f2 = 0.0f;
    // State.
    float s1 = 0.0f;
    float s2 = 0.0f;

    float Step(float x) {
        const float y = b0 * x + s1 + KZ_ANTI_DENORMAL;
        s1 = f1 * y + b1 * x + s2 + KZ_ANTI_DENORMAL;
        s2 = f2 * y + b2 * x;
        return y;
    }

    // Runs Step over n samples in order; in and out may be the same buffer.
    void Run(const float* in, float* out, std::uint32_t n) {
        float c1 = s1;
        float c2 = s2;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float x = in[i];
            const float y = b0 * x + c1 + KZ_ANTI_DENORMAL;
            c1 = f1 * y + b1 * x + c2 + KZ_ANTI_DENORMAL;
            c2 = f2 * y + b2 * x;
            out[i] = y;
        }
        s1 = c1;
        s2 = c2;
    }
};

// Runs N sections in series over n samples (section 0 reads `in`, the last writes `out`; they may
// be the same buffer). Each section works one sample behind the section before it, so the N
// recursions are independent within a step and their latency chains overlap; every section sees
// the samples and does the arithmetic of Run applied section after section, so the output is
// bit-identical to that.
template <std::uint32_t N>
void KzRunSectionsInStep(KzSecondOrderWords* const (&sections)[N], const float* in, float* out,
                         std::uint32_t n) {
    static_assert(N >= 1);
    // Coefficients and state in locals for the whole run; stored back once.
    float b0[N], b1[N], b2[N], f1[N], f2[N], s1[N], s2[N];
    for (std::uint32_t k = 0; k < N; ++k) {
        const KzSecondOrderWords& w = *sections[k];
        b0[k] = w.b0;
        b1[k] = w.b1;
        b2[k] = w.b2;
        f1[k] = w.f1;
        f2[k] = w.f2;
        s1[k] = w.s1;
        s2[k] = w.s2;
    }
    // carry[k]: section k's output of the previous step, section k + 1's input of this one.
    float carry[N] = {};
    auto step = [&](std::uint32_t k, float x) {
        const float y = b0[k] * x + s1[k] + KZ_ANTI_DENORMAL;
        s1[k] = f1[k] * y + b1[k] * x + s2[k] + KZ_ANTI_DENORMAL;
        s2[k] = f2[k] * y + b2[k] * x;
        return y;
    };
    // Step t runs section k on sample t - k, from the last section to the first so that each
    // takes its input before the section ahead of it replaces it.
    auto partialStep = [&](std::uint32_t t) {
        for (std::uint32_t k = N; k-- > 0;) {
            if (t < k || t - k >= n) {
                continue;
            }
            const float y = step(k, k == 0 ? in[t] : carry[k - 1]);
            if (k == N - 1) {
                out[t - k] = y;
            } else {
                carry[k] = y;
            }
        }
    };
    auto fullStep = [&]<std::uint32_t... K>(std::uint32_t t,
                                            std::integer_sequence<std::uint32_t, K...>) {
        // Sections N - 1 .. 1 (K + 1 reversed), then section 0 from the input.
        ((carry[N - 1 - K] = step(N - 1 - K, carry[N - 2 - K])), ...);
        carry[0] = step(0, in[t]);
    };
    if (n == 0) {
        return;
    }
    const std::uint32_t steps = n + N - 1;
    std::uint32_t t = 0;
    for (; t < N - 1 && t < steps; ++t) {
        partialStep(t);
    }
    for (; t < n; ++t) {
        // Every section has a sample: sample t enters, sample t - (N - 1) leaves.
        fullStep(t, std::make_integer_sequence<std::uint32_t, N - 1>{});
        out[t - (N - 1)] = carry[N - 1];
    }
    for (; t < steps; ++t) {
        partialStep(t);
    }
    for (std::uint32_t k = 0; k < N; ++k) {
        sections[k]->s1 = s1[k];
        sections[k]->s2 = s2[k];
    }
}
