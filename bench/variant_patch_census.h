// A patch's census: every block type it runs and how many, each type timed warm on its own as
// block_floor_bench times its row (the block rig, the type's defaults, one block after another),
// and the sums of count x that time, count x the packed floor and count x the recursion's bound
// set beside the patch timed alone. What the patch alone takes above count x row is the engine's
// own work (run loop, chains, pairs, smoothers, meters) and its blocks running above their rows
// inside the patch (their settings, their input, what runs beside them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "arith_floor.h"
#include "block_rig.h"
#include "interleaved_timing.h"
#include "variant_patch_floor.h"

namespace kz_bench {

// Processor ns of one block of `type` warm on the block rig, less the feed (the median of five
// timings of 2000 calls each); 0 when the table does not build the type on its own.
inline double WarmBlockNs(std::uint32_t type) {
    BlockRig rig;
    std::unique_ptr<KzBlock> block = rig.Create(type);
    if (block == nullptr) {
        return 0.0;
    }
    constexpr std::uint64_t kCalls = 2000;
    std::uint64_t call = 0;
    const auto run = [&](std::uint64_t calls) {
        for (std::uint64_t i = 0; i < calls; ++i) {
            rig.Feed(call++);
            block->Process(kFrames);
            benchmark::DoNotOptimize(rig.bus[KZ_BLOCK_BUSES].data());
            benchmark::ClobberMemory();
        }
    };
    run(200);
    std::vector<double> ns;
    for (int k = 0; k < 5; ++k) {
        const double start = ThreadCpuNs();
        run(kCalls);
        const double blocks = ThreadCpuNs() - start;
        ns.push_back((blocks - rig.FeedOnlyCpuNs(kCalls)) / static_cast<double>(kCalls));
    }
    return Quantile(ns, 0.5);
}

// Processor ns a block of `type` when two run as one pair (KzBlock::ProcessPair), each on a rig
// of its own, warm (half the pair's time, less the feeds; the median of five timings of 1000
// pair calls); 0 when the type has no pair loop or its pair declines.
inline double WarmPairNsPerBlock(std::uint32_t type) {
    BlockRig rig[2];
    std::unique_ptr<KzBlock> a = rig[0].Create(type);
    std::unique_ptr<KzBlock> b = rig[1].Create(type);
    if (a == nullptr || b == nullptr || !KzBlocksPair(*a, *b)) {
        return 0.0;
    }
    constexpr std::uint64_t kCalls = 1000;
    std::uint64_t call = 0;
    bool paired = true;
    const auto run = [&](std::uint64_t calls) {
        for (std::uint64_t i = 0; i < calls; ++i) {
            rig[0].Feed(call);
            rig[1].Feed(call + 7);
            ++call;
            paired = paired && a->ProcessPair(*b, kFrames);
            benchmark::DoNotOptimize(rig[0].bus[KZ_BLOCK_BUSES].data());
            benchmark::DoNotOptimize(rig[1].bus[KZ_BLOCK_BUSES].data());
            benchmark::ClobberMemory();
        }
    };
    run(100);
    std::vector<double> ns;
    for (int k = 0; k < 5 && paired; ++k) {
        const double start = ThreadCpuNs();
        run(kCalls);
        const double pairs = ThreadCpuNs() - start;
        const double feeds = rig[0].FeedOnlyCpuNs(kCalls) + rig[1].FeedOnlyCpuNs(kCalls);
        ns.push_back((pairs - feeds) / static_cast<double>(2 * kCalls));
    }
    return paired ? Quantile(ns, 0.5) : 0.0;
}

// Prints the census of `floor` (a patch's blocks, FloorOfVariant) with each type timed warm, and
// the patch `alone` (its p10 and median ns a block) against the sums.
inline void PrintCensus(const char* name, const PatchFloor& floor, double aloneP10,
                        double aloneMedian) {
    std::vector<TypeFloor> types = floor.types;
    std::vector<double> rows(types.size());
    std::vector<double> pairRows(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        rows[i] = WarmBlockNs(types[i].type);
        pairRows[i] = WarmPairNsPerBlock(types[i].type);
    }
    double rowSum = 0.0;
    double pairedSum = 0.0;  // count x the pair row where the type has a pair loop
    double packedSum = 0.0;
    double chainSum = 0.0;
    // The (pair) rows taken down to a bound where they run above it (a row under its bound stays:
    // its block takes a lighter path than the one counted): the chain bound (the packed floor for a
    // block with no recursion), the packed floor, 1.5 x the packed floor.
    double atChain = 0.0;
    double atPacked = 0.0;
    double atPacked15 = 0.0;
    std::printf("census of %s: %u blocks\n", name, floor.blocks);
    std::printf("%-9s %6s %9s %9s %9s %9s %11s %11s %11s\n", "type", "blocks", "row_ns", "pair_ns",
                "packed_ns", "chain_ns", "n_x_row_us", "n_x_pack_us", "n_x_chain_us");
    for (std::size_t i = 0; i < types.size(); ++i) {
        const TypeFloor& t = types[i];
        const double n = t.blocks;
        std::printf("0x%-7x %6u %9.0f %9.0f %9.0f %9.0f %11.1f %11.1f %11.1f\n", t.type, t.blocks,
                    rows[i], pairRows[i], t.packedNs / n, t.chainNs / n, n * rows[i] / 1000.0,
                    t.packedNs / 1000.0, t.chainNs / 1000.0);
        // The engine runs twins as pairs where their type has a pair loop.
        const double row = n * (pairRows[i] > 0.0 ? pairRows[i] : rows[i]);
        rowSum += n * rows[i];
        pairedSum += row;
        packedSum += t.packedNs;
        chainSum += t.chainNs;
        atChain += std::min(row, t.chainNs > 0.0 ? t.chainNs : t.packedNs);
        atPacked += std::min(row, t.packedNs);
        atPacked15 += std::min(row, 1.5 * t.packedNs);
    }
    for (const auto& [type, n] : floor.uncounted) {
        std::printf("0x%-7x %6u (not counted: left out of the sums)\n", type, n);
    }
    if (floor.unknown != 0) {
        std::printf("%u blocks of a class no single type names: left out of the sums\n",
                    floor.unknown);
    }
    std::printf(
        "sums: count x row %.1f us (the pair row where there is one: %.1f us), count x packed "
        "floor %.1f us, count x chain bound %.1f us\n",
        rowSum / 1000.0, pairedSum / 1000.0, packedSum / 1000.0, chainSum / 1000.0);
    const double above = aloneP10 - pairedSum;
    std::printf(
        "alone: p10 %.1f us, median %.1f us; p10 over count x (pair) row %.2f, over count x "
        "packed floor %.2f; above count x (pair) row %.1f us\n",
        aloneP10 / 1000.0, aloneMedian / 1000.0, aloneP10 / std::max(pairedSum, 1.0),
        aloneP10 / std::max(packedSum, 1.0), above / 1000.0);
    std::printf(
        "rows down to a bound where above it (patch alone, the %.1f us above the rows added): "
        "chain bound %.1f us (%.1f), packed floor %.1f us (%.1f), 1.5 x packed floor %.1f us "
        "(%.1f)\n",
        above / 1000.0, atChain / 1000.0, (atChain + above) / 1000.0, atPacked / 1000.0,
        (atPacked + above) / 1000.0, atPacked15 / 1000.0, (atPacked15 + above) / 1000.0);
}

}  // namespace kz_bench
