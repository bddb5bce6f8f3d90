// What the engine-variant benchmarks share: a variant of one type on its own bus set and host
// context at 48 kHz with its full graph on and running, the candidate effect codes, the cost of
// one code at one position, and the timing loop that reports nanoseconds per 128-frame block
// and the multiple of real time (audio seconds processed per second of wall-clock time).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"

namespace kzbench {

constexpr std::uint32_t kFrames = 128;
constexpr float kRate = 48000.0f;

// Class-1 sub-ids every two-channel variant shares.
constexpr std::uint32_t kBuild = 0;
constexpr std::uint32_t kRun = 2;
constexpr std::uint32_t kEnable = 3;

// Each block first refills the two input buses, as the engine's input conversion would.
template <typename Variant>
class VariantRig {
  public:
    VariantRig() {
        ctx.rate = kRate;
        ctx.invRate = 1.0f / kRate;
        variant.Init();
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            left[i] = 0.5f * std::sin(0.031f * static_cast<float>(i)) +
                      0.01f * static_cast<float>((i * 7919u) % 97u) / 97.0f;
            right[i] = 0.25f * std::sin(0.017f * static_cast<float>(i));
        }
        Cmd(kRun, 0, 0);
        Enable(0);  // the full graph
    }
    std::uint32_t Cmd(std::uint32_t sub, std::uint32_t d, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    }
    void Build(std::uint32_t d, std::uint32_t code) { Cmd(kBuild, d, code); }
    void Enable(std::uint32_t d) { Cmd(kEnable, d, 1); }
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
    Variant variant{&buses, &ctx};
    float left[kFrames];
    float right[kFrames];
};

// Codes a build command may name: every block type that exists and every template code.
inline std::vector<std::uint32_t> CandidateCodes() {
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
template <typename Variant>
double CostAt(std::uint32_t d, std::uint32_t code) {
    auto rig = std::make_unique<VariantRig<Variant>>();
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

// The timing loop: nanoseconds per block and the multiple of real time.
template <typename Variant>
void Run(benchmark::State& state, VariantRig<Variant>& rig) {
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

}  // namespace kzbench
