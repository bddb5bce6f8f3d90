// KzSectionLanePair: two cascades of four sections (two KzSectionLanes<4>) side by side in the
// eight lanes of 256-bit vectors, cascade A in lanes 0 to 3 and cascade B in lanes 4 to 7, for
// loops built for processors with AVX-512VL (wide_vectors.h), which have those vectors. Each
// lane does KzSectionLanes's arithmetic in its order on the samples it would get, so the two
// cascades give the bits they give on their own; one operation does the step of eight sections
// where two did four each. Only steps where every section has a sample (StepFull).
#pragma once

#include <cstdint>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/filters/filter_step.h"

#if KZ_WIDE_VECTORS_BUILT
#include <immintrin.h>

struct KzSectionLanePair {
    using Lanes = KzSectionLanes<4>;

    KZ_WIDE_VECTORS KzSectionLanePair(const Lanes& a, const Lanes& b)
        : b0(Join(a.b0_[0], b.b0_[0])),
          b1(Join(a.b1_[0], b.b1_[0])),
          b2(Join(a.b2_[0], b.b2_[0])),
          f1(Join(a.f1_[0], b.f1_[0])),
          f2(Join(a.f2_[0], b.f2_[0])),
          s1(Join(a.s1_[0], b.s1_[0])),
          s2(Join(a.s2_[0], b.s2_[0])),
          y(Join(a.y_[0], b.y_[0])) {}

    // The states reached, back into the two cascades.
    KZ_WIDE_VECTORS void Store(Lanes& a, Lanes& b) const {
        a.s1_[0] = _mm256_castps256_ps128(s1);
        b.s1_[0] = _mm256_extractf128_ps(s1, 1);
        a.s2_[0] = _mm256_castps256_ps128(s2);
        b.s2_[0] = _mm256_extractf128_ps(s2, 1);
        a.y_[0] = _mm256_castps256_ps128(y);
        b.y_[0] = _mm256_extractf128_ps(y, 1);
    }

    // Lanes::StepFull of each cascade, A on sampleA and B on sampleB, with their outputs.
    KZ_WIDE_VECTORS void StepFull(float sampleA, float sampleB, float& outA, float& outB) {
        const __m256 out =
            Step(_mm256_setr_ps(sampleA, 0.0f, 0.0f, 0.0f, sampleB, 0.0f, 0.0f, 0.0f));
        outA = out[3];
        outB = out[7];
    }

    // StepFull with the two outputs stored at outA and outB straight from their lanes (masked
    // stores: no lane moved to the bottom first). Each store's vector ends at its output, so that
    // none spans the floats after it: a cascade running in place reads the next of them at its
    // next step, and a load that meets a masked store waits until that store has left the
    // processor (the preamp on builder S's buses, input and output 0 one buffer, ran 25% slower
    // with A's output stored from a 256-bit vector). A's lane 3 is the top lane of the low half.
    KZ_WIDE_VECTORS void StepFullTo(float sampleA, float sampleB, float* outA, float* outB) {
        const __m256 out =
            Step(_mm256_setr_ps(sampleA, 0.0f, 0.0f, 0.0f, sampleB, 0.0f, 0.0f, 0.0f));
        _mm_mask_storeu_ps(LaneBase(outA, 3), 0x08, _mm256_castps256_ps128(out));
        _mm256_mask_storeu_ps(LaneBase(outB, 7), 0x80, out);
    }

    // Four StepFulls in frame order, A on the four samples of inA and B on inB's, their four
    // outputs each in outA and outB: the samples come in and the outputs go out as vectors,
    // where four StepFulls move each one through a lane of its own.
    KZ_WIDE_VECTORS void StepFour(__m128 inA, __m128 inB, __m128& outA, __m128& outB) {
        const __m256 samples = _mm256_set_m128(inB, inA);
        // Step j takes frame j of each half in that half's first lane.
        const __m256 o0 = Step(_mm256_permute_ps(samples, 0x00));
        const __m256 o1 = Step(_mm256_permute_ps(samples, 0x55));
        const __m256 o2 = Step(_mm256_permute_ps(samples, 0xaa));
        const __m256 o3 = Step(_mm256_permute_ps(samples, 0xff));
        // Each half's last lane (the cascade's output) of the four steps, in step order.
        const __m256 high01 = _mm256_unpackhi_ps(o0, o1);
        const __m256 high23 = _mm256_unpackhi_ps(o2, o3);
        const __m256 outs = _mm256_castpd_ps(
            _mm256_unpackhi_pd(_mm256_castps_pd(high01), _mm256_castps_pd(high23)));
        outA = _mm256_castps256_ps128(outs);
        outB = _mm256_extractf128_ps(outs, 1);
    }

    KZ_WIDE_VECTORS static __m256 Join(KzFloat4 low, KzFloat4 high) {
        return _mm256_set_m128(high, low);
    }

    __m256 b0, b1, b2, f1, f2, s1, s2, y;

  private:
    // Where a vector would start for its lane `lane` to fall on p (the address alone: a masked
    // store touches no other lane's memory).
    static void* LaneBase(float* p, std::uintptr_t lane) {
        return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) - lane * sizeof(float));
    }

    // One step of all eight sections on the samples in lanes 0 (A) and 4 (B); the outputs.
    KZ_WIDE_VECTORS __m256 Step(__m256 samples) {
        // Each section's input: the sample for the first section of each cascade, the last
        // step's output of the section below for the others (a shift within each half).
        const __m256 x = _mm256_blend_ps(
            _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(y), 4)), samples, 0x11);
        const __m256 ad = _mm256_set1_ps(KZ_ANTI_DENORMAL);
        // Lanes::Section's arithmetic in its order.
        const __m256 out = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b0, x), s1), ad);
        s1 = _mm256_add_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(f1, out), _mm256_mul_ps(b1, x)), s2), ad);
        s2 = _mm256_add_ps(_mm256_mul_ps(f2, out), _mm256_mul_ps(b2, x));
        y = out;
        return out;
    }
};
#endif
