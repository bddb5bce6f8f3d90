// The blocks with a pair loop (KzBlock::ProcessPair) timed both ways in one program: two blocks of
// a type on their own rigs run one after the other, and two more run as one pair, all on the same
// input (the phaser core 0x230, and the preamp 0x200, the stereo modulated delay 0x240 and the
// four-voice modulated delay 0x21a whose pair loops run where the processor has 32 vector registers
// and two blocks run one after the other elsewhere; the dual sine oscillator 0x234, the envelope
// control 0x110 and the follower 0x235 of template 0x21e, the tuner 0x1001a, the composite
// modulation 0x10019, whose two staged lines step side by side; the LFO bank 0x245 at its
// construction settings, template 0x22d's shape: one sine beside silent outputs; the allpass
// feedback blocks 0x20e and 0x10026 and the fixed low-pass 0x10c, whose two loops step side by
// side), interleaved with
// the reference chain (interleaved_timing.h) so that the load of the machine falls on both alike.
// Prints p10 and median processor ns for the two blocks of a 128-frame block at 48 kHz. Then the
// controlled state-variable filter 0x22f: two of them, and two chains of two (template 0x22d's
// pair of filters on one source, two controls, both low-passes on one bus), each chain alone (its
// series runner overlaps its two filters) and the two chains as one pair (the four filters in one
// loop); two cascades of three biquads 0x102 as series and as a series pair, and two chains of
// template 0x20c; two stereo reverbs 0x221 (their pair runs each block's own Process, whose tanks
// run in the halves of a wide vector with the output stage beside them where the processor has
// them).
// --rounds=N sets the rounds (default 3000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "block_rig.h"
#include "interleaved_timing.h"
#include "kernel/blocks/filters/biquad_section.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_codes.h"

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

// Two cascades of three biquads 0x102 in place on their rigs' input (template 0x20c's), run
// through the series runner: one series after the other, or both in one list (the two cascades
// side by side), as a chain's pair loop hands them over.
struct BiquadCascades {
    BlockRig rig[2];
    std::unique_ptr<KzBlock> block[2][3];
    KzBlockSeriesFn series = KzStandardBlockTypes().Find(0x102)->runSeries;
    std::uint64_t call = 0;
    bool paired = false;

    BiquadCascades() {
        static constexpr std::uint32_t kTypes[3] = {KZ_BIQUAD_HIGHPASS2, KZ_BIQUAD_PEAK_CONSTANT_Q,
                                                    KZ_BIQUAD_LOWPASS2};
        for (std::uint32_t c = 0; c < 2; ++c) {
            rig[c].args.outputs[0] = rig[c].args.inputs[0];
            for (std::uint32_t k = 0; k < 3; ++k) {
                block[c][k] = rig[c].Create(0x102);
                BlockRig::SetBits(*block[c][k], KzBiquadSection::kParamType, kTypes[k]);
                BlockRig::SetFloat(*block[c][k], KzBiquadSection::kParamFrequency,
                                   300.0f + 1500.0f * static_cast<float>(k));
                BlockRig::SetFloat(*block[c][k], KzBiquadSection::kParamGain, 3.0f);
                block[c][k]->Update();
            }
        }
    }
    void Once() {
        rig[0].Feed(call);
        rig[1].Feed(call + 7);
        ++call;
        KzBlock* run[6];
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                run[3 * c + k] = block[c][k].get();
            }
        }
        const std::uint32_t lists = paired ? 1 : 2;
        for (std::uint32_t l = 0; l < lists; ++l) {
            KzBlock* const* list = run + 3 * l;
            const std::uint32_t count = 6 / lists;
            for (std::uint32_t k = 0; k < count;) {
                k += series(list + k, count - k, kFrames);
            }
        }
        benchmark::DoNotOptimize(rig[0].bus[0].data());
        benchmark::DoNotOptimize(rig[1].bus[0].data());
        benchmark::ClobberMemory();
    }
};

