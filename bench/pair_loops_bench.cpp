// The blocks with a pair loop (KzBlock::ProcessPair) timed both ways in one program: two blocks
// of a type on their own rigs run one after the other, and two more run as one pair, all on the
// same input (the phaser core 0x230, and the preamp 0x200 whose pair loop runs where the
// processor has 32 vector registers and two preamps run one after the other elsewhere), interleaved
// with the reference chain (interleaved_timing.h) so that the load of the machine falls on both
// alike. Prints p10 and median processor ns for the two blocks of a 128-frame block at 48 kHz.
// Then the controlled state-variable filter 0x22f: two of them, and two chains of two (template
// 0x22d's pair of filters on one source, two controls, both low-passes on one bus), each chain
// alone (its series runner overlaps its two filters) and the two chains as one pair (the four
// filters in one loop).
// --rounds=N sets the rounds (default 3000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_rig.h"
#include "interleaved_timing.h"
#include "kernel/engine/factory/block_chain.h"

namespace {

using kz_bench::BlockRig;
using kz_bench::kFrames;

// One call of two blocks (or chains) on their own rigs: a new block of input on each, then the
// two one after the other or as one pair.
template <typename B>
void RunTwice(BlockRig (&rig)[2], B& a, B& b, std::uint64_t& call, bool paired) {
    rig[0].Feed(call);
    rig[1].Feed(call + 7);
    ++call;
    if (!paired || !a.ProcessPair(b, kFrames)) {
        a.Process(kFrames);
        b.Process(kFrames);
    }
    benchmark::DoNotOptimize(rig[0].bus[KZ_BLOCK_BUSES].data());
    benchmark::DoNotOptimize(rig[1].bus[KZ_BLOCK_BUSES].data());
    benchmark::ClobberMemory();
}

// Two blocks of one type, each on its own rig.
struct Twins {
    BlockRig rig[2];
    std::unique_ptr<KzBlock> block[2];
    std::uint64_t call = 0;
    bool paired = false;

    void Once() { RunTwice<KzBlock>(rig, *block[0], *block[1], call, paired); }
};

// Two chains of two controlled state-variable filters, each chain on its own rig, laid out as
// in template 0x22d.
struct SvfChainTwins {
    BlockRig rig[2];
    std::unique_ptr<KzBlockChain> chain[2];
    std::uint64_t call = 0;
    bool paired = false;

    SvfChainTwins() {
        constexpr std::uint32_t kSvf = 0x22f;
        const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(kSvf);
        for (std::uint32_t c = 0; c < 2; ++c) {
            BlockRig& r = rig[c];
            chain[c] = std::make_unique<KzBlockChain>(&r.ctx);
            // Source on bus 0; controls on buses 1 and 2; band-passes on outputs 0 and 1, both
            // low-passes on output 2.
            const std::uint32_t control[] = {1, 2};
            for (std::uint32_t f = 0; f < 2; ++f) {
                float* inputs[KZ_BLOCK_BUSES] = {r.bus[0].data(), r.bus[control[f]].data()};
                float* outputs[KZ_BLOCK_BUSES] = {r.bus[KZ_BLOCK_BUSES + f].data(),
                                                  r.bus[KZ_BLOCK_BUSES + 2].data()};
                KzBlockCreateArgs args = r.args;
                for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
                    args.inputs[k] = inputs[k];
                    args.outputs[k] = outputs[k];
                }
                KzBlock* block = row->create(args);
                block->Update();
                chain[c]->AppendChild(block, row->runSeries);
            }
        }
    }

    void Once() { RunTwice<KzBlockChain>(rig, *chain[0], *chain[1], call, paired); }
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
         {Type{0x230, "two phaser cores 0x230"}, Type{0x200, "two preamps 0x200"}}) {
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
    for (const bool paired : {false, true}) {
        auto run = std::make_unique<Twins>();
        for (std::uint32_t i = 0; i < 2; ++i) {
            run->block[i] = run->rig[i].Create(0x22f);
        }
        run->paired = paired;
        Twins* p = run.get();
        items.push_back({std::string("two filters 0x22f") +
                             (paired ? ", one pair loop" : ", one after the other"),
                         [p] { p->Once(); },
                         {},
                         0});
        runs.push_back(std::move(run));
    }
    std::vector<std::unique_ptr<SvfChainTwins>> chains;
    for (const bool paired : {false, true}) {
        auto run = std::make_unique<SvfChainTwins>();
        run->paired = paired;
        SvfChainTwins* p = run.get();
        items.push_back({std::string("two chains of two filters 0x22f") +
                             (paired ? ", one pair (four in one loop)" : ", one after the other"),
                         [p] { p->Once(); },
                         {},
                         0});
        chains.push_back(std::move(run));
    }
    kz_bench::RunAndPrint("two blocks of a type", "loop", items, rounds);
    return 0;
}
