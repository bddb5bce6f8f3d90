// The heaviest-patch benchmarks, found by ranking and timed interleaved.
//
// Each builder of a variant (single, pair...) fills its positions with one code. Which code costs
// most at a builder's positions changes between runs when two are close, and a list pinned once
// goes stale when blocks change speed; so each run ranks every code that builds at the builder's
// probe position by the patch the builder makes with it (the code at all of the builder's
// positions, the other builders' empty) and takes the `top` costliest as its contenders. A
// code's cost at the probe position alone is not its share of the patch: there it runs without
// its twin (no pair loop) and fed by the variant's input, not by the block before it (on
// variant 9 the oscillator 0x247 and the phaser core 0x230 ranked first to sixth at the probe,
// yet made patches of 98 and 133 us a block against 148 to 162 for six codes they kept out).
// The cost ranked is the cold one (the patch's state evicted before each block, as the table's
// interleaving does), not the warm one: the table's figure is the cold cost, and codes with much
// state are heavier in it than their warm rank says (on variant 9 the composite modulation
// 0x10019 ranked 6th to 12th warm among the singles and the pair 0x206 past 10th, yet together
// they make the heaviest patch). The heaviest patch is built once for every choice of one
// contender per builder; all those patches (and the variant's fixed graph) are then timed block by
// block, interleaved, beside the reference chain (interleaved_timing.h). The heaviest combination
// is the one with the highest median; each is named by its codes, e.g. "variant 5 single:0x200
// pair:0x219". It and the next two are then timed again alone, each in a block of rounds of its
// own, so that one run gives both figures: with its state evicted by the others, and with it warm.
//
// Flags: --rounds=N (blocks timed per patch, default 400), --top=K (contenders per builder;
// by default as many, up to 6, as keep the combinations to 40), --codes=0x200,0x219 (one code per
// builder, no ranking: the same patch in runs of two builds; a variant with another number of
// builders ranks), --rank_codes (print each builder's rankings, warm and cold at the probe
// position and cold in the builder's patch, and exit), --pairing=off (the variants run every block
// in slot order, no pairs), --engine_memory=heap (the engine's memory from the heap, not the
// large-page pool the driver hands its engines), --copies=N (with --codes: the combination built N
// times and timed interleaved, each copy evicting the others' state as the ranking's patches do;
// the table then prints the median over the copies of their p10 and medians), --census (with
// --codes: the patch's census, variant_patch_census.h, against the patch timed alone, and exit).
// Google Benchmark's own benchmarks of the program (fixed graph, typical patch) run after the
// table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arith_floor.h"
#include "interleaved_timing.h"
#include "kernel/driver/engine_host/engine_memory_on_pool.h"
#include "platform/kernel/large_page_pool.h"
#include "variant_bench_rig.h"
#include "variant_patch_census.h"
#include "variant_patch_floor.h"

