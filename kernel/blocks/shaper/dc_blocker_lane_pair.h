// KzDcBlockerLanePair: two DC blockers' steps (two KzDcBlocker::Steps) in lanes 0 (A) and 4 (B)
// of 256-bit vectors, for the loop that runs two preamps at once on processors with AVX-512VL
// (wide_vectors.h), where both decimators' outputs come in those lanes. Each of the two lanes
// does Steps::Step's arithmetic in its order, so each blocker gives the bits it gives on its
// own; the other lanes step on values of no use and are never read back.
#pragma once

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/shaper/dc_blocker.h"

#if KZ_WIDE_VECTORS_BUILT
struct KzDcBlockerLanePair {
    using Lanes = float __attribute__((vector_size(32)));

    KZ_WIDE_VECTORS KzDcBlockerLanePair(const KzDcBlocker::Steps& a, const KzDcBlocker::Steps& b)
        : g(Join(a.g, b.g)), p(Join(a.p, b.p)), xPrev(Join(a.xPrev, b.xPrev)), y(Join(a.y, b.y)) {}

    // The states reached, back into the two.
    KZ_WIDE_VECTORS void Store(KzDcBlocker::Steps& a, KzDcBlocker::Steps& b) const {
        a.xPrev = xPrev[0];
        b.xPrev = xPrev[4];
        a.y = y[0];
        b.y = y[4];
    }

    // Steps::Step of each, A on lane 0 of x and B on lane 4; the outputs in the same lanes.
    KZ_WIDE_VECTORS Lanes Step(Lanes x) {
        const Lanes scaled = g * x;
        y = p * y + (xPrev - scaled) + KZ_ANTI_DENORMAL;
        xPrev = scaled;
        return y;
    }

    KZ_WIDE_VECTORS static Lanes Join(float a, float b) { return Lanes{a, a, a, a, b, b, b, b}; }

    Lanes g;
    Lanes p;
    Lanes xPrev;
    Lanes y;
};
#endif