// Two chains of template 0x20c, each on a bus set of its own, run one after the other or as a
// pair (the chains' pair loop: the biquads' series pair and the shapers' pair loop).
struct DelayTemplateChains {
    KzEngineContext ctx;
    KzEngineBusSet buses[2];
    std::unique_ptr<KzBlockFactory> factory[2];
    std::unique_ptr<KzBlock> chain[2];
    BlockRig feed[2];
    std::uint64_t call = 0;
    bool paired = false;

    DelayTemplateChains() {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
        for (std::uint32_t c = 0; c < 2; ++c) {
            buses[c].SelectChannelA();
            factory[c] = std::make_unique<KzBlockFactory>(&buses[c], &ctx);
            chain[c].reset(KzBuildBlockGraphTemplate(
                *factory[c], *KzFindBlockGraphTemplate(KZ_EFFECT_TEMPLATE_20C)));
            chain[c]->SetEnabled(1);
            chain[c]->Update();
        }
    }
    void Once() {
        for (std::uint32_t c = 0; c < 2; ++c) {
            feed[c].Feed(call + 7 * c);
            std::copy(feed[c].bus[0].begin(), feed[c].bus[0].end(),
                      buses[c].Bus(KZ_BUS_CHANNEL_SOURCE));
            std::copy(feed[c].bus[1].begin(), feed[c].bus[1].end(), buses[c].Bus(KZ_BUS_SHARED17));
        }
        ++call;
        if (!paired || !chain[0]->ProcessPair(*chain[1], kFrames)) {
            chain[0]->Process(kFrames);
            chain[1]->Process(kFrames);
        }
        benchmark::DoNotOptimize(buses[0].Bus(KZ_BUS_CHANNEL_WET_LEFT));
        benchmark::DoNotOptimize(buses[1].Bus(KZ_BUS_CHANNEL_WET_LEFT));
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
          Type{0x240, "two stereo modulated delays 0x240"},
          Type{0x21a, "two four-voice modulated delays 0x21a"}, Type{0x234, "two dual sines 0x234"},
          Type{0x110, "two envelope controls 0x110"}, Type{0x235, "two envelope followers 0x235"},
          Type{0x1001a, "two tuners 0x1001a"}, Type{0x10019, "two composite modulations 0x10019"},
          Type{0x245, "two LFO banks 0x245 (a lone sine, seven silent)"},
          Type{0x20e, "two allpass feedback blocks 0x20e"},
          Type{0x10026, "two allpass feedback blocks 0x10026"},
          Type{0x10c, "two fixed low-passes 0x10c"}}) {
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
    for (const bool paired : {false, true}) {
        auto cascades = std::make_shared<BiquadCascades>();
        cascades->paired = paired;
        items.push_back({std::string("two cascades of three biquads 0x102") +
                             (paired ? ", one series pair" : ", one series after the other"),
                         [cascades] { cascades->Once(); },
                         {},
                         0});
        auto templates = std::make_shared<DelayTemplateChains>();
        templates->paired = paired;
        items.push_back({std::string("two 0x20c chains") +
                             (paired ? ", the chains' pair loop" : ", one after the other"),
                         [templates] { templates->Once(); },
                         {},
                         0});
    }
    // Two stereo reverbs 0x221: one after the other, and their pair loop.
    for (const bool paired : {false, true}) {
        auto run = std::make_unique<Twins>();
        for (std::uint32_t i = 0; i < 2; ++i) {
            run->block[i] = run->rig[i].Create(0x221);
        }
        run->paired = paired;
        Twins* p = run.get();
        items.push_back({std::string("two stereo reverbs 0x221") +
                             (paired ? ", one pair loop" : ", one after the other"),
                         [p] { p->Once(); },
                         {},
                         0});
        runs.push_back(std::move(run));
    }
    kz_bench::RunAndPrint("two blocks of a type", "loop", items, rounds);
    return 0;
}