namespace kz_bench {

// One builder of a variant: its name, and the position its candidates are timed at.
struct Builder {
    const char* name;
    std::uint32_t probe;
};

// One code per builder, in the builders' order.
using BuilderCodes = std::vector<std::uint32_t>;

// What the command line asks of the heaviest-patch table.
struct HeaviestOptions {
    int rounds = 400;
    std::size_t top = 0;  // 0: DefaultTop
    BuilderCodes codes;   // given codes (no ranking) when not empty
    bool rankOnly = false;
    bool heap = false;    // the engine's memory from the heap, not the large-page pool
    unsigned copies = 1;  // copies of the given codes' combination
    bool census = false;
};

inline HeaviestOptions TakeHeaviestFlags(int& argc, char** argv) {
    HeaviestOptions options;
    options.rounds = TakeRoundsFlag(argc, argv, options.rounds);
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        unsigned top = 0;
        if (std::strcmp(argv[i], "--rank_codes") == 0) {
            options.rankOnly = true;
        } else if (std::strcmp(argv[i], "--engine_memory=heap") == 0) {
            options.heap = true;
        } else if (std::strcmp(argv[i], "--pairing=off") == 0) {
            gVariantPairing = false;
        } else if (std::strcmp(argv[i], "--census") == 0) {
            options.census = true;
        } else if (std::sscanf(argv[i], "--copies=%u", &options.copies) == 1) {
            options.copies = std::max(options.copies, 1u);
        } else if (std::sscanf(argv[i], "--top=%u", &top) == 1 && top > 0) {
            options.top = top;
        } else if (std::strncmp(argv[i], "--codes=", 8) == 0) {
            const char* p = argv[i] + 8;
            while (*p != '\0') {
                char* end = nullptr;
                const unsigned long code = std::strtoul(p, &end, 0);
                if (end == p) {
                    break;
                }
                options.codes.push_back(static_cast<std::uint32_t>(code));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    return options;
}

// The candidate codes that build at a builder's probe position, costliest first, each with its
// processor nanoseconds per block alone there.
template <typename Variant>
std::vector<std::pair<double, std::uint32_t>> RankCodes(const Builder& b) {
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
    return ranked;
}

// Ranks codes by the cold cost of their rigs: all the rigs (each run past its glides) timed
// block by block, interleaved, one block per timing, so that between two blocks of one code every
// other code runs and evicts its state (as the heaviest-patch table's other patches do); each
// code's cost is the median of its blocks.
template <typename Variant>
std::vector<std::pair<double, std::uint32_t>> RankRigsCold(
    const std::vector<std::pair<std::uint32_t, std::shared_ptr<VariantRig<Variant>>>>& rigs,
    int rounds) {
    std::vector<TimedItem> items;
    for (const auto& [code, rig] : rigs) {
        for (int i = 0; i < 50; ++i) {
            rig->ProcessBlock();
        }
        items.push_back(TimedItem{"",
                                  [rig = rig] {
                                      rig->ProcessBlock();
                                      benchmark::DoNotOptimize(rig->Output());
                                  },
                                  {},
                                  1});
    }
    RunInterleaved(items, rounds);
    std::vector<std::pair<double, std::uint32_t>> ranked;
    for (std::size_t i = 0; i < rigs.size(); ++i) {
        ranked.emplace_back(Quantile(items[i].ns, 0.5), rigs[i].first);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    return ranked;
}

// The same codes ranked cold at the probe position: each built alone there in a rig of its own.
template <typename Variant>
std::vector<std::pair<double, std::uint32_t>> RankCodesCold(const Builder& b) {
    std::vector<std::pair<std::uint32_t, std::shared_ptr<VariantRig<Variant>>>> rigs;
    for (std::uint32_t code : CandidateCodes()) {
        auto rig = std::shared_ptr<VariantRig<Variant>>(new VariantRig<Variant>());
        rig->Build(b.probe, code);
        if (rig->Holds(b.probe)) {
            rig->Enable(b.probe);
            rigs.emplace_back(code, std::move(rig));
        }
    }
    constexpr int kColdRounds = 1000;
    return RankRigsCold(rigs, kColdRounds);
}

// Builds a patch: each builder's code at every position it fills, then enables them.
template <typename Variant>
using PatchFill = void (*)(VariantRig<Variant>&, const BuilderCodes&);

// A code that builds nothing at any builder's positions: a builder given it leaves them empty.
constexpr std::uint32_t kNoCode = 0;

// The codes that build at a builder's probe position ranked by the patch the builder makes with
// each: the code at every position of that builder (the other builders' positions empty), each
// patch in a rig of its own, ranked cold (RankRigsCold). A code's cost at one position is not
// its cost in the patch: the builder chains its positions, so a block is fed by the block at the
// position before (an oscillator whose levels are at rest feeds the next a constant frequency,
// and that one settles and runs at a third of its probe cost), and each position of channel A
// has its twin on channel B, so a block with a pair loop runs at half its probe cost per block
// (the phaser core). What this does not see is one builder's code feeding another's: on
// variant 5 the oscillator 0x247 at the pair builder's first-block positions, given the stereo
// modulated delay 0x240's output as its frequency, falls to rewrapping its phases with fmod, and
// 0x240 with 0x247 outweighs every combination of the contenders picked, though 0x247 is light in
// its own builder's patch. Empty when the code that builds nothing builds something at the probe.
template <typename Variant>
std::vector<std::pair<double, std::uint32_t>> RankCodesInPatch(const std::vector<Builder>& builders,
                                                               std::size_t b,
                                                               PatchFill<Variant> fill) {
    const auto buildsAtProbe = [&](std::uint32_t code) {
        VariantRig<Variant> probe;
        probe.Build(builders[b].probe, code);
        return probe.Holds(builders[b].probe);
    };
    if (buildsAtProbe(kNoCode)) {
        return {};
    }
    std::vector<std::pair<std::uint32_t, std::shared_ptr<VariantRig<Variant>>>> rigs;
    for (std::uint32_t code : CandidateCodes()) {
        if (code == kNoCode || !buildsAtProbe(code)) {
            continue;
        }
        BuilderCodes codes(builders.size(), kNoCode);
        codes[b] = code;
        auto rig = std::shared_ptr<VariantRig<Variant>>(new VariantRig<Variant>());
        fill(*rig, codes);
        rigs.emplace_back(code, std::move(rig));
    }
    constexpr int kPatchRounds = 200;
    return RankRigsCold(rigs, kPatchRounds);
}

// Prints each builder's `top` costliest candidates: warm and cold at its probe position, and in
// the patch it makes (the ranking that picks the contenders).
template <typename Variant>
void PrintRanking(const char* variant, const std::vector<Builder>& builders,
                  PatchFill<Variant> fill, std::size_t top = 12) {
    for (std::size_t k = 0; k < builders.size(); ++k) {
        const Builder& b = builders[k];
        const auto warm = RankCodes<Variant>(b);
        const auto cold = RankCodesCold<Variant>(b);
        const auto patch = RankCodesInPatch<Variant>(builders, k, fill);
        std::printf(
            "%s %s (position %u): %zu codes build there; warm and cold there, cold in the "
            "builder's patch\n",
            variant, b.name, b.probe, warm.size());
        for (std::size_t i = 0; i < warm.size() && i < cold.size() && i < top; ++i) {
            std::printf("  %2zu. 0x%-8x %7.0f ns   0x%-8x %7.0f ns   ", i + 1, warm[i].second,
                        warm[i].first, cold[i].second, cold[i].first);
            if (i < patch.size()) {
                std::printf("0x%-8x %8.0f ns", patch[i].second, patch[i].first);
            }
            std::printf("\n");
        }
    }
}

// The combinations the heaviest patch runs: every choice of one contender per builder (the
// costliest pairing is not always of each builder's costliest alone).
inline std::vector<BuilderCodes> ContenderCombinations(
    const std::vector<BuilderCodes>& contenders) {
    std::vector<BuilderCodes> combinations{BuilderCodes{}};
    for (const BuilderCodes& codes : contenders) {
        std::vector<BuilderCodes> longer;
        for (const BuilderCodes& head : combinations) {
            for (std::uint32_t code : codes) {
                longer.push_back(head);
                longer.back().push_back(code);
            }
        }
        combinations = std::move(longer);
    }
    return combinations;
}

// Contenders per builder when --top is not given: as many as keep the combinations to 40 (6 for
// two builders, 3 for three, 2 for five). Three were too few for two builders: a code ranked
// fourth alone at its probe position can be the costliest in the whole patch (on a quiet host
// the four-voice delay 0x21a at variant 5's pair positions ranked fourth warm and made the
// heaviest patch with 0x21a at the singles, at 14 to 15.5x real time against 16 to 19x for the
// top three's heaviest), since a block's cost in a filled patch depends on what runs beside it.
// More would make every patch colder (more state between two blocks of one), and the figures
// would no longer compare with those of earlier runs.
inline std::size_t DefaultTop(std::size_t builders) {
    std::size_t top = 6;
    while (top > 1) {
        std::size_t combinations = 1;
        for (std::size_t b = 0; b < builders; ++b) {
            combinations *= top;
        }
        if (combinations <= 40) {
            break;
        }
        --top;
    }
    return top;
}

inline std::string CodesName(const std::vector<Builder>& builders, const BuilderCodes& codes) {
    std::string name;
    for (std::size_t b = 0; b < builders.size(); ++b) {
        char part[48];
        std::snprintf(part, sizeof part, " %s:0x%x", builders[b].name, codes[b]);
        name += part;
    }
    return name;
}

// A timed patch: the item, its group (the variant) and the floor of the blocks it runs.
struct PatchItem {
    TimedItem item;
    std::string group;
    bool heaviest;  // one of the heaviest-patch combinations
    PatchFloor floor;
};

// A rig with its patch built, run past the glides of freshly enabled blocks, as a timed item.
template <typename Variant>
PatchItem MakePatchItem(std::string group, std::string name, bool heaviest,
                        const std::function<void(VariantRig<Variant>&)>& fill) {
    auto rig = std::shared_ptr<VariantRig<Variant>>(new VariantRig<Variant>());
    fill(*rig);
    for (int i = 0; i < 50; ++i) {
        rig->ProcessBlock();
    }
    PatchItem p{TimedItem{group + " " + name,
                          [rig] {
                              rig->ProcessBlock();
                              benchmark::DoNotOptimize(rig->Output());
                          },
                          {},
                          0},
                group, heaviest, FloorOfVariant(rig->Get())};
    return p;
}

// Adds the variant's fixed graph and its heaviest-patch combinations to `items`: the contenders
// ranked (or the given codes), each builder's codes checked to build at its probe position.
// Answers false, with a message, when a given code builds nothing there.
template <typename Variant>
bool AddHeaviest(std::vector<PatchItem>& items, const char* group,
                 const std::vector<Builder>& builders, PatchFill<Variant> fill,
                 const HeaviestOptions& options) {
    std::vector<BuilderCodes> contenders;
    if (options.codes.size() == builders.size()) {
        for (std::size_t b = 0; b < builders.size(); ++b) {
            VariantRig<Variant> probe;
            probe.Build(builders[b].probe, options.codes[b]);
            if (!probe.Holds(builders[b].probe)) {
                std::fprintf(stderr, "%s %s code 0x%x builds nothing at %u\n", group,
                             builders[b].name, options.codes[b], builders[b].probe);
                return false;
            }
            contenders.push_back({options.codes[b]});
        }
        // N copies: the first builder's code N times over, so N combinations of the same codes.
        contenders.front().assign(options.copies, options.codes.front());
    } else {
        for (std::size_t b = 0; b < builders.size(); ++b) {
            const std::size_t count = options.top != 0 ? options.top : DefaultTop(builders.size());
            const auto ranked = RankCodesInPatch<Variant>(builders, b, fill);
            BuilderCodes top;
            for (std::size_t i = 0; i < ranked.size() && i < count; ++i) {
                top.push_back(ranked[i].second);
            }
            if (top.empty()) {
                std::fprintf(stderr, "%s %s: no code builds at %u, or code 0x%x does\n", group,
                             builders[b].name, builders[b].probe, kNoCode);
                return false;
            }
            contenders.push_back(top);
        }
    }
    items.push_back(MakePatchItem<Variant>(group, "fixed graph", false, [](auto&) {}));
    for (const BuilderCodes& codes : ContenderCombinations(contenders)) {
        items.push_back(MakePatchItem<Variant>(group, "heaviest" + CodesName(builders, codes), true,
                                               [&](auto& rig) { fill(rig, codes); }));
    }
    return true;
}

// How many of a group's costliest combinations the table times again alone.
constexpr std::size_t kRetimed = 3;

// The group's heaviest-patch combinations by median, costliest first, at most `count`.
inline std::vector<const PatchItem*> CostliestOfGroup(const std::vector<PatchItem>& patches,
                                                      const std::string& group, std::size_t count) {
    std::vector<const PatchItem*> ranked;
    for (const PatchItem& p : patches) {
        if (p.heaviest && p.group == group) {
            ranked.push_back(&p);
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const PatchItem* a, const PatchItem* b) {
        return Quantile(a->item.ns, 0.5) > Quantile(b->item.ns, 0.5);
    });
    ranked.resize(std::min(ranked.size(), count));
    return ranked;
}

inline std::size_t CombinationsOfGroup(const std::vector<PatchItem>& patches,
                                       const std::string& group) {
    return static_cast<std::size_t>(
        std::count_if(patches.begin(), patches.end(),
                      [&](const PatchItem& p) { return p.heaviest && p.group == group; }));
}

// When a group's combinations are copies of one (--copies), the median over the copies of their
// p10 and of their medians: each copy's figures move with its place in the rotation. Answers
// whether it printed them.
inline bool PrintCopies(const std::vector<PatchItem>& patches, const std::string& group) {
    std::vector<double> p10s;
    std::vector<double> medians;
    const std::string* name = nullptr;
    for (const PatchItem& p : patches) {
        if (!p.heaviest || p.group != group) {
            continue;
        }
        if (name != nullptr && *name != p.item.name) {
            return false;
        }
        name = &p.item.name;
        p10s.push_back(Quantile(p.item.ns, 0.1));
        medians.push_back(Quantile(p.item.ns, 0.5));
    }
    if (p10s.size() < 2) {
        return false;
    }
    const double p10 = Quantile(p10s, 0.5);
    std::printf(
        "copies: %zu of %s: median of their p10 %.0f ns (%.1fx), of their medians %.0f ns\n",
        p10s.size(), name->c_str(), p10, kBlockAudioNs / p10, Quantile(medians, 0.5));
    return true;
}

// A patch timed again in a block of rounds of its own beside the reference (as a run with
// --codes times it), its state kept in the cache between its blocks; and that block's load.
struct AloneTiming {
    TimedItem item;
    double loadFactor;
};

inline AloneTiming TimeAlone(const TimedItem& patch, int rounds) {
    std::vector<TimedItem> items{ReferenceItem(), TimedItem{patch.name, patch.once, {}, 0}};
    RunInterleaved(items, rounds);
    return AloneTiming{items[1], LoadFactor(items[0])};
}

// Times the items interleaved with the reference and prints the table: per patch p10 and median
// processor time per block, the multiples of real time they give, and the floor's; per variant
// the heaviest combination by median and the next two, each with the figures it gives timed
// again alone (its state then stays in the cache; interleaved, the other patches evict it, as a
// host's other work between two device calls does); and the load the reference saw.
inline void RunHeaviestTable(std::vector<PatchItem>& patches, int rounds) {
    std::vector<TimedItem> items{ReferenceItem()};
    for (PatchItem& p : patches) {
        items.push_back(std::move(p.item));
    }
    RunInterleaved(items, rounds);
    for (std::size_t i = 0; i < patches.size(); ++i) {
        patches[i].item = std::move(items[i + 1]);
    }
    const TimedItem& reference = items.front();
    std::printf("%d blocks each, interleaved; processor time per 128-frame block at 48 kHz\n",
                rounds);
    std::printf("%-52s %10s %10s %8s %8s %8s %7s\n", "patch", "p10_ns", "median_ns", "x_rt_p10",
                "x_rt_med", "floor_x", "blocks");
    for (const PatchItem& p : patches) {
        const double p10 = Quantile(p.item.ns, 0.10);
        const double median = Quantile(p.item.ns, 0.50);
        std::printf("%-52s %10.0f %10.0f %8.1f %8.1f %8.1f %7u\n", p.item.name.c_str(), p10, median,
                    kBlockAudioNs / p10, kBlockAudioNs / median,
                    p.floor.floorNs > 0.0 ? kBlockAudioNs / p.floor.floorNs : 0.0, p.floor.blocks);
        std::uint32_t left = p.floor.unknown;
        for (const auto& entry : p.floor.uncounted) {
            left += entry.second;
        }
        if (left != 0) {
            std::printf("  (the floor leaves out %u blocks of unknown or uncounted type)\n", left);
        }
    }
    std::string group;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        if (!patches[i].heaviest || patches[i].group == group) {
            continue;
        }
        group = patches[i].group;
        // Copies of one combination: one of them timed again alone is enough.
        const std::size_t retimed = PrintCopies(patches, group) ? 1 : kRetimed;
        const std::vector<const PatchItem*> costliest = CostliestOfGroup(patches, group, retimed);
        for (std::size_t k = 0; k < costliest.size(); ++k) {
            const TimedItem& ranked = costliest[k]->item;
            const bool wasAlone = costliest.size() == 1 && CombinationsOfGroup(patches, group) == 1;
            const AloneTiming alone =
                wasAlone ? AloneTiming{ranked, LoadFactor(reference)} : TimeAlone(ranked, rounds);
            std::printf(
                "%s%s: %.1fx real time at p10, %.1fx at the median; alone %.1fx at p10, "
                "%.1fx at the median (load factor %.2f)\n",
                k == 0 ? "heaviest: " : "  next: ", ranked.name.c_str(),
                kBlockAudioNs / Quantile(ranked.ns, 0.1), kBlockAudioNs / Quantile(ranked.ns, 0.5),
                kBlockAudioNs / Quantile(alone.item.ns, 0.1),
                kBlockAudioNs / Quantile(alone.item.ns, 0.5), alone.loadFactor);
        }
    }
    std::printf("reference chain: p10 %.0f ns, median %.0f ns (load factor %.2f)\n",
                Quantile(reference.ns, 0.1), Quantile(reference.ns, 0.5), LoadFactor(reference));
}

// --census: the given combination's census against the patch timed alone beside the reference.
inline int PrintCensusOfGiven(const std::vector<PatchItem>& patches, int rounds) {
    const auto given =
        std::find_if(patches.begin(), patches.end(), [](const PatchItem& p) { return p.heaviest; });
    if (given == patches.end()) {
        return 1;
    }
    const AloneTiming alone = TimeAlone(given->item, rounds);
    PrintCensus(given->item.name.c_str(), given->floor, Quantile(alone.item.ns, 0.1),
                Quantile(alone.item.ns, 0.5));
    std::printf("load factor %.2f\n", alone.loadFactor);
    return 0;
}

// The main of a variant benchmark: the flags above, the heaviest-patch table (`add` fills the
// items; false stops the program), then Google Benchmark's own.
inline int VariantBenchMain(int argc, char** argv,
                            bool (*add)(std::vector<PatchItem>&, const HeaviestOptions&),
                            void (*rank)()) {
    const HeaviestOptions options = TakeHeaviestFlags(argc, argv);
    // Where the driver puts its engines (engine_memory_on_pool.h), before any rig is built.
    if (!options.heap && !KzUseLargePagePoolForEngines()) {
        std::fprintf(stderr, "the engine's memory stays on the heap\n");
    }
    std::printf("engine memory: %s\n", options.heap ? "heap" : "large-page pool");
    if ((options.census || options.copies > 1) && options.codes.empty()) {
        std::fprintf(stderr, "--census and --copies take the patch's codes (--codes=A,B)\n");
        return 1;
    }
    if (options.rankOnly) {
        rank();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    PrintArith();
    std::vector<PatchItem> patches;
    if (!add(patches, options)) {
        return 1;
    }
    if (options.census) {
        return PrintCensusOfGiven(patches, options.rounds);
    }
    RunHeaviestTable(patches, options.rounds);
    if (!options.heap) {
        const KzLargePagePoolUsage usage = KzLargePagePoolQuery();
        std::printf("large-page pool: at most %.1f MB in regions, %.1f MB asked for\n",
                    static_cast<double>(usage.peakRegionBytes) / 1048576.0,
                    static_cast<double>(usage.peakAskedBytes) / 1048576.0);
    }
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kz_bench
