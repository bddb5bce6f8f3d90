// Cost of the single-channel variant (type 3) and the compact two-channel variant (type 10) per
// block of 128 frames at 48000 Hz, with the full graph switched on:
//   - FixedGraph:    only the blocks their initialisation builds (type 3: the splitters and
//                    the limiter; type 10: the copies and the wet/dry fold);
//   - HeaviestPatch: every position a command may fill, filled and enabled: the dynamics
//                    positions, every single, pair and range position with a code its builder
//                    takes there, plus every fixed gain (and type 10's delay section) switched
//                    on. The codes are each builder's costliest, ranked at the start
//                    (variant_contenders.h), named in the table; beside the time, the floor of
//                    the blocks the patch runs (variant_patch_floor.h).
// Both variants' patches are timed block by block, interleaved, p10 and median beside the
// reference chain; the fixed graphs then run again as Google benchmarks.
#include <cstdint>

#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t10.h"
#include "kernel/engine/variants/variant_t3.h"
#include "variant_bench_rig.h"
#include "variant_contenders.h"

namespace {

// ---- Type 3 ----

using V3 = KzEngineVariantT3;

const std::vector<kz_bench::Builder>& Builders3() {
    static const std::vector<kz_bench::Builder> builders{
        {"single", 3},               // 3, 4, 33, 35 to 37, 40
        {"pair", 7},                 // 7, 9, 11, 42, 44, 46
        {"first", 5},                // 5, 39: first block only
        {"slot32", 32},              // 32 alone
        {"range", V3::kRangeFirst},  // the seventeen range slots
    };
    return builders;
}

void BM_Variant3FixedGraph(benchmark::State& state) {
    kz_bench::VariantRig<V3> rig;
    kz_bench::Run(state, rig);
}

void FillHeaviest3(kz_bench::VariantRig<V3>& rig, const kz_bench::BuilderCodes& codes) {
    rig.Build(2, KZ_EFFECT_EXPANDER);
    rig.Enable(2);
    rig.Fill({3, 4, 33, 35, 36, 37, 40}, codes[0]);
    rig.Fill({7, 9, 11, 42, 44, 46}, codes[1]);
    rig.Fill({5, 39}, codes[2]);
    rig.Fill({32}, codes[3]);
    for (std::uint32_t d = V3::kRangeFirst; d <= V3::kRangeLast; ++d) {
        rig.Build(d, codes[4]);
    }
    rig.Enable(V3::kRangeFirst);  // the whole range and its level gain
    for (std::uint32_t d : {1u, 13u, 31u}) {
        rig.Enable(d);
    }
}

// ---- Type 10 ----

using V10 = KzEngineVariantT10;

const std::vector<kz_bench::Builder>& Builders10() {
    static const std::vector<kz_bench::Builder> builders{
        {"single", 23},
        {"pair", 52},
    };
    return builders;
}

void BM_Variant10FixedGraph(benchmark::State& state) {
    kz_bench::VariantRig<V10> rig;
    kz_bench::Run(state, rig);
}

void FillHeaviest10(kz_bench::VariantRig<V10>& rig, const kz_bench::BuilderCodes& codes) {
    const std::uint32_t single = codes[0];
    rig.Fill({3, 4}, KZ_EFFECT_EXPANDER);
    rig.Fill({23, 24, 45, 46}, single);
    rig.Fill({52, 55}, codes[1]);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t d = V10::kRangeFirst[c]; d <= V10::kRangeLast[c]; ++d) {
            rig.Build(d, single);
        }
        rig.Enable(V10::kRangeFirst[c]);  // the whole range and its level gain
    }
    for (std::uint32_t d : {22u, 44u, V10::kDelaySlot}) {
        rig.Enable(d);
    }
}

void RankCodes() {
    kz_bench::PrintRanking<V3>("variant 3", Builders3(), FillHeaviest3);
    kz_bench::PrintRanking<V10>("variant 10", Builders10(), FillHeaviest10);
}

// Both variants' patches in one interleaved table.
bool AddPatches(std::vector<kz_bench::PatchItem>& items, const kz_bench::HeaviestOptions& o) {
    return kz_bench::AddHeaviest<V3>(items, "variant 3", Builders3(), FillHeaviest3, o) &&
           kz_bench::AddHeaviest<V10>(items, "variant 10", Builders10(), FillHeaviest10, o);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Variant3FixedGraph", BM_Variant3FixedGraph)->UseRealTime();
    benchmark::RegisterBenchmark("BM_Variant10FixedGraph", BM_Variant10FixedGraph)->UseRealTime();
    return kz_bench::VariantBenchMain(argc, argv, AddPatches, RankCodes);
}
