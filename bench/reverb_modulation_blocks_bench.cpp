// Cost of the reverb and modulated-delay block types: each type built through the type table at
// 44.1, 48, 88.2 and 96 kHz (the `rate` argument) and run on 128-frame blocks of a guitar-like
// signal, one core. Items are frames. Each benchmark also reports `ops_per_frame`, the
// floating-point operations its arithmetic implies per input frame (multiplies and adds,
// rounded), so the measured time can be set beside it:
//   allpass diffuser: four stages of 4 at the half rate, about 8; its full-rate variant 16;
//   feedback network: per half-rate frame eight interpolated reads with their smoothers (40),
//     the decay and eight damping filters (42), the outputs (16), the injection and a fast
//     Hadamard transform (32), about 65 per input frame;
//   stereo reverb: per half-rate frame two tanks of a smoothed read, a Schroeder allpass (4),
//     twenty allpass sections (120) and the damping (6), the decimator (12) and the mix and
//     interpolation (13), plus the two output sections at the full rate (10): about 155;
//   four-voice modulated delay: the LFOs and their mix (20), four voices with follower, smoother
//     and interpolated read (44), the level sum (16), two sections (10), the feedback and the
//     line write (9): about 100;
//   stereo modulated delay: nine sections (45), two rotors with their terms (20), two voices
//     (22), the branch and output sums (22), the line writes (4): about 115;
//   composite modulation: five LFOs and their mix (31), shaper and read time (16), the read (4),
//     band-pass (10), four sections (20), drive and feedback (9), input filter and line (10),
//     two output sections and the level (13): about 115.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "block_rig.h"

namespace {

using kz_bench::BlockRig;
using kz_bench::kFrames;

void Set(KzBlock& block, std::uint32_t id, float v) {
    BlockRig::SetFloat(block, id, v);
}

// Settings that keep every path of a type busy (a decaying tail, a modulated read).
void Configure(KzBlock& block, std::uint32_t type) {
    switch (type) {
        case 0x204:
            Set(block, 1, 0.7f);
            break;
        case 0x205:
        case 0x228:
            for (std::uint32_t k = 0; k < 4; ++k) {
                Set(block, 64 + k, 0.002f + 0.001f * static_cast<float>(k));
                Set(block, 192 + k, 0.6f);
            }
            break;
        case 0x221:
            for (std::uint32_t section : {3u, 4u}) {
                Set(block, KzMakeParamId(section, 3), 0.07f);
                Set(block, KzMakeParamId(section, 4), 2.0f);
                Set(block, KzMakeParamId(section, 5), 0.5f);
            }
            break;
        case 0x21a:
            Set(block, KzMakeParamId(12, 2), -6.0f);
            break;
        case 0x240:
            Set(block, KzMakeParamId(12, 64), 0.01f);
            Set(block, KzMakeParamId(13, 64), 0.012f);
            Set(block, KzMakeParamId(12, 192), 0.003f);
            Set(block, KzMakeParamId(13, 192), 0.003f);
            break;
        case 0x10019:
            Set(block, KzMakeParamId(3, 1), 1.0f);
            Set(block, KzMakeParamId(4, 64), 0.02f);
            Set(block, KzMakeParamId(4, 192), 0.005f);
            break;
        default:
            break;
    }
    block.Reset();
}

void BM_Type(benchmark::State& state, std::uint32_t type, double ops) {
    BlockRig rig(static_cast<float>(state.range(0)));
    std::unique_ptr<KzBlock> block = rig.Create(type);
    if (block == nullptr) {
        state.SkipWithError("type not built");
        return;
    }
    Configure(*block, type);
    KzBlock* blocks[] = {block.get()};
    rig.Run(state, blocks, 1);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    state.counters["ops_per_frame"] = ops;
}

#define KZ_AT_EVERY_RATE(b) b->ArgName("rate")->Arg(44100)->Arg(48000)->Arg(88200)->Arg(96000)

KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, allpass_diffuser, 0x205, 8.0));
KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, allpass_diffuser_variant, 0x228, 16.0));
KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, feedback_network, 0x204, 65.0));
KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, stereo_reverb, 0x221, 155.0));
KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, multi_voice_mod_delay, 0x21a, 100.0));
KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, stereo_mod_delay, 0x240, 115.0));
KZ_AT_EVERY_RATE(BENCHMARK_CAPTURE(BM_Type, composite_modulation, 0x10019, 115.0));

}  // namespace

BENCHMARK_MAIN();
