// KzSixfoldLanePair: two oversamplers' factor-6 decimators (two KzSixfoldDecimationLanes) side by
// side in the eight lanes of 256-bit vectors, A's in lanes 0 to 3 and B's in lanes 4 to 7, for
// the loop that runs two preamps at once on processors with AVX-512VL (wide_vectors.h). Each
// half does KzSixfoldSteps's and KzHalfBandLanes's arithmetic in their order on the samples its
// own decimators would get, so each gives the bits it gives on its own; one operation steps both
// where two did, and both decimators' states fit in the registers beside four cascades'. Every
// lane move below keeps within a half.
#pragma once

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shaper/oversampler.h"

#if KZ_WIDE_VECTORS_BUILT
struct KzSixfoldLanePair {
    using Lanes = float __attribute__((vector_size(32)));
    using Half = KzSixfoldDecimationLanes::Lanes;

    KZ_WIDE_VECTORS KzSixfoldLanePair(const KzSixfoldDecimationLanes& a,
                                      const KzSixfoldDecimationLanes& b)
        : branches(Join(a.branches, b.branches)),
          previous(Join(a.previous, b.previous)),
          shifted(Join(a.shifted, b.shifted)),
          x(Join(a.half.x, b.half.x)),
          older(Join(a.half.older, b.half.older)),
          y(Join(a.half.y, b.half.y)),
          yOlder(Join(a.half.yOlder, b.half.yOlder)),
          inA(a.in),
          inB(b.in),
          midA(a.mid),
          midB(b.mid) {}

    // The states reached, and where each decimator's input has come to, back into the two.
    KZ_WIDE_VECTORS void Store(KzSixfoldDecimationLanes& a, KzSixfoldDecimationLanes& b) const {
        a.branches = Low(branches);
        b.branches = High(branches);
        a.previous = Low(previous);
        b.previous = High(previous);
        a.shifted = Low(shifted);
        b.shifted = High(shifted);
        a.half.x = Low(x);
        b.half.x = High(x);
        a.half.older = Low(older);
        b.half.older = High(older);
        a.half.y = Low(y);
        b.half.y = High(y);
        a.half.yOlder = Low(yOlder);
        b.half.yOlder = High(yOlder);
        a.in = inA;
        b.in = inB;
        a.mid = midA;
        b.mid = midB;
    }

    // KzSixfoldSteps::NextFrame of both: A's output in outA, B's in outB.
    KZ_WIDE_VECTORS void NextFrame(float& outA, float& outB) {
        const Lanes out = NextFrameLanes();
        outA = out[0];
        outB = out[4];
    }

    // NextFrame's outputs in lanes 0 (A's) and 4 (B's); the other lanes hold sums of no use.
    KZ_WIDE_VECTORS Lanes NextFrameLanes() { return HalfBand(NextThirdBand()); }

    // NextFrameLanes in its two stages, for a loop that runs the third-band steps ahead of the
    // half-band steps: the next frame's third-band sums (each half's (e, o) in its lanes 0 and 1),
    // then the half-band step on them (frames in order for each stage).
    KZ_WIDE_VECTORS Lanes NextThirdBand() {
        // KzSixfoldSteps::ThirdBandAt, each half on its own decimator's samples.
        const Lanes xe = Load(inA, inB) + offset;
        const Lanes pe = __builtin_shufflevector(shifted, previous, 8, 1, 2, 3, 12, 5, 6, 7);
        branches = (k * xe + pe) - k * branches;
        const Lanes even = branches;
        const Lanes xo = Load(inA + 3, inB + 3) + offset;
        const Lanes po =
            __builtin_shufflevector(Load(inA + 2, inB + 2) + offset, xe, 8, 1, 2, 3, 12, 5, 6, 7);
        branches = (k * xo + po) - k * branches;
        previous = xo;
        shifted = Load(inA + 5, inB + 5) + offset;
        const Lanes low = __builtin_shufflevector(even, branches, 0, 8, 1, 9, 4, 12, 5, 13);
        const Lanes high = __builtin_shufflevector(even, branches, 2, 10, 3, 11, 6, 14, 7, 15);
        const Lanes sums =
            ((low + __builtin_shufflevector(low, low, 2, 3, 2, 3, 6, 7, 6, 7)) + high) * scale;
        __builtin_memcpy(midA, &sums, 2 * sizeof(float));
        __builtin_memcpy(midB, reinterpret_cast<const float*>(&sums) + 4, 2 * sizeof(float));
        inA += 6;
        inB += 6;
        midA += 2;
        midB += 2;
        return sums;
    }
    KZ_WIDE_VECTORS Lanes HalfBand(Lanes sums) {
        // KzHalfBandLanes::Step, each half on its decimator's (e, o).
        const Lanes in = sums + offset;
        Lanes v = halfK * in + x * carry;
        v = v + older;
        v = (v - feedback * y) - feedbackOlder * yOlder;
        older = __builtin_shufflevector(x, negativeZero, 8, 1, 10, 11, 12, 5, 14, 15);
        yOlder = __builtin_shufflevector(y, Lanes{}, 8, 1, 10, 11, 12, 5, 14, 15);
        x = in;
        y = v;
        return (v + __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6)) * 0.5f;
    }

    KZ_WIDE_VECTORS static Lanes Join(Half low, Half high) {
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    KZ_WIDE_VECTORS static Half Low(Lanes v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
    KZ_WIDE_VECTORS static Half High(Lanes v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
    KZ_WIDE_VECTORS static Lanes Load(const float* a, const float* b) {
        return Join(KzSixfoldDecimationLanes::Load(a), KzSixfoldDecimationLanes::Load(b));
    }
    KZ_WIDE_VECTORS static Lanes Twice(Half v) { return Join(v, v); }

    const Lanes k =
        Twice(Half{KzThirdBandStage::kA, KzThirdBandStage::kB, KzThirdBandStage::kC, 0.0f});
    const Lanes offset =
        Twice(Half{KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL});
    const Lanes scale = Twice(Half{KzThirdBandStage::kScale, KzThirdBandStage::kScale,
                                   KzThirdBandStage::kScale, KzThirdBandStage::kScale});
    const Lanes halfK = Twice(Half{KZ_HALF_BAND_A, KZ_HALF_BAND_B0, 0.0f, 0.0f});
    const Lanes carry = Twice(Half{1.0f, KZ_HALF_BAND_B1, 0.0f, 0.0f});
    const Lanes feedback = Twice(Half{KZ_HALF_BAND_A, KZ_HALF_BAND_B1, 0.0f, 0.0f});
    const Lanes feedbackOlder = Twice(Half{0.0f, KZ_HALF_BAND_B0, 0.0f, 0.0f});
    const Lanes negativeZero = Twice(Half{-0.0f, -0.0f, -0.0f, -0.0f});
    Lanes branches;
    Lanes previous;
    Lanes shifted;
    Lanes x;
    Lanes older;
    Lanes y;
    Lanes yOlder;
    const float* inA;
    const float* inB;
    float* midA;
    float* midB;
};
#endif
