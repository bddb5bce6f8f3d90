// Cost of the default engine variant (type 5) per block of 128 frames at 48000 Hz, with its full
// graph switched on:
//   - FixedGraph:    only the blocks its initialisation builds (routing, splitters, wet/dry
//                    folds, fader with meters);
//   - TypicalPatch:  on each channel a five-band equaliser, a compressor and a smooth delay
//                    (with its mixer), enabled;
//   - HeaviestPatch: every position the variant lets a command fill, filled and enabled: both
//                    dynamics pairs, all single positions and the 34 range slots with the
//                    costliest single-builder code, all twelve effect pairs and the four
//                    first-block-only positions with the costliest pair-builder code, plus every
//                    fixed gain, pre-filter, delay, crossfade and limiter switched on. The
//                    costliest codes are measured when the program starts (each candidate alone
//                    at one position) and named in the benchmark's label.
// Each block first refills the two input buses, as the engine's input conversion would.
// Reported: nanoseconds per block and the multiple of real time (audio seconds processed per
// second of wall-clock time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"

namespace {

constexpr std::uint32_t kFrames = 128;
constexpr float kRate = 48000.0f;

// Positions by builder.
constexpr std::uint32_t kSinglePositions[] = {4,  5,  36, 37, 75, 76, 77, 80,
                                              40, 41, 72, 73, 82, 83, 84, 87};
constexpr std::uint32_t kFirstOnlyPositions[] = {6, 79, 42, 86};
constexpr std::uint32_t kPairPositions[] = {9, 12, 15, 92, 95, 98, 45, 48, 51, 101, 104, 107};
constexpr std::uint32_t kDynamicsPositions[] = {3, 39};
// Fixed slots that start disabled: gains, pre-filters and the delay sections.
constexpr std::uint32_t kFixedOff[] = {2,  17, 35, 78, 38, 53,  71,  85,  8,   11,  14,  91,
                                       94, 97, 44, 47, 50, 100, 103, 106, 109, 111, 112, 114};

// A type-5 variant on its own bus set and host context at 48 kHz, and the two input blocks.
class Rig {
  public:
    Rig() {
        ctx.rate = kRate;
        ctx.invRate = 1.0f / kRate;
        variant.Init();
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            left[i] = 0.5f * std::sin(0.031f * static_cast<float>(i)) +
                      0.01f * static_cast<float>((i * 7919u) % 97u) / 97.0f;
            right[i] = 0.25f * std::sin(0.017f * static_cast<float>(i));
        }
        Cmd(KzEngineVariantT5::kCommandRun, 0, 0);
        Enable(0);  // the full graph
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    void Build(std::uint32_t d, std::uint32_t code) {
        Cmd(KzEngineVariantT5::kCommandBuild, d, code);
    }
    void Enable(std::uint32_t d) { Cmd(KzEngineVariantT5::kCommandEnable, d, 1); }
    bool Holds(std::uint32_t d) const { return variant.slot(d)->block != nullptr; }
    void ProcessBlock() {
        std::memcpy(buses.Bus(3), left, sizeof(left));
        std::memcpy(buses.Bus(29), right, sizeof(right));
        variant.Process(buses.Bus(3), buses.Bus(10), buses.Bus(11), kFrames);
    }
    const float* Output(std::uint32_t id) const { return buses.Bus(id); }

  private:
    KzEngineContext ctx;
    KzEngineBusSet buses;
    KzEngineVariantT5 variant{&buses, &ctx};
    float left[kFrames];
    float right[kFrames];
};

// Codes a build command may name: every block type that exists and every template code.
std::vector<std::uint32_t> CandidateCodes() {
    std::vector<std::uint32_t> codes;
    const KzBlockTypeTable& types = KzStandardBlockTypes();
    for (std::uint32_t i = 0; i < types.count; ++i) {
        if (types.rows[i].create != nullptr) {
            codes.push_back(types.rows[i].type);
        }
    }
    const KzBlockGraphTemplate* graphs = KzBlockGraphTemplates();
    for (std::uint32_t i = 0; i < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++i) {
        codes.push_back(graphs[i].effectCode);
    }
    return codes;
}

// Nanoseconds per block of the variant with one code built and enabled at position d; 0 when
// the code builds nothing there.
double CostAt(std::uint32_t d, std::uint32_t code) {
    auto rig = std::make_unique<Rig>();
    rig->Build(d, code);
    if (!rig->Holds(d)) {
        return 0.0;
    }
    rig->Enable(d);
    for (int i = 0; i < 20; ++i) {
        rig->ProcessBlock();
    }
    constexpr int kBlocks = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocks; ++i) {
        rig->ProcessBlock();
    }
    benchmark::DoNotOptimize(rig->Output(37));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           kBlocks;
}

