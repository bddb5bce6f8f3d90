// What the engine-variant benchmarks share: a variant of one type on its own bus set and host
// context at 48 kHz with its full graph on and running, the candidate effect codes, the cost of
// one code at one position, and the timing loop that reports processor nanoseconds per
// 128-frame block and the multiple of real time (audio seconds processed per second of
// processor time).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "arith_floor.h"
#include "block_rig.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/memory/engine_object.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_codes.h"

namespace kz_bench {

constexpr float kRate = 48000.0f;
// Nanoseconds of audio in one block: 2.667 ms.
constexpr double kBlockAudioNs = 1e9 * static_cast<double>(kFrames) / kRate;

// Whether the rigs' variants run a position's twin blocks as pairs (on by default, as the
// engine's; --pairing=off times the same binary in slot order).
inline bool gVariantPairing = true;

// Class-1 sub-ids every command-driven variant shares.
constexpr std::uint32_t kBuild = 0;
constexpr std::uint32_t kRun = 2;
constexpr std::uint32_t kEnable = 3;

// Each block first refills the two input buses, as the engine's input conversion would.
template <typename Variant>
class VariantRig : public KzEngineObject {
  public:
    VariantRig() {
        ctx.rate = kRate;
        ctx.invRate = 1.0f / kRate;
        variant.Init();
        variant.SetPairing(gVariantPairing);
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
    // Builds `code` at each position and enables it.
    void Fill(std::initializer_list<std::uint32_t> positions, std::uint32_t code) {
        for (std::uint32_t d : positions) {
            Build(d, code);
            Enable(d);
        }
    }
    bool Holds(std::uint32_t d) const { return variant.slot(d)->block != nullptr; }
    void ProcessBlock() {
        std::memcpy(buses.Bus(KZ_BUS_INPUT_LEFT), left, sizeof(left));
        std::memcpy(buses.Bus(KZ_BUS_INPUT_RIGHT), right, sizeof(right));
        variant.Process(buses.Bus(KZ_BUS_INPUT_LEFT), buses.Bus(KZ_BUS_STAGE0_LEFT),
                        buses.Bus(KZ_BUS_STAGE0_RIGHT), kFrames);
    }
    const float* Output() const { return buses.Bus(KZ_BUS_STAGE3_LEFT); }
    const Variant& Get() const { return variant; }

  private:
    KzEngineContext ctx;
    KzEngineBusSet buses;
    Variant variant{&buses, &ctx};
    float left[kFrames];
    float right[kFrames];
};

// Codes a build command may name: every block type that exists, every template code and the
// codes that select a fixed block under an id that is no block type.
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
    for (std::uint32_t code : {KZ_EFFECT_TRIPLE_SVF_ALT, KZ_EFFECT_TRIPLE_GAIN_ALT}) {
        codes.push_back(code);
    }
    return codes;
}

// Processor nanoseconds per block of the variant with one code built and enabled at position
// d; 0 when the code builds nothing there.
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
    const double start = ThreadCpuNs();
    for (int i = 0; i < kBlocks; ++i) {
        rig->ProcessBlock();
    }
    benchmark::DoNotOptimize(rig->Output());
    return (ThreadCpuNs() - start) / kBlocks;
}

// The timing loop: processor nanoseconds per block and the multiple of real time (audio time
// over processor time; on a shared machine wall-clock time also counts what other processes
// ran); answers the former.
template <typename Variant>
double Run(benchmark::State& state, VariantRig<Variant>& rig) {
    for (int i = 0; i < 50; ++i) {  // past the glides of freshly enabled blocks
        rig.ProcessBlock();
    }
    const double start = ThreadCpuNs();
    for (auto _ : state) {
        rig.ProcessBlock();
        benchmark::DoNotOptimize(rig.Output());
        benchmark::ClobberMemory();
    }
    const double nsPerBlock = (ThreadCpuNs() - start) / static_cast<double>(state.iterations());
    state.counters["ns_per_block"] = nsPerBlock;
    state.counters["x_realtime"] = kBlockAudioNs / nsPerBlock;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    return nsPerBlock;
}

}  // namespace kz_bench
