// The heaviest-patch benchmarks over pinned codes. Which code costs most at a builder's
// positions changes between runs when two are close, so a figure that took "the costliest code"
// measured at start would compare one patch against another. Each builder of a variant (single,
// pair...) instead names its contenders: the codes that have ranked costliest there. The
// heaviest patch runs once with every builder's first contender, then once for each other
// contender in place of its builder's first, the rest kept; each run is named and labelled with
// its codes, e.g. BM_Variant5HeaviestPatch/single:0x221/pair:0x20c.
//
// --rank_codes prints, per builder, the candidates ranked by their cost alone at the builder's
// probe position (the best of three timings each), the pinned ones marked, and exits: the check
// that the contenders still hold the costliest codes after blocks change speed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arith_floor.h"
#include "variant_bench_rig.h"
#include "variant_patch_floor.h"

namespace kz_bench {

// One builder of a variant: its name in benchmark names, the position its candidates are timed
// at, and its contenders (the first goes with the other builders' variations).
struct Builder {
    const char* name;
    std::uint32_t probe;
    std::vector<std::uint32_t> contenders;
};

// One code per builder, in the builders' order.
using BuilderCodes = std::vector<std::uint32_t>;

inline std::string CodesName(const std::vector<Builder>& builders, const BuilderCodes& codes) {
    std::string name;
    for (std::size_t b = 0; b < builders.size(); ++b) {
        char part[48];
        std::snprintf(part, sizeof part, "/%s:0x%x", builders[b].name, codes[b]);
        name += part;
    }
    return name;
}

// The combinations the heaviest patch runs: every builder's first contender, then each other
// contender of one builder with the others' first.
inline std::vector<BuilderCodes> ContenderCombinations(const std::vector<Builder>& builders) {
    BuilderCodes firsts;
    for (const Builder& b : builders) {
        firsts.push_back(b.contenders.front());
    }
    std::vector<BuilderCodes> combinations{firsts};
    for (std::size_t b = 0; b < builders.size(); ++b) {
        for (std::size_t c = 1; c < builders[b].contenders.size(); ++c) {
            BuilderCodes codes = firsts;
            codes[b] = builders[b].contenders[c];
            combinations.push_back(codes);
        }
    }
    return combinations;
}

// Registers `name` + the codes for each combination; fill(rig, codes) builds and enables the
// patch. A code that builds nothing at its builder's position fails the run (a pinned list that
// no longer fits the builder). Reported beside the time: the patch's floor
// (variant_patch_floor.h).
template <typename Variant, typename FillFn>
void RegisterHeaviest(const char* name, const std::vector<Builder>& builders, FillFn fill) {
    for (const BuilderCodes& codes : ContenderCombinations(builders)) {
        benchmark::RegisterBenchmark(
            (name + CodesName(builders, codes)).c_str(),
            [fill, builders](benchmark::State& state, const BuilderCodes& codes) {
                for (std::size_t b = 0; b < builders.size(); ++b) {
                    VariantRig<Variant> probe;
                    probe.Build(builders[b].probe, codes[b]);
                    if (!probe.Holds(builders[b].probe)) {
                        char error[96];
                        std::snprintf(error, sizeof error, "%s code 0x%x builds nothing at %u",
                                      builders[b].name, codes[b], builders[b].probe);
                        state.SkipWithError(error);
                        return;
                    }
                }
                VariantRig<Variant> rig;
                fill(rig, codes);
                const double nsPerBlock = Run(state, rig);
                state.SetLabel(ReportPatchFloor(state, rig.Get(), nsPerBlock));
            },
            codes)
            ->UseRealTime();
    }
}

// Prints each builder's `top` costliest candidates at its probe position, and where the pinned
// contenders rank when they fall below.
template <typename Variant>
void PrintRanking(const char* variant, const std::vector<Builder>& builders, std::size_t top = 6) {
    for (const Builder& b : builders) {
        std::vector<std::pair<double, std::uint32_t>> ranked;
        for (std::uint32_t code : CandidateCodes()) {
            double cost = 1e300;
            for (int k = 0; k < 3; ++k) {
                cost = std::min(cost, CostAt<Variant>(b.probe, code));
            }
            if (cost > 0.0) {
                ranked.emplace_back(cost, code);
            }
        }
        std::sort(ranked.rbegin(), ranked.rend());
        std::printf("%s %s (position %u): %zu codes build there\n", variant, b.name, b.probe,
                    ranked.size());
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            const bool pinned = std::find(b.contenders.begin(), b.contenders.end(),
                                          ranked[i].second) != b.contenders.end();
            if (i < top || pinned) {
                std::printf("  %2zu. 0x%-8x %10.0f ns/block%s\n", i + 1, ranked[i].second,
                            ranked[i].first, pinned ? "  pinned" : "");
            }
        }
        if (!ranked.empty() && std::find(b.contenders.begin(), b.contenders.end(),
                                         ranked.front().second) == b.contenders.end()) {
            std::printf("  the costliest code, 0x%x, is not pinned\n", ranked.front().second);
        }
    }
}

// BENCHMARK_MAIN with the --rank_codes flag: rank() prints the rankings.
inline int VariantBenchMain(int argc, char** argv, void (*rank)()) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rank_codes") == 0) {
            rank();
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    PrintArith();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kz_bench
