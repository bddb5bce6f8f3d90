// The per-sample recurrence shared by the filter sections: transposed direct form II with the
// anti-denormal value added to the output sum and to the first state sum, so that silence settles
// on a small normal value and never decays into denormals. Feedback words carry the sign that is
// added (f1 = -a1, f2 = -a2).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernel/blocks/common/float_lanes.h"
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
    // Step with b0 x, b1 x and b2 x formed beforehand (for several inputs at once).
    float StepFormed(float b0x, float b1x, float b2x) {
        const float y = b0x + s1 + KZ_ANTI_DENORMAL;
        s1 = f1 * y + b1x + s2 + KZ_ANTI_DENORMAL;
        s2 = f2 * y + b2x;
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

// N sections in series held in lanes: section k in lane k % 4 of vector k / 4, its coefficients
// and state in the same lane of the coefficient and state vectors. A step runs every section on
// its own sample: section 0 on the next input sample, each section k > 0 on the output section
// k - 1 gave in the step before. Lanes past the last section have zero coefficients; what they
// compute is never stored. The vectors stay in registers only while the object's address is not
// taken: keep it a local.
struct KzSectionLanePair;

template <std::uint32_t N>
class KzSectionLanes {
    friend struct KzSectionLanePair;  // two cascades of four in one wide vector

  public:
    static constexpr std::uint32_t kVectors = (N + 3) / 4;

    explicit KzSectionLanes(KzSecondOrderWords* const (&sections)[N]) {
        // Lane by lane in memory, then one load per vector; pad lanes stay zero.
        constexpr std::uint32_t kLanes = 4 * kVectors;
        float b0[kLanes] = {}, b1[kLanes] = {}, b2[kLanes] = {}, f1[kLanes] = {}, f2[kLanes] = {};
        float s1[kLanes] = {}, s2[kLanes] = {};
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
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            b0_[v] = KzLoad<KzFloat4>(b0 + 4 * v);
            b1_[v] = KzLoad<KzFloat4>(b1 + 4 * v);
            b2_[v] = KzLoad<KzFloat4>(b2 + 4 * v);
            f1_[v] = KzLoad<KzFloat4>(f1 + 4 * v);
            f2_[v] = KzLoad<KzFloat4>(f2 + 4 * v);
            s1_[v] = KzLoad<KzFloat4>(s1 + 4 * v);
            s2_[v] = KzLoad<KzFloat4>(s2 + 4 * v);
            y_[v] = KzFloat4{};
        }
    }

    // Step t (0 .. n + N - 2) runs section k on sample t - k; the last section's output of
    // sample t - (N - 1) goes to out. In the first and last N - 1 steps the sections without a
    // sample keep their state.
    void Run(const float* in, float* out, std::uint32_t n) {
        if (n == 0) {
            return;
        }
        const std::uint32_t steps = n + N - 1;
        std::uint32_t t = 0;
        for (; t < N - 1; ++t) {
            StepSome(t < n ? in[t] : 0.0f, t, n);
        }
        for (; t < n; ++t) {
            StepAll(in[t]);
            out[t - (N - 1)] = Last();
        }
        for (; t < steps; ++t) {
            StepSome(0.0f, t, n);
            out[t - (N - 1)] = Last();
        }
    }

    // Step t of Run on its own (`sample` is in[t], any value once t >= n), for a loop that
    // runs these steps between other work; answers the last section's output of the step, which
    // is output sample t - (N - 1) once t >= N - 1. Steps 0 .. n + N - 2 taken in order give
    // what Run gives.
    float StepAt(float sample, std::uint32_t t, std::uint32_t n) {
        if (t >= N - 1 && t < n) {
            StepAll(sample);
        } else {
            StepSome(t < n ? sample : 0.0f, t, n);
        }
        return Last();
    }

    // StepAt for a step N - 1 <= t < n, where every section has a sample: without StepAt's
    // branches, for a loop that keeps to those steps.
    float StepFull(float sample) {
        StepAll(sample);
        return Last();
    }

    void Store(KzSecondOrderWords* const (&sections)[N]) const {
        for (std::uint32_t k = 0; k < N; ++k) {
            sections[k]->s1 = s1_[k / 4][k % 4];
            sections[k]->s2 = s2_[k / 4][k % 4];
        }
    }

  private:
    // Each section's input of this step: the sample for lane 0 of vector 0, the last step's
    // output of the lane below for the others.
    void Inputs(float sample, KzFloat4 (&x)[kVectors]) const {
        x[0] = ShiftUp(y_[0], KzFloat4{sample});
#pragma GCC unroll 4
        for (std::uint32_t v = 1; v < kVectors; ++v) {
            x[v] = ShiftUp(y_[v], __builtin_shufflevector(y_[v - 1], y_[v - 1], 3, 3, 3, 3));
        }
    }

    // [low[0], v[0], v[1], v[2]]: on SSE2 a byte shift and a move (the general shuffle the
    // compiler would emit takes four or five instructions).
    static KzFloat4 ShiftUp(KzFloat4 v, KzFloat4 low) {
#if defined(__SSE2__)
        return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), low);
