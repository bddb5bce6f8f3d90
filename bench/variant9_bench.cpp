// Cost of the engine variant of type 9 per block of 128 frames at 48000 Hz, with its full graph
// switched on:
//   - FixedGraph:    only the blocks its initialisation builds (fan-out, linear gains,
//                    splitters, wet/dry folds, stage copy, fader with meters);
//   - HeaviestPatch: every position the variant lets a command fill, filled and enabled: both
//                    dynamics pairs, the four single positions and the 68 range slots with a
//                    single-builder code, all forty effect pairs with a pair-builder code, plus
//                    the tuner and every fixed gain, delay and crossfade switched on. The codes
//                    are each builder's costliest cold, ranked at the start
//                    (variant_contenders.h), named in the table; beside the time, the floor of
//                    the blocks the patch runs (variant_patch_floor.h).
// Timed block by block, interleaved, p10 and median beside the reference chain; the fixed graph
// then runs again as a Google benchmark.
#include <cstdint>

#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t9.h"
#include "variant_bench_rig.h"
#include "variant_contenders.h"

namespace {

using Rig = kz_bench::VariantRig<KzEngineVariantT9>;

// Fixed slots that start disabled: the tuner, the gains and the delay sections.
constexpr std::uint32_t kFixedOff[] = {1, 26, 44, 47, 67, 91, 109, 112, 132, 176, 178};

const std::vector<kz_bench::Builder>& Builders() {
    static const std::vector<kz_bench::Builder> builders{
        {"single", 45},
        {"pair", 6},
    };
    return builders;
}

void BM_Variant9FixedGraph(benchmark::State& state) {
    Rig rig;
    kz_bench::Run(state, rig);
}
BENCHMARK(BM_Variant9FixedGraph)->UseRealTime();

void FillHeaviest(Rig& rig, const kz_bench::BuilderCodes& codes) {
    const std::uint32_t single = codes[0];
    const std::uint32_t pair = codes[1];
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
}

void RankCodes() {
    kz_bench::PrintRanking<KzEngineVariantT9>("variant 9", Builders(), FillHeaviest);
}

bool AddPatches(std::vector<kz_bench::PatchItem>& items, const kz_bench::HeaviestOptions& o) {
    return kz_bench::AddHeaviest<KzEngineVariantT9>(items, "variant 9", Builders(), FillHeaviest,
                                                    o);
}

}  // namespace

int main(int argc, char** argv) {
    return kz_bench::VariantBenchMain(argc, argv, AddPatches, RankCodes);
}
