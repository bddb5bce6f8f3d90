// Cost of the engine variant of type 9 per block of 128 frames at 48000 Hz, with its full graph
// switched on:
//   - FixedGraph:    only the blocks its initialisation builds (fan-out, linear gains,
//                    splitters, wet/dry folds, stage copy, fader with meters);
//   - HeaviestPatch: every position the variant lets a command fill, filled and enabled: both
//                    dynamics pairs, the four single positions and the 68 range slots with the
//                    costliest single-builder code, all forty effect pairs with the costliest
//                    pair-builder code, plus the tuner and every fixed gain, delay and crossfade
//                    switched on. The costliest codes are measured when the program starts
//                    (each candidate alone at one position) and named in the benchmark's label.
// Reported: nanoseconds per block and the multiple of real time.
#include <cstdio>

#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t9.h"
#include "variant_bench_rig.h"

namespace {

using Rig = kzbench::VariantRig<KzEngineVariantT9>;

// Fixed slots that start disabled: the tuner, the gains and the delay sections.
constexpr std::uint32_t kFixedOff[] = {1, 26, 44, 47, 67, 91, 109, 112, 132, 176, 178};

void BM_Variant9FixedGraph(benchmark::State& state) {
    Rig rig;
    kzbench::Run(state, rig);
}

void BM_Variant9HeaviestPatch(benchmark::State& state) {
    static const std::uint32_t single = kzbench::CostliestAt<KzEngineVariantT9>(45);
    static const std::uint32_t pair = kzbench::CostliestAt<KzEngineVariantT9>(6);
    Rig rig;
    rig.Build(4, KZ_EFFECT_EXPANDER);
    rig.Build(69, KZ_EFFECT_EXPANDER);
    for (std::uint32_t d = 0; d < KzEngineVariantT9::kSlotCount; ++d) {
        if (KzEngineVariantT9::IsPairFirstSlot(d)) {
            rig.Build(d, pair);
        } else if (KzEngineVariantT9::RangeOf(d) != 0 || d == 45 || d == 46 || d == 110 ||
                   d == 111) {
            rig.Build(d, single);
        }
    }
    for (std::uint32_t d = 1; d < KzEngineVariantT9::kSlotCount; ++d) {
        if (rig.Holds(d)) {
            rig.Enable(d);
        }
    }
    for (std::uint32_t d : kFixedOff) {
        rig.Enable(d);
    }
    char label[64];
    std::snprintf(label, sizeof(label), "single 0x%x, pair 0x%x", single, pair);
    state.SetLabel(label);
    kzbench::Run(state, rig);
}

BENCHMARK(BM_Variant9FixedGraph)->UseRealTime();
BENCHMARK(BM_Variant9HeaviestPatch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
