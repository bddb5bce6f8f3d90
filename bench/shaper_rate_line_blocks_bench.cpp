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

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/factory/shared_delay_line.h"

namespace {

constexpr std::uint32_t kFrames = KZ_BLOCK_FRAMES;

struct Rig {
    Rig() {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            args.inputs[k] = bus[k].data();
            args.outputs[k] = bus[KZ_BLOCK_BUSES + k].data();
        }
        args.host = &ctx;
    }

    std::unique_ptr<KzBlock> Create(std::uint32_t type) {
        const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
        std::unique_ptr<KzBlock> block(row != nullptr && row->create != nullptr ? row->create(args)
                                                                                : nullptr);
        if (block != nullptr) {
            block->SetEnabled(1);
            block->Update();
        }
        return block;
    }

    void Set(KzBlock& block, std::uint32_t id, std::uint32_t bits) { block.SetParam(id, &bits); }

    // A new block of input: two partials that drift with the block count, control buses steady.
    void Feed(std::uint64_t call) {
        const float phase = 0.01f * static_cast<float>(call % 1000);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            const float t = static_cast<float>(i);
            bus[0][i] = 0.5f * std::sin(0.05f * t + phase) + 0.2f * std::sin(0.31f * t);
        }
    }

    KzEngineContext ctx;
    KzBlockCreateArgs args;
    std::array<std::array<float, kFrames>, 2 * KZ_BLOCK_BUSES> bus{};
};

void Run(benchmark::State& state, Rig& rig, KzBlock* const* blocks, std::size_t count, double ops) {
    std::uint64_t call = 0;
    for (std::uint32_t k = 1; k < KZ_BLOCK_BUSES; ++k) {
        rig.bus[k].fill(0.1f * static_cast<float>(k));
    }
    for (auto _ : state) {
        rig.Feed(call++);
        for (std::size_t b = 0; b < count; ++b) {
            blocks[b]->Process(kFrames);
        }
        benchmark::DoNotOptimize(rig.bus[KZ_BLOCK_BUSES].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    state.counters["ops_per_frame"] = ops;
}

void RunType(benchmark::State& state, std::uint32_t type, double ops) {
    Rig rig;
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
    Rig rig;
    std::unique_ptr<KzBlock> block = rig.Create(type);
    for (std::uint32_t j = 0; j < 64; ++j) {
        rig.Set(*block, 128 + j, KzBitsFromFloat(0.01f * static_cast<float>(j % 7)));
    }
    rig.Set(*block, 576, 64);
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
    Rig rig;
    std::unique_ptr<KzBlock> block = rig.Create(0x103);
    rig.Set(*block, 1, 2);
    rig.Set(*block, 2, KzBitsFromFloat(12.0f));
    rig.Set(*block, 8, factor);
    KzBlock* blocks[] = {block.get()};
    Run(state, rig, blocks, 1, kOps[factor]);
}
BENCHMARK(BM_OversampledShaper)->Arg(1)->Arg(2)->Arg(4)->Arg(6);

// The shared line as a chain runs it: the tap before the writer that owns the line (19).
void BM_SharedLineTapAndWriter(benchmark::State& state) {
    Rig rig;
    rig.args.line = new KzSharedDelayLine(0);  // the writer deletes it
    std::unique_ptr<KzBlock> writer = rig.Create(0x111);
    std::unique_ptr<KzBlock> tap = rig.Create(0x231);
    KzBlock* blocks[] = {tap.get(), writer.get()};
    Run(state, rig, blocks, 2, 19.0);
}
BENCHMARK(BM_SharedLineTapAndWriter);

void BM_Comb(benchmark::State& state) {
    Rig rig;
    rig.args.line = new KzSharedDelayLine(0);  // the comb deletes it
    std::unique_ptr<KzBlock> comb = rig.Create(0x244);
    rig.Set(*comb, 3, KzBitsFromFloat(3000.0f));
    KzBlock* blocks[] = {comb.get()};
    Run(state, rig, blocks, 1, 12.0);
}
BENCHMARK(BM_Comb);

}  // namespace

BENCHMARK_MAIN();
