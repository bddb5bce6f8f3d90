// Cost of the shaper, preamp, half-band, sparse FIR and shared-line block types: each type built
// through the type table at 48 kHz and run on 128-frame blocks of a guitar-like signal, one core.
// Items are frames. Each benchmark also reports `ops_per_frame`, the floating-point operations
// its arithmetic implies per frame (multiplies and adds, rounded), so the measured time can be
// set beside it:
//   sparse FIRs with 64 taps: 64 multiply-adds and the fade, about 131 (long) and 133 (short);
//   half-band decimator: the two allpass branches per output pair, about 7 per input frame;
//   half-band interpolator: 3 + 4 kernel taps per output pair, about 14 per input frame;
//   oversampled shaper, factor N: front end 12, interpolator N x taps x 2, curve 6 N,
//     decimators and DC blocker: about 23 (N = 1), 63 (2), 123 (4), 169 (6);
//   preamp: eight biquad sections (about 10 each), the shaper at factor 6 and the mix, about 257;
//   simple shapers: polynomial about 10, table shaper 6, bit reducer 3;
//   dual sine oscillator 12, oversampled oscillator about 40;
//   shared line: writer 4, modulated tap with its two smoothers and interpolated read 15,
//     comb with its feedback filter 12.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "block_rig.h"
#include "kernel/engine/factory/shared_delay_line.h"

namespace {

using kz_bench::BlockRig;
using kz_bench::kFrames;

void Run(benchmark::State& state, BlockRig& rig, KzBlock* const* blocks, std::size_t count,
         double ops) {
    rig.Run(state, blocks, count);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    state.counters["ops_per_frame"] = ops;
}

void RunType(benchmark::State& state, std::uint32_t type, double ops) {
    BlockRig rig;
    std::unique_ptr<KzBlock> block = rig.Create(type);
    if (block == nullptr) {
        state.SkipWithError("type not built");
        return;
    }
    KzBlock* blocks[] = {block.get()};
    Run(state, rig, blocks, 1, ops);
}

// 64 taps of the active set (bank 0 at 48 kHz is set 1: ids 128 to 191).
void BM_SparseFir(benchmark::State& state, std::uint32_t type, double ops) {
    BlockRig rig;
    std::unique_ptr<KzBlock> block = rig.Create(type);
    for (std::uint32_t j = 0; j < 64; ++j) {
        rig.SetBits(*block, 128 + j, KzBitsFromFloat(0.01f * static_cast<float>(j % 7)));
    }
    rig.SetBits(*block, 576, 64);
    KzBlock* blocks[] = {block.get()};
    Run(state, rig, blocks, 1, ops);
}
BENCHMARK_CAPTURE(BM_SparseFir, long_64_taps, 0x1000e, 131.0);
BENCHMARK_CAPTURE(BM_SparseFir, short_64_taps, 0x1000f, 133.0);

void BM_Type(benchmark::State& state, std::uint32_t type, double ops) {
    RunType(state, type, ops);
}
BENCHMARK_CAPTURE(BM_Type, decimator, 0x201, 7.0);
BENCHMARK_CAPTURE(BM_Type, interpolator, 0x202, 14.0);
BENCHMARK_CAPTURE(BM_Type, preamp, 0x200, 257.0);
BENCHMARK_CAPTURE(BM_Type, polynomial_shaper, 0x117, 10.0);
BENCHMARK_CAPTURE(BM_Type, table_shaper, 0x232, 6.0);
BENCHMARK_CAPTURE(BM_Type, bit_reducer, 0x238, 3.0);
BENCHMARK_CAPTURE(BM_Type, dual_sine_oscillator, 0x234, 12.0);
BENCHMARK_CAPTURE(BM_Type, oversampled_oscillator, 0x247, 40.0);

// The oversampled shaper at factor 1, 2, 4 and 6 on the clamped cubic.
void BM_OversampledShaper(benchmark::State& state) {
    static constexpr double kOps[7] = {0, 23.0, 63.0, 0, 123.0, 0, 169.0};
    const auto factor = static_cast<std::uint32_t>(state.range(0));
    BlockRig rig;
    std::unique_ptr<KzBlock> block = rig.Create(0x103);
    rig.SetBits(*block, 1, 2);
    rig.SetBits(*block, 2, KzBitsFromFloat(12.0f));
    rig.SetBits(*block, 8, factor);
    KzBlock* blocks[] = {block.get()};
    Run(state, rig, blocks, 1, kOps[factor]);
}
BENCHMARK(BM_OversampledShaper)->Arg(1)->Arg(2)->Arg(4)->Arg(6);

// The shared line as a chain runs it: the tap before the writer that owns the line (19).
void BM_SharedLineTapAndWriter(benchmark::State& state) {
    BlockRig rig;
    rig.args.line = new KzSharedDelayLine(0);  // the writer deletes it
    std::unique_ptr<KzBlock> writer = rig.Create(0x111);
    std::unique_ptr<KzBlock> tap = rig.Create(0x231);
    KzBlock* blocks[] = {tap.get(), writer.get()};
    Run(state, rig, blocks, 2, 19.0);
}
BENCHMARK(BM_SharedLineTapAndWriter);

void BM_Comb(benchmark::State& state) {
    BlockRig rig;
    rig.args.line = new KzSharedDelayLine(0);  // the comb deletes it
    std::unique_ptr<KzBlock> comb = rig.Create(0x244);
    rig.SetBits(*comb, 3, KzBitsFromFloat(3000.0f));
    KzBlock* blocks[] = {comb.get()};
    Run(state, rig, blocks, 1, 12.0);
}
BENCHMARK(BM_Comb);

}  // namespace

BENCHMARK_MAIN();
