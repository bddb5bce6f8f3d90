// Cost of the default engine variant (type 5) per block of 128 frames at 48000 Hz, with its full
// graph switched on:
//   - FixedGraph:    only the blocks its initialisation builds (routing, splitters, wet/dry
//                    folds, fader with meters);
//   - TypicalPatch:  on each channel a five-band equaliser, a compressor and a smooth delay
//                    (with its mixer), enabled;
//   - HeaviestPatch: every position the variant lets a command fill, filled and enabled: both
//                    dynamics pairs, all single positions and the 34 range slots with a
//                    single-builder code, all twelve effect pairs and the four first-block-only
//                    positions with a pair-builder code, plus every fixed gain, pre-filter,
//                    delay, crossfade and limiter switched on. The codes are each builder's
//                    costliest, ranked at the start (variant_contenders.h), named in the table;
//                    beside the time, the floor of the blocks the patch runs
//                    (variant_patch_floor.h).
// The fixed graph and the heaviest combinations are timed block by block, interleaved, in the
// table printed first (p10 and median, beside the reference chain); the fixed graph and the
// typical patch then run again as Google benchmarks. --rank_codes ranks the candidate codes of
// each builder instead.
#include <cstdint>

#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"
#include "variant_bench_rig.h"
#include "variant_contenders.h"

namespace {

using Rig = kz_bench::VariantRig<KzEngineVariantT5>;

// Positions by builder.
constexpr std::uint32_t kSinglePositions[] = {4,  5,  36, 37, 75, 76, 77, 80,
                                              40, 41, 72, 73, 82, 83, 84, 87};
constexpr std::uint32_t kFirstOnlyPositions[] = {6, 79, 42, 86};
constexpr std::uint32_t kPairPositions[] = {9, 12, 15, 92, 95, 98, 45, 48, 51, 101, 104, 107};
constexpr std::uint32_t kDynamicsPositions[] = {3, 39};
// Fixed slots that start disabled: gains, pre-filters and the delay sections.
constexpr std::uint32_t kFixedOff[] = {2,  17, 35, 78, 38, 53,  71,  85,  8,   11,  14,  91,
                                       94, 97, 44, 47, 50, 100, 103, 106, 109, 111, 112, 114};

// The single builder's codes go to the single positions and the range slots; the pair builder's
// to the pairs and the first-block-only positions.
const std::vector<kz_bench::Builder>& Builders() {
    static const std::vector<kz_bench::Builder> builders{
        {"single", 4},
        {"pair", 9},
    };
    return builders;
}

void BM_Variant5FixedGraph(benchmark::State& state) {
    Rig rig;
    kz_bench::Run(state, rig);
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
    kz_bench::Run(state, rig);
}

BENCHMARK(BM_Variant5FixedGraph)->UseRealTime();
BENCHMARK(BM_Variant5TypicalPatch)->UseRealTime();

void FillHeaviest(Rig& rig, const kz_bench::BuilderCodes& codes) {
    const std::uint32_t single = codes[0];
    const std::uint32_t pair = codes[1];
    for (std::uint32_t d : kDynamicsPositions) {
        rig.Build(d, KZ_EFFECT_EXPANDER);
    }
    for (std::uint32_t d : kSinglePositions) {
        rig.Build(d, single);
    }
    for (std::uint32_t d = 18; d <= 34; ++d) {
        rig.Build(d, single);
        rig.Build(d + 36, single);
    }
    for (std::uint32_t d : kFirstOnlyPositions) {
        rig.Build(d, pair);
    }
    for (std::uint32_t d : kPairPositions) {
        rig.Build(d, pair);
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
}

void RankCodes() {
    kz_bench::PrintRanking<KzEngineVariantT5>("variant 5", Builders(), FillHeaviest);
}

bool AddPatches(std::vector<kz_bench::PatchItem>& items, const kz_bench::HeaviestOptions& o) {
    return kz_bench::AddHeaviest<KzEngineVariantT5>(items, "variant 5", Builders(), FillHeaviest,
                                                    o);
}

}  // namespace

int main(int argc, char** argv) {
    return kz_bench::VariantBenchMain(argc, argv, AddPatches, RankCodes);
}