#else
        return __builtin_shufflevector(low, v, 0, 4, 5, 6);
#endif
    }

    // Step's arithmetic in Step's order, on every lane of vector v.
    void Section(std::uint32_t v, KzFloat4 x, KzFloat4& s1, KzFloat4& s2) {
        const KzFloat4 ad = KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
        const KzFloat4 y = b0_[v] * x + s1_[v] + ad;
        s1 = f1_[v] * y + b1_[v] * x + s2_[v] + ad;
        s2 = f2_[v] * y + b2_[v] * x;
        y_[v] = y;
    }

    void StepAll(float sample) {
        KzFloat4 x[kVectors];
        Inputs(sample, x);
#pragma GCC unroll 4
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            Section(v, x[v], s1_[v], s2_[v]);
        }
    }

    // A step in which only the sections k with a sample (k <= t < k + n) change state.
    void StepSome(float sample, std::uint32_t t, std::uint32_t n) {
        KzFloat4 x[kVectors];
        Inputs(sample, x);
#pragma GCC unroll 4
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            KzInt4 active;
            for (std::uint32_t j = 0; j < 4; ++j) {
                const std::uint32_t k = 4 * v + j;
                active[j] = k <= t && t - k < n ? -1 : 0;
            }
            KzFloat4 s1;
            KzFloat4 s2;
            Section(v, x[v], s1, s2);
            s1_[v] = active ? s1 : s1_[v];
            s2_[v] = active ? s2 : s2_[v];
        }
    }

    // The last section's output of this step.
    float Last() const {
        return y_[kVectors - 1][(N - 1) % 4];
    }

    KzFloat4 b0_[kVectors], b1_[kVectors], b2_[kVectors], f1_[kVectors], f2_[kVectors];
    KzFloat4 s1_[kVectors], s2_[kVectors];
    // Each section's output of the last step.
    KzFloat4 y_[kVectors];
};

// Runs N sections in series over n samples (section 0 reads `in`, the last writes `out`; they may
// be the same buffer). Each section works one sample behind the section before it, so the N
// recursions are independent within a step: the sections run as the lanes of KzFloat4 vectors
// (section k in lane k % 4 of vector k / 4), one vector operation doing the step of four
// sections. Each lane does Step's arithmetic in Step's order on the samples Run would give it,
// so the output and the states left behind are bit-identical to Run applied section after
// section. Kept out of line: inlined into a large caller, the compiler has been seen to keep the
// states of two vectors in memory, which puts a store and a load on every step's chain.
template <std::uint32_t N>
[[gnu::noinline]] void KzRunSectionsInStep(KzSecondOrderWords* const (&sections)[N],
                                           const float* in, float* out, std::uint32_t n) {
    static_assert(N >= 1);
    if constexpr (N == 1) {
        sections[0]->Run(in, out, n);
    } else {
        KzSectionLanes<N> lanes(sections);
        lanes.Run(in, out, n);
        lanes.Store(sections);
    }
}
