// Every block type of the table, built at 48 kHz and run on 128-frame blocks of a guitar-like
// signal, beside the floor its arithmetic implies on this machine (see arith_floor.h), and the
// engine's gain stage and the driver's gain smoother the same way. Columns:
//   ns_per_block  measured time of one 128-frame block, less feed_ns
//   feed_ns       what the loop and the copy of one block of input cost alone (measured after the
//                 blocks' loop, the same number of iterations)
//   floor_ns      128 x max(chain x latency of one dependent operation, ops / throughput), from
//                 the counts below (0: a type the table does not count)
//   x_floor       ns_per_block / floor_ns
//   packed_floor_ns  the same floor at the packed 4-lane throughput (the bound where a block's
//                 independent work runs four lanes wide, its recursion still one chain)
//   x_packed      ns_per_block / packed_floor_ns
//   x_chain       ns_per_block over the recursion's bound alone (128 x chain x latency; only
//                 for a block with a recursion)
//   chain, ops    the counts used: dependent operations on the longest recursive chain per
//                 frame, and operations per frame
// Target: every block within 2 times its packed floor, or within 1.2 times its chain bound. Each
// row's times are thread processor time; on a loaded machine compare rows of one run. The first
// line prints the measured latency and
// throughputs (scalar, which the floors use, and packed 4-lane for reference).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "arith_floor.h"
#include "block_floor_counts.h"
#include "block_rig.h"
#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/gain_stage_block.h"

namespace {

using kz_bench::BlockRig;
using kz_bench::Counted;
using kz_bench::kFrames;

// cpuNs: the thread's processor time over the benchmark loop; feedNs: that of the same loop with
// no block in it.
void Report(benchmark::State& state, double cpuNs, double feedNs, double chain, double ops) {
    const double floorNs = (chain > 0.0 || ops > 0.0) ? kz_bench::FloorNs(chain, ops, kFrames) : 0;
    const double iterations = static_cast<double>(state.iterations());
    const double perBlock = (cpuNs - feedNs) / iterations;
    state.counters["ns_per_block"] = perBlock;
    state.counters["feed_ns"] = feedNs / iterations;
    state.counters["floor_ns"] = floorNs;
    if (floorNs > 0.0) {
        state.counters["x_floor"] = perBlock / floorNs;
        const double packedNs = kz_bench::PackedFloorNs(chain, ops, kFrames);
        state.counters["packed_floor_ns"] = packedNs;
        state.counters["x_packed"] = perBlock / packedNs;
    }
    if (chain > 0.0) {
        state.counters["x_chain"] = perBlock / kz_bench::ChainNs(chain, kFrames);
    }
    state.counters["chain"] = chain;
    state.counters["ops"] = ops;
}

void BM_BlockType(benchmark::State& state, std::uint32_t type) {
    BlockRig rig;
    std::unique_ptr<KzBlock> block = rig.Create(type);
    if (block == nullptr) {
        state.SkipWithError("not built without a chain");
        return;
    }
    KzBlock* blocks[] = {block.get()};
    const double start = kz_bench::ThreadCpuNs();
    rig.Run(state, blocks, 1);
    const Counted* counted = kz_bench::CountOf(type);
    const double cpuNs = kz_bench::ThreadCpuNs() - start;
    Report(state, cpuNs, rig.FeedOnlyCpuNs(state.iterations()),
           counted != nullptr ? counted->chain : 0.0, counted != nullptr ? counted->ops : 0.0);
}

// The engine's stereo gain stage, unmuted at +3 dB: per frame two smoother steps (a multiply
// and an add each, the recursion) and two products with their anti-denormal adds.
void BM_GainStage(benchmark::State& state) {
    BlockRig rig;
    KzGainStageBlock stage(&rig.ctx, rig.bus[0].data(), rig.bus[1].data());
    stage.Update();
    stage.SetGain(3.0f);
    stage.SetMute(0);
    std::uint64_t call = 0;
    const double start = kz_bench::ThreadCpuNs();
    for (auto _ : state) {
        rig.Feed(call++);
        stage.Process(kFrames);
        benchmark::DoNotOptimize(rig.bus[0].data());
        benchmark::ClobberMemory();
    }
    const double cpuNs = kz_bench::ThreadCpuNs() - start;
    Report(state, cpuNs, rig.FeedOnlyCpuNs(state.iterations()), 2.0, 8.0);
}
BENCHMARK(BM_GainStage);

// The driver's gain smoother on one channel: a smoother step and the product per sample.
void BM_DriverGainSmoother(benchmark::State& state) {
    BlockRig rig;
    KzGainSmoother smoother;
    smoother.SetSampleRate(48000.0f);
    std::array<float, kFrames> out{};
    std::uint64_t call = 0;
    const double start = kz_bench::ThreadCpuNs();
    for (auto _ : state) {
        rig.Feed(call++);
        smoother.Process(rig.bus[0].data(), kFrames, out.data(), false);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double cpuNs = kz_bench::ThreadCpuNs() - start;
    Report(state, cpuNs, rig.FeedOnlyCpuNs(state.iterations()), 2.0, 4.0);
}
BENCHMARK(BM_DriverGainSmoother);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kz_bench::PrintArith();
    const KzBlockTypeTable& types = KzStandardBlockTypes();
    for (std::uint32_t i = 0; i < types.count; ++i) {
        if (types.rows[i].create == nullptr) {
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "BM_BlockType/0x%x", types.rows[i].type);
        benchmark::RegisterBenchmark(name, BM_BlockType, types.rows[i].type);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
