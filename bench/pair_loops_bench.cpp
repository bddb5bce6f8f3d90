// The blocks with a pair loop (KzBlock::ProcessPair) timed both ways in one program: two blocks
// of a type on their own rigs run one after the other, and two more run as one pair, all on the
// same input (the phaser core 0x230, the preamp 0x200 whose pair loop runs where the processor
// has 32 vector registers and two preamps run one after the other elsewhere, and the dual sine
// oscillator 0x234, the envelope control 0x110 and the follower 0x235 of template 0x21e),
// interleaved with the reference chain (interleaved_timing.h) so that the load of the machine
// falls on both alike. Prints p10 and median processor ns for the two blocks of a 128-frame
// block at 48 kHz. --rounds=N sets the rounds (default 3000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_rig.h"
#include "interleaved_timing.h"

namespace {

using kz_bench::BlockRig;
using kz_bench::kFrames;

// Two blocks of one type, each on its own rig.
struct Twins {
    BlockRig rig[2];
    std::unique_ptr<KzBlock> block[2];
    std::uint64_t call = 0;
    bool paired = false;

    void Once() {
        rig[0].Feed(call);
        rig[1].Feed(call + 7);
        ++call;
        if (!paired || !block[0]->ProcessPair(*block[1], kFrames)) {
            block[0]->Process(kFrames);
            block[1]->Process(kFrames);
        }
        benchmark::DoNotOptimize(rig[0].bus[KZ_BLOCK_BUSES].data());
        benchmark::DoNotOptimize(rig[1].bus[KZ_BLOCK_BUSES].data());
        benchmark::ClobberMemory();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = kz_bench::TakeRoundsFlag(argc, argv, 3000);
    std::vector<std::unique_ptr<Twins>> runs;
    std::vector<kz_bench::TimedItem> items{kz_bench::ReferenceItem()};
    struct Type {
        std::uint32_t type;
        const char* name;
    };
    for (const Type& t :
         {Type{0x230, "two phaser cores 0x230"}, Type{0x200, "two preamps 0x200"},
          Type{0x234, "two dual sines 0x234"}, Type{0x110, "two envelope controls 0x110"},
          Type{0x235, "two envelope followers 0x235"}}) {
        for (const bool paired : {false, true}) {
            auto run = std::make_unique<Twins>();
            for (std::uint32_t i = 0; i < 2; ++i) {
                run->block[i] = run->rig[i].Create(t.type);
            }
            run->paired = paired;
            Twins* p = run.get();
            items.push_back(
                {std::string(t.name) + (paired ? ", one pair loop" : ", one after the other"),
                 [p] { p->Once(); },
                 {},
                 0});
            runs.push_back(std::move(run));
        }
    }
    kz_bench::RunAndPrint("two blocks of a type", "loop", items, rounds);
    return 0;
}
