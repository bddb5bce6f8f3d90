// What this machine's floating-point unit allows, measured once per benchmark program: the
// latency of a dependent float multiply and add, and the throughput of independent scalar ones.
// The benchmarks set their times beside the floor these give for their arithmetic: the longest
// recursive chain of dependent operations per frame times the latency of one, or the operation
// count over the throughput, whichever is larger.
//
// The floors use the scalar throughput: one float per operation, as the blocks' recursions and
// ordered sums must run. Each update of the scalar probe passes through Opaque, so no build packs
// its chains into vector lanes or sends them through memory, and -O2 and -O3 measure the same
// scalar work. The throughput of packed 4-lane operations is measured beside it for reference
// and for the packed floor (PackedFloorNs): the bound a block could approach where its work
// vectorises. Twelve chains in registers
// (all that fit beside the two constants) cap either probe at twelve multiply-adds per latency
// of one (where a machine could issue more, both read low).
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kz_bench {

struct ArithRates {
    double mulAddLatencyNs;  // one multiply then one dependent add
    double opLatencyNs;      // half of that: one dependent operation
    double opsPerNs;         // independent scalar multiplies and adds
    double packedOpsPerNs;   // independent multiplies and adds in packed 4-lane registers
};

// Four floats in one vector register (GCC vector extension; SSE on x86-64).
using Packed4 = float __attribute__((vector_size(16)));

// Keeps v in a register as an opaque value, so that chains are neither folded nor vectorised.
template <typename T>
inline void Opaque(T& v) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("" : "+x"(v));
#elif defined(__aarch64__)
    asm volatile("" : "+w"(v));
#else
    asm volatile("" : "+r"(v));
#endif
}

// This thread's processor time in ns: on a shared machine, wall-clock time also counts the
// time other processes held the processor.
inline double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

inline double BestNs(auto&& body, int repeats = 5) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const double start = ThreadCpuNs();
        body();
        best = std::min(best, ThreadCpuNs() - start);
    }
    return best;
}

// Twelve independent multiply-add chains of T in registers (enough to keep both units busy),
// `steps` updates each; each update goes through Opaque on its own, so the compiler keeps them
// apart. Answers the best processor time of a few runs and adds the result to `sink`. The chains
// are twelve named variables written out: held in an array (or reached through pointers, as
// this probe once did) they go through memory at -O2 and measure the store-to-load round trip.
template <typename T>
inline double TwelveChainsNs(T a, T b, int steps, float& sink) {
    T last{};
    const double ns = BestNs([&] {
        T x0 = a, x1 = a + b, x2 = a - b, x3 = b, x4 = a * a, x5 = a * b, x6 = b * b, x7 = a + a,
          x8 = b + b, x9 = a - a, x10 = b - a, x11 = a * a + b;
        for (int i = 0; i < steps; ++i) {
            x0 = x0 * a + b, Opaque(x0);
            x1 = x1 * a + b, Opaque(x1);
            x2 = x2 * a + b, Opaque(x2);
            x3 = x3 * a + b, Opaque(x3);
            x4 = x4 * a + b, Opaque(x4);
            x5 = x5 * a + b, Opaque(x5);
            x6 = x6 * a + b, Opaque(x6);
            x7 = x7 * a + b, Opaque(x7);
            x8 = x8 * a + b, Opaque(x8);
            x9 = x9 * a + b, Opaque(x9);
            x10 = x10 * a + b, Opaque(x10);
            x11 = x11 * a + b, Opaque(x11);
        }
        last = x0 + x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10 + x11;
    });
    Opaque(last);
    if constexpr (sizeof(T) == sizeof(float)) {
        sink += last;
    } else {
        sink += last[0];
    }
    return ns;
}

inline ArithRates MeasureArith() {
    constexpr int kSteps = 2000000;
    float a = 0.9999f;
    float b = 1e-6f;
    Opaque(a);
    Opaque(b);
    float sink = 0.0f;
    const double chainNs = BestNs([&] {
        float x = 1.0f;
        for (int i = 0; i < kSteps; ++i) {
            x = x * a + b;
        }
        Opaque(x);
        sink += x;
    });
    const double scalarNs = TwelveChainsNs<float>(a, b, kSteps / 6, sink);
    const Packed4 a4 = {a, a, a, a};
    const Packed4 b4 = {b, b, b, b};
    const double packedNs = TwelveChainsNs<Packed4>(a4, b4, kSteps / 6, sink);
    Opaque(sink);
    ArithRates rates{};
    rates.mulAddLatencyNs = chainNs / kSteps;
    rates.opLatencyNs = rates.mulAddLatencyNs / 2.0;
    rates.opsPerNs = 2.0 * 12.0 * (kSteps / 6) / scalarNs;
    rates.packedOpsPerNs = 4.0 * 2.0 * 12.0 * (kSteps / 6) / packedNs;
    return rates;
}

inline const ArithRates& Arith() {
    static const ArithRates rates = MeasureArith();
    return rates;
}

// The measured rates, as the first lines of a benchmark program print them.
inline void PrintArith() {
    const ArithRates& r = Arith();
    std::printf(
        "float multiply then add, dependent: %.3f ns; independent scalar: %.2f ops/ns "
        "(the floors' rate); packed 4-lane, for reference: %.2f ops/ns\n",
        r.mulAddLatencyNs, r.opsPerNs, r.packedOpsPerNs);
}

// The floor for `frames` frames of arithmetic with `chain` dependent operations on its longest
// recursive chain and `ops` operations per frame.
inline double FloorNs(double chain, double ops, std::uint32_t frames) {
    const ArithRates& r = Arith();
    return frames * std::max(chain * r.opLatencyNs, ops / r.opsPerNs);
}

// The same at the packed 4-lane throughput: the bound of a block whose independent work all runs
// four lanes wide (each lane in scalar order), its recursion still one chain.
inline double PackedFloorNs(double chain, double ops, std::uint32_t frames) {
    const ArithRates& r = Arith();
    return frames * std::max(chain * r.opLatencyNs, ops / r.packedOpsPerNs);
}

// The recursion's bound alone: `chain` dependent operations per frame.
inline double ChainNs(double chain, std::uint32_t frames) {
    return frames * chain * Arith().opLatencyNs;
}

}  // namespace kz_bench