// The costliest code for a position (the best of three measurements each).
std::uint32_t CostliestAt(std::uint32_t d) {
    std::uint32_t best = 0;
    double bestCost = 0.0;
    for (std::uint32_t code : CandidateCodes()) {
        double cost = 1e300;
        for (int k = 0; k < 3; ++k) {
            cost = std::min(cost, CostAt(d, code));
        }
        if (cost > bestCost) {
            bestCost = cost;
            best = code;
        }
    }
    return best;
}

struct Heaviest {
    std::uint32_t single;
    std::uint32_t pair;
};

const Heaviest& HeaviestCodes() {
    static const Heaviest codes{CostliestAt(4), CostliestAt(9)};
    return codes;
}

void Run(benchmark::State& state, Rig& rig) {
    for (int i = 0; i < 50; ++i) {  // past the glides of freshly enabled blocks
        rig.ProcessBlock();
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.ProcessBlock();
        benchmark::DoNotOptimize(rig.Output(37));
        benchmark::ClobberMemory();
    }
    const double elapsedNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double nsPerBlock = elapsedNs / static_cast<double>(state.iterations());
    const double blockNs = 1e9 * static_cast<double>(kFrames) / kRate;  // 2.667 ms of audio
    state.counters["ns_per_block"] = nsPerBlock;
    state.counters["x_realtime"] = blockNs / nsPerBlock;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

void BM_Variant5FixedGraph(benchmark::State& state) {
    Rig rig;
    Run(state, rig);
}

void BM_Variant5TypicalPatch(benchmark::State& state) {
    Rig rig;
    constexpr std::uint32_t kCompressor = 0x1001d;  // KzSidechainCompressorVariantBlock
    // Channel A, then the same on channel B.
    for (std::uint32_t base : {0u, 36u}) {
        rig.Build(4 + base, KZ_EFFECT_FIVE_BAND_EQ);
        rig.Build(5 + base, kCompressor);
        rig.Build(9 + base, KZ_EFFECT_SMOOTH_DELAY);
        for (std::uint32_t d : {4u, 5u, 9u}) {
            if (!rig.Holds(d + base)) {
                state.SkipWithError("a block of the typical patch was not built");
                return;
            }
            rig.Enable(d + base);
        }
    }
    Run(state, rig);
}

void BM_Variant5HeaviestPatch(benchmark::State& state) {
    const Heaviest& codes = HeaviestCodes();
    Rig rig;
    for (std::uint32_t d : kDynamicsPositions) {
        rig.Build(d, KZ_EFFECT_EXPANDER);
    }
    for (std::uint32_t d : kSinglePositions) {
        rig.Build(d, codes.single);
    }
    for (std::uint32_t d = 18; d <= 34; ++d) {
        rig.Build(d, codes.single);
        rig.Build(d + 36, codes.single);
    }
    for (std::uint32_t d : kFirstOnlyPositions) {
        rig.Build(d, codes.pair);
    }
    for (std::uint32_t d : kPairPositions) {
        rig.Build(d, codes.pair);
    }
    rig.Cmd(KzEngineVariantT5::kCommandPreFilterSwitch, 0, 1);
    rig.Cmd(KzEngineVariantT5::kCommandPreFilterSwitch, 1, 1);
    for (std::uint32_t d = 1; d < KzEngineVariantT5::kSlotCount; ++d) {
        if (d != 7 && rig.Holds(d)) {
            rig.Enable(d);
        }
    }
    for (std::uint32_t d : kFixedOff) {
        rig.Enable(d);  // the limiters are not partners of the delays: each on its own
    }
    char label[64];
    std::snprintf(label, sizeof(label), "single 0x%x, pair 0x%x", codes.single, codes.pair);
    state.SetLabel(label);
    Run(state, rig);
}

BENCHMARK(BM_Variant5FixedGraph)->UseRealTime();
BENCHMARK(BM_Variant5TypicalPatch)->UseRealTime();
BENCHMARK(BM_Variant5HeaviestPatch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
