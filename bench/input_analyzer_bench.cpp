// Cost of the engine's input analyser (input layout 2) per block of 128 frames of packed 24-bit
// stereo at 48000 Hz, for three inputs: both channels loud, the first loud and the second
// silent (a guitar on one input, nothing on the other), and both silent. A silent channel's
// low-passes decay into subnormal numbers and stay there, which is what the silent cases time.
// Each analyser runs 400 blocks first (past that decay), then the three are timed block by
// block, interleaved, beside the reference chain (interleaved_timing.h): p10 and median
// processor time per block. --rounds=N sets the blocks timed per case (default 4000).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "interleaved_timing.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/input/input_analyzer.h"

namespace {

constexpr std::uint32_t kFrames = KZ_BLOCK_FRAMES;
constexpr std::uint32_t kBlocks = 16;  // distinct input blocks, taken in turn

void Put24(std::uint8_t* p, double x) {
    const auto v =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(x * 8388607.0)));
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
}

struct AnalyzerCase {
    AnalyzerCase(double level0, double level1) {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        std::array<float*, KZ_BLOCK_BUSES> outs{};
        outs[0] = out0.data();
        outs[1] = out1.data();
        analyzer.SetHost(&ctx);
        analyzer.BindBuses(nullptr, outs.data());
        analyzer.Reset();
        input.resize(static_cast<std::size_t>(kBlocks) * kFrames * 6);
        for (std::uint32_t i = 0; i < kBlocks * kFrames; ++i) {
            const double t = static_cast<double>(i);
            Put24(&input[6 * i], level0 * (0.6 * std::sin(0.031 * t) + 0.3 * std::sin(0.29 * t)));
            Put24(&input[6 * i + 3], level1 * std::sin(0.017 * t));
        }
        for (int k = 0; k < 400; ++k) {
            Once();
        }
    }
    void Once() {
        analyzer.Analyze(&input[static_cast<std::size_t>(block) * kFrames * 6], kFrames,
                         KzSampleCoding::Pcm24);
        block = (block + 1) % kBlocks;
        benchmark::DoNotOptimize(out0.data());
    }

    KzEngineContext ctx;
    KzInputAnalyzer analyzer;
    std::array<float, kFrames> out0{};
    std::array<float, kFrames> out1{};
    std::vector<std::uint8_t> input;
    std::uint32_t block = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = kz_bench::TakeRoundsFlag(argc, argv, 4000);
    auto loud = std::make_shared<AnalyzerCase>(0.8, 0.5);
    auto oneSilent = std::make_shared<AnalyzerCase>(0.8, 0.0);
    auto silent = std::make_shared<AnalyzerCase>(0.0, 0.0);
    std::vector<kz_bench::TimedItem> items{
        kz_bench::ReferenceItem(),
        {"both channels loud", [loud] { loud->Once(); }, {}, 0},
        {"first loud, second silent", [oneSilent] { oneSilent->Once(); }, {}, 0},
        {"both channels silent", [silent] { silent->Once(); }, {}, 0},
    };
    kz_bench::RunAndPrint("input analyser, 128-frame blocks", "input", items, rounds);
    return 0;
}
