// Cost of the single-channel variant (type 3) and the compact two-channel variant (type 10) per
// block of 128 frames at 48000 Hz, with the full graph switched on:
//   - FixedGraph:    only the blocks their initialisation builds (type 3: the splitters and
//                    the limiter; type 10: the copies and the wet/dry fold);
//   - HeaviestPatch: every position a command may fill, filled and enabled: the dynamics
//                    positions, every single, pair and range position with a code its builder
//                    takes there, plus every fixed gain (and type 10's delay section) switched
//                    on. The codes are the pinned contenders (variant_contenders.h), named in the
//                    benchmark's name; beside the time, the floor of the blocks the patch runs
//                    (variant_patch_floor.h).
// Reported: nanoseconds per block and the multiple of real time (audio seconds processed per
// second of processor time). --rank_codes ranks the candidate codes of each builder instead.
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
        {"single", 3, {0x227, 0x2060000}},             // 3, 4, 33, 35 to 37, 40
        {"pair", 7, {0x20c, 0x21e, 0x206}},            // 7, 9, 11, 42, 44, 46
        {"first", 5, {0x21e, 0x200, 0x20c}},           // 5, 39: first block only
        {"slot32", 32, {0x1000d}},                     // 32 alone
        {"range", V3::kRangeFirst, {0x200, 0x10019}},  // the seventeen range slots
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
        {"single", 23, {0x200, 0x10019, 0x221}},
        {"pair", 52, {0x20c, 0x21e, 0x206, 0x200}},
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
    kz_bench::PrintRanking<V3>("variant 3", Builders3());
    kz_bench::PrintRanking<V10>("variant 10", Builders10());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Variant3FixedGraph", BM_Variant3FixedGraph)->UseRealTime();
    kz_bench::RegisterHeaviest<V3>("BM_Variant3HeaviestPatch", Builders3(), FillHeaviest3);
    benchmark::RegisterBenchmark("BM_Variant10FixedGraph", BM_Variant10FixedGraph)->UseRealTime();
    kz_bench::RegisterHeaviest<V10>("BM_Variant10HeaviestPatch", Builders10(), FillHeaviest10);
    return kz_bench::VariantBenchMain(argc, argv, RankCodes);
}
