// What this machine's floating-point unit allows, measured once per benchmark program: the
// latency of a dependent float multiply and add, and the throughput of independent scalar ones.
// The benchmarks set their times beside the floor these give for their arithmetic: the longest
// recursive chain of dependent operations per frame times the latency of one, or the operation
// count over the throughput, whichever is larger.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace kz_bench {

struct ArithRates {
    double mulAddLatencyNs;  // one multiply then one dependent add
    double opLatencyNs;      // half of that: one dependent operation
    double opsPerNs;         // independent scalar multiplies and adds
};

// Keeps v in a register as an opaque value, so that chains are neither folded nor vectorised.
inline void Opaque(float& v) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("" : "+x"(v));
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
    // Twelve independent multiply-add chains in registers: enough to keep both units busy.
    const double wideNs = BestNs([&] {
        float x0 = 1, x1 = 2, x2 = 3, x3 = 4, x4 = 5, x5 = 6, x6 = 7, x7 = 8, x8 = 9, x9 = 10,
              x10 = 11, x11 = 12;
        for (int i = 0; i < kSteps / 6; ++i) {
            for (float* v : {&x0, &x1, &x2, &x3, &x4, &x5, &x6, &x7, &x8, &x9, &x10, &x11}) {
                *v = *v * a + b;
            }
            Opaque(x0), Opaque(x1), Opaque(x2), Opaque(x3), Opaque(x4), Opaque(x5);
            Opaque(x6), Opaque(x7), Opaque(x8), Opaque(x9), Opaque(x10), Opaque(x11);
        }
        sink += x0 + x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10 + x11;
    });
    Opaque(sink);
    ArithRates rates{};
    rates.mulAddLatencyNs = chainNs / kSteps;
    rates.opLatencyNs = rates.mulAddLatencyNs / 2.0;
    rates.opsPerNs = 2.0 * 12.0 * (kSteps / 6) / wideNs;
    return rates;
}

inline const ArithRates& Arith() {
    static const ArithRates rates = MeasureArith();
    return rates;
}

// The floor for `frames` frames of arithmetic with `chain` dependent operations on its longest
// recursive chain and `ops` operations per frame.
inline double FloorNs(double chain, double ops, std::uint32_t frames) {
    const ArithRates& r = Arith();
    return frames * std::max(chain * r.opLatencyNs, ops / r.opsPerNs);
}

}  // namespace kz_bench
