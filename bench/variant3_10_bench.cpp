// Cost of the single-channel variant (type 3) and the compact two-channel variant (type 10) per
// block of 128 frames at 48000 Hz, with the full graph switched on:
//   - FixedGraph:    only the blocks their initialisation builds (type 3: the splitters and
//                    the limiter; type 10: the copies and the wet/dry fold);
//   - HeaviestPatch: every position a command may fill, filled and enabled: the dynamics
//                    positions, every single, pair and range position with the costliest code
//                    its builder takes there, plus every fixed gain (and type 10's delay
//                    section) switched on. The costliest codes are measured when the program
//                    starts (each candidate alone at one position of its builder) and named in
//                    the benchmark's label.
// Each block first refills the input buses, as the engine's input conversion would.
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
#include "kernel/engine/variants/variant_t10.h"
#include "kernel/engine/variants/variant_t3.h"

namespace {

constexpr std::uint32_t kFrames = 128;
constexpr float kRate = 48000.0f;
constexpr std::uint32_t kBuild = 0, kRun = 2, kEnable = 3;

// A variant on its own bus set and host context at 48 kHz, running with its full graph on,
// and the two input blocks.
template <typename Variant>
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
        Cmd(kRun, 0, 0);
        Enable(0);
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    void Build(std::uint32_t d, std::uint32_t code) { Cmd(kBuild, d, code); }
    void Enable(std::uint32_t d) { Cmd(kEnable, d, 1); }
    bool Holds(std::uint32_t d) const { return variant.slot(d)->block != nullptr; }
    void ProcessBlock() {
        std::memcpy(buses.Bus(KZ_BUS_INPUT_LEFT), left, sizeof(left));
        std::memcpy(buses.Bus(KZ_BUS_INPUT_RIGHT), right, sizeof(right));
        variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                        buses.Bus(KZ_BUS_STAGE0_RIGHT), kFrames);
    }
    const float* Output(std::uint32_t id) const { return buses.Bus(id); }

  private:
    KzEngineContext ctx;
    KzEngineBusSet buses;
    Variant variant{&buses, &ctx};
    float left[kFrames];
    float right[kFrames];
};

// Codes a build command may name: every block type that exists, every template code and the
// codes that select a fixed block.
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
    for (std::uint32_t code : {KZ_EFFECT_TRIPLE_SVF_ALT, KZ_EFFECT_TRIPLE_GAIN_ALT}) {
        codes.push_back(code);
    }
    return codes;
}

// Nanoseconds per block of the variant with one code built and enabled at position d; 0 when
// the code builds nothing there.
template <typename Variant>
double CostAt(std::uint32_t d, std::uint32_t code) {
    auto rig = std::make_unique<Rig<Variant>>();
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
    benchmark::DoNotOptimize(rig->Output(KZ_BUS_STAGE0_LEFT));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
               .count() /
           kBlocks;
}

// The costliest code for a position (the best of three measurements each).
template <typename Variant>
std::uint32_t CostliestAt(std::uint32_t d) {
    std::uint32_t best = 0;
    double bestCost = 0.0;
    for (std::uint32_t code : CandidateCodes()) {
        double cost = 1e300;
        for (int k = 0; k < 3; ++k) {
            cost = std::min(cost, CostAt<Variant>(d, code));
        }
        if (cost > bestCost) {
            bestCost = cost;
            best = code;
        }
    }
    return best;
}

template <typename Variant>
void Run(benchmark::State& state, Rig<Variant>& rig) {
    for (int i = 0; i < 50; ++i) {  // past the glides of freshly enabled blocks
        rig.ProcessBlock();
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.ProcessBlock();
        benchmark::DoNotOptimize(rig.Output(KZ_BUS_STAGE0_LEFT));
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

// Builds `code` at each position and enables it.
template <typename Variant>
void Fill(Rig<Variant>& rig, std::initializer_list<std::uint32_t> positions, std::uint32_t code) {
    for (std::uint32_t d : positions) {
        rig.Build(d, code);
        rig.Enable(d);
    }
}

// ---- Type 3 ----

void BM_Variant3FixedGraph(benchmark::State& state) {
    Rig<KzEngineVariantT3> rig;
    Run(state, rig);
}

void BM_Variant3HeaviestPatch(benchmark::State& state) {
    using V = KzEngineVariantT3;
    static const std::uint32_t single = CostliestAt<V>(3);
    static const std::uint32_t pair = CostliestAt<V>(7);
    static const std::uint32_t firstOnly = CostliestAt<V>(5);
    static const std::uint32_t special = CostliestAt<V>(32);
    static const std::uint32_t range = CostliestAt<V>(V::kRangeFirst);
    Rig<V> rig;
    rig.Build(2, KZ_EFFECT_EXPANDER);
    rig.Enable(2);
    Fill(rig, {3, 4, 33, 35, 36, 37, 40}, single);
    Fill(rig, {7, 9, 11, 42, 44, 46}, pair);
    Fill(rig, {5, 39}, firstOnly);
    Fill(rig, {32}, special);
    for (std::uint32_t d = V::kRangeFirst; d <= V::kRangeLast; ++d) {
        rig.Build(d, range);
    }
    rig.Enable(V::kRangeFirst);  // the whole range and its level gain
    for (std::uint32_t d : {1u, 13u, 31u}) {
        rig.Enable(d);
    }
    char label[96];
    std::snprintf(label, sizeof(label), "single 0x%x, pair 0x%x, first 0x%x, 32 0x%x, range 0x%x",
                  single, pair, firstOnly, special, range);
    state.SetLabel(label);
    Run(state, rig);
}

// ---- Type 10 ----

void BM_Variant10FixedGraph(benchmark::State& state) {
    Rig<KzEngineVariantT10> rig;
    Run(state, rig);
}

void BM_Variant10HeaviestPatch(benchmark::State& state) {
    using V = KzEngineVariantT10;
    static const std::uint32_t single = CostliestAt<V>(23);
    static const std::uint32_t pair = CostliestAt<V>(52);
    Rig<V> rig;
    Fill(rig, {3, 4}, KZ_EFFECT_EXPANDER);
    Fill(rig, {23, 24, 45, 46}, single);
    Fill(rig, {52, 55}, pair);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t d = V::kRangeFirst[c]; d <= V::kRangeLast[c]; ++d) {
            rig.Build(d, single);
        }
        rig.Enable(V::kRangeFirst[c]);  // the whole range and its level gain
    }
    for (std::uint32_t d : {22u, 44u, V::kDelaySlot}) {
        rig.Enable(d);
    }
    char label[64];
    std::snprintf(label, sizeof(label), "single 0x%x, pair 0x%x", single, pair);
    state.SetLabel(label);
    Run(state, rig);
}

BENCHMARK(BM_Variant3FixedGraph)->UseRealTime();
BENCHMARK(BM_Variant3HeaviestPatch)->UseRealTime();
BENCHMARK(BM_Variant10FixedGraph)->UseRealTime();
BENCHMARK(BM_Variant10HeaviestPatch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
