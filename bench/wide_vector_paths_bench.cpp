// The blocks that run a loop built for 32 vector registers (kernel/blocks/common/wide_vectors.h)
// timed with it and without it in one program: two blocks of each type on the same input, one
// of them held to the SSE2 loop, interleaved with the reference chain (interleaved_timing.h), so
// that the load of the machine falls on both alike. Prints p10 and median processor ns per
// 128-frame block at 48 kHz. --rounds=N sets the rounds (default 3000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_rig.h"
#include "interleaved_timing.h"
#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/modulation/stereo_mod_delay_block.h"
#include "kernel/blocks/preamp/preamp_block.h"
#include "kernel/blocks/shaper/oversampled_shaper_block.h"

namespace {

using kz_bench::BlockRig;
using kz_bench::kFrames;

struct Pair {
    BlockRig rig;
    std::unique_ptr<KzBlock> block;
    std::uint64_t call = 0;

    void Once() {
        rig.Feed(call++);
        block->Process(kFrames);
        benchmark::DoNotOptimize(rig.bus[KZ_BLOCK_BUSES].data());
        benchmark::ClobberMemory();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = kz_bench::TakeRoundsFlag(argc, argv, 3000);
    if (!KzWideVectorsAvailable()) {
        std::printf("this processor lacks AVX-512F/VL: nothing to compare\n");
        return 0;
    }
    std::vector<std::unique_ptr<Pair>> runs;
    std::vector<kz_bench::TimedItem> items{kz_bench::ReferenceItem()};
    const auto add = [&](std::uint32_t type, const char* name, bool wide, auto allow) {
        auto run = std::make_unique<Pair>();
        run->block = run->rig.Create(type);
        allow(*run->block, wide);
        Pair* p = run.get();
        items.push_back(
            {std::string(name) + (wide ? ", 32 registers" : ", SSE2"), [p] { p->Once(); }, {}, 0});
        runs.push_back(std::move(run));
    };
    for (const bool wide : {false, true}) {
        add(0x200, "preamp 0x200", wide,
            [](KzBlock& b, bool on) { static_cast<KzPreampBlock&>(b).AllowWideVectors(on); });
        add(0x103, "oversampled shaper 0x103", wide, [](KzBlock& b, bool on) {
            static_cast<KzOversampledShaperBlock&>(b).AllowWideVectors(on);
        });
        add(0x240, "stereo modulated delay 0x240", wide, [](KzBlock& b, bool on) {
            static_cast<KzStereoModDelayBlock&>(b).AllowWideVectors(on);
        });
        add(0x21a, "multi-voice modulated delay 0x21a", wide, [](KzBlock& b, bool on) {
            static_cast<KzMultiVoiceModDelayBlock&>(b).AllowWideVectors(on);
        });
    }
    kz_bench::RunAndPrint("one block of each", "loop", items, rounds);
    return 0;
}
