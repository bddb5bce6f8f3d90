// Timing several things fairly on a shared machine: each item is one unit of work (one block of a
// patch), timed alone with this thread's processor time, and the items take turns round after
// round (their order rotating), so that a spell of load from other processes falls on all of
// them alike instead of on whichever ran at the time. Each item keeps every sample; the report
// gives the 10th percentile (the quiet blocks: what the code costs when the core is its own) and
// the median (what it costs under the load of the moment).
//
// A reference item runs beside them: a fixed chain of dependent float multiply-adds, whose cost
// only the machine changes. Its median over its p10 says how loaded the run was; a figure taken
// while the reference ran 1.3 times its p10 is a loaded one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "arith_floor.h"

namespace kz_bench {

struct TimedItem {
    std::string name;
    std::function<void()> once;  // one unit of work
    std::vector<double> ns;      // processor time of each unit
    int repeats = 0;             // units per timing (0: chosen by RunInterleaved)
};

// Reading the thread's processor clock costs some hundreds of ns (a system call), so a light
// item runs several units per timing: enough for about 50 us, and the time per unit is kept.
constexpr double kTimingNs = 50000.0;

// The q-quantile (0..1) of the samples, by the nearest rank.
inline double Quantile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0.0;
    }
    const auto k = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k),
                     samples.end());
    return samples[k];
}

// The reference: 4096 dependent multiply-adds, about what a light block costs.
inline void ReferenceChain() {
    float a = 0.9999f;
    float b = 1e-6f;
    Opaque(a);
    Opaque(b);
    float x = 1.0f;
    for (int i = 0; i < 4096; ++i) {
        x = x * a + b;
        Opaque(x);
    }
}

inline TimedItem ReferenceItem() {
    return TimedItem{"reference chain (4096 multiply-adds)", ReferenceChain, {}, 0};
}

// Runs `rounds` rounds; in each, every item once, starting one item later than the round before.
inline void RunInterleaved(std::vector<TimedItem>& items, int rounds) {
    for (TimedItem& item : items) {
        item.ns.reserve(item.ns.size() + static_cast<std::size_t>(rounds));
        if (item.repeats == 0) {
            double one = 1e300;
            for (int k = 0; k < 3; ++k) {
                const double start = ThreadCpuNs();
                item.once();
                one = std::min(one, ThreadCpuNs() - start);
            }
            item.repeats = std::clamp(static_cast<int>(kTimingNs / std::max(one, 1.0)), 1, 1000);
        }
    }
    const std::size_t n = items.size();
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < n; ++k) {
            TimedItem& item = items[(k + static_cast<std::size_t>(r)) % n];
            const double start = ThreadCpuNs();
            for (int u = 0; u < item.repeats; ++u) {
                item.once();
            }
            item.ns.push_back((ThreadCpuNs() - start) / item.repeats);
        }
    }
}

// Reads --rounds=N from the command line (default `fallback`), removing it.
inline int TakeRoundsFlag(int& argc, char** argv, int fallback) {
    int rounds = fallback;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--rounds=%d", &rounds) == 1) {
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    return rounds > 0 ? rounds : fallback;
}

// The load the reference saw: its median over its p10.
inline double LoadFactor(const TimedItem& reference) {
    const double p10 = Quantile(reference.ns, 0.10);
    return p10 > 0.0 ? Quantile(reference.ns, 0.50) / p10 : 0.0;
}

// Runs the items interleaved and prints their p10 and median under `title`, then the load factor
// (the reference, when there is one, is the first item).
inline void RunAndPrint(const char* title, const char* column, std::vector<TimedItem>& items,
                        int rounds) {
    RunInterleaved(items, rounds);
    std::printf("%s, %d each, interleaved; processor ns\n", title, rounds);
    std::printf("%-40s %10s %10s\n", column, "p10_ns", "median_ns");
    for (const TimedItem& item : items) {
        std::printf("%-40s %10.0f %10.0f\n", item.name.c_str(), Quantile(item.ns, 0.1),
                    Quantile(item.ns, 0.5));
    }
    std::printf("load factor (reference median over p10): %.2f\n", LoadFactor(items.front()));
}

}  // namespace kz_bench
