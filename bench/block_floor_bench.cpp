// Every block type of the table, built at 48 kHz and run on 128-frame blocks of a guitar-like
// signal, beside the floor its arithmetic implies on this machine (see arith_floor.h), and the
// engine's gain stage and the driver's gain smoother the same way. Columns:
//   ns_per_block  measured time of one 128-frame block
//   floor_ns      128 x max(chain x latency of one dependent operation, ops / throughput), for
//                 the types whose arithmetic is counted below (0: not counted)
//   x_floor       ns_per_block / floor_ns
//   chain, ops    the counts used: dependent operations on the longest recursive chain per
//                 frame, and operations per frame
// Target: every block within 2 times its floor. The first lines print the measured latency and
// throughput.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "arith_floor.h"
#include "kernel/engine/audio/gain_smoother.h"
#include "kernel/engine/block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/gain_stage_block.h"

namespace {

constexpr std::uint32_t kFrames = KZ_BLOCK_FRAMES;

// Counted arithmetic per frame. A biquad section: 5 multiplies and 6 adds, and a recursion of
// one multiply and five adds (s1 -> y -> s1). The tuner: 72 lags of subtract, multiply, add,
// subtract and accumulate every second frame, plus its pre-filter (a 3-operation recursion) and
// output gain. The other counts follow the blocks' own loops.
struct Counted {
    std::uint32_t type;
    double chain;
    double ops;
};
constexpr Counted kCounted[] = {
    {0x1001a, 3.0, 72 * 5 / 2.0 + 7},  // tuner
    {0x102, 6.0, 11.0},                // biquad section
    {0x22c, 6.0, 5 * 11.0},            // five-band equaliser
    {0x10023, 6.0, 3 * 5 * 11.0},      // three channels of five bands
    {0x200, 6.0, 257.0},               // preamp: eight sections, the shaper at factor 6, the mix
    {0x201, 0.0, 7.0},                 // half-band decimator
    {0x202, 0.0, 14.0},                // half-band interpolator
    {0x117, 0.0, 10.0},                // polynomial shaper
    {0x232, 0.0, 6.0},                 // table shaper
    {0x238, 0.0, 3.0},                 // bit reducer
    {0x234, 0.0, 12.0},                // dual sine oscillator
    {0x247, 0.0, 40.0},                // oversampled oscillator
    {0x80, 2.0, 4.0},                  // gain: smoother and the product
};

const Counted* CountOf(std::uint32_t type) {
    for (const Counted& c : kCounted) {
        if (c.type == type) {
            return &c;
        }
    }
    return nullptr;
}

// cpuNs: the thread's processor time over the benchmark loop.
void Report(benchmark::State& state, double cpuNs, double chain, double ops) {
    const double floorNs = (chain > 0.0 || ops > 0.0) ? kz_bench::FloorNs(chain, ops, kFrames) : 0;
    const double perBlock = cpuNs / static_cast<double>(state.iterations());
    state.counters["ns_per_block"] = perBlock;
    state.counters["floor_ns"] = floorNs;
    if (floorNs > 0.0) {
        state.counters["x_floor"] = perBlock / floorNs;
    }
    state.counters["chain"] = chain;
    state.counters["ops"] = ops;
}

struct Rig {
    Rig() {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            args.inputs[k] = bus[k].data();
            args.outputs[k] = bus[KZ_BLOCK_BUSES + k].data();
        }
        args.host = &ctx;
        for (std::uint32_t k = 1; k < KZ_BLOCK_BUSES; ++k) {
            bus[k].fill(0.1f * static_cast<float>(k));
        }
    }
    // A new block of input, copied from blocks computed once so that the timing holds the
    // block's work alone: two partials that drift with the block count, control buses steady.
    void Feed(std::uint64_t call) {
        static const auto blocks = [] {
            std::array<std::array<std::array<float, kFrames>, 2>, kFeedBlocks> b{};
            for (std::uint32_t k = 0; k < kFeedBlocks; ++k) {
                const float phase = 0.37f * static_cast<float>(k);
                for (std::uint32_t i = 0; i < kFrames; ++i) {
                    const float t = static_cast<float>(i);
                    b[k][0][i] = 0.5f * std::sin(0.05f * t + phase) + 0.2f * std::sin(0.31f * t);
                    b[k][1][i] = 0.4f * std::sin(0.023f * t + phase);
                }
            }
            return b;
        }();
        bus[0] = blocks[call % kFeedBlocks][0];
        bus[1] = blocks[call % kFeedBlocks][1];
    }

    static constexpr std::uint32_t kFeedBlocks = 16;
    KzEngineContext ctx;
    KzBlockCreateArgs args;
    std::array<std::array<float, kFrames>, 2 * KZ_BLOCK_BUSES> bus{};
};

void BM_BlockType(benchmark::State& state, std::uint32_t type) {
    Rig rig;
    const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
    std::unique_ptr<KzBlock> block(row != nullptr && row->create != nullptr ? row->create(rig.args)
                                                                            : nullptr);
    if (block == nullptr) {
        state.SkipWithError("not built without a chain");
        return;
    }
    block->SetEnabled(1);
    block->Update();
    std::uint64_t call = 0;
    const double start = kz_bench::ThreadCpuNs();
    for (auto _ : state) {
        rig.Feed(call++);
        block->Process(kFrames);
        benchmark::DoNotOptimize(rig.bus[KZ_BLOCK_BUSES].data());
        benchmark::ClobberMemory();
    }
    const Counted* counted = CountOf(type);
    Report(state, kz_bench::ThreadCpuNs() - start, counted != nullptr ? counted->chain : 0.0,
           counted != nullptr ? counted->ops : 0.0);
}

// The engine's stereo gain stage, unmuted at +3 dB: per frame two smoother steps (a multiply
// and an add each, the recursion) and two products with their anti-denormal adds.
void BM_GainStage(benchmark::State& state) {
    Rig rig;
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
    Report(state, kz_bench::ThreadCpuNs() - start, 2.0, 8.0);
}
BENCHMARK(BM_GainStage);

// The driver's gain smoother on one channel: a smoother step and the product per sample.
void BM_DriverGainSmoother(benchmark::State& state) {
    Rig rig;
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
    Report(state, kz_bench::ThreadCpuNs() - start, 2.0, 4.0);
}
BENCHMARK(BM_DriverGainSmoother);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const kz_bench::ArithRates& rates = kz_bench::Arith();
    std::printf("float multiply then add, dependent: %.3f ns; independent: %.2f ops/ns\n",
                rates.mulAddLatencyNs, rates.opsPerNs);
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
