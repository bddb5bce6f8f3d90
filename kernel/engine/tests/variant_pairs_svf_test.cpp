// The controlled state-variable filters' pairs in template chains and in the variants.
//
// Two template chains as one pair (KzBlockChain::ProcessPair) hand both chains' filters to the
// series runner together, four in one loop: against the same chains run one after the other, on
// bus sets of their own, every buffer holds the same bits after every run (templates 0x22d and
// 0x21e and 0x21c, a filter's setting changed on one chain, a filter switched off, NaN and
// infinite input, runs of 1 to 128 frames).
//
// In the variants, template 0x22d at every effect pair of the heaviest shapes of types 5 and 9,
// with the costliest single types at the single positions: pairing on and off leave all the bus
// set's buffers with the same bits after every block, with a filter's setting changed on channel
// B, a chain switched off and on, and the routing option. Channel B's first filter reads channel
// A's wet right as A's last chain leaves it, so in the whole patch no chain moves up to its twin;
// with the LFO banks' outputs written first at their default words (buses 4 to 6 and 16 working
// buffers), the singles' twins pair in both types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/variant_pairing.h"

// A namespace of its own, so that the directive below reaches no other file of a batch.
namespace svf_pairs {

using namespace kz_test::pairing;

// One chain of a template on a bus set of its own.
struct ChainRig {
    explicit ChainRig(const KzBlockDescriptor* rows) {
        host.rate = 48000.0f;
        host.invRate = 1.0f / 48000.0f;
        chain.reset(factory.BuildChain(0, rows, 0));
    }
    void SetFloat(std::uint32_t section, std::uint32_t index, float v) {
        const std::uint32_t bits = KzBitsFromFloat(v);
        chain->SetParam(KzMakeParamId(section, index), &bits);
    }
    // Every bus id's buffer: a signal of the run, its own on each id and chain; NaN and
    // infinities in one run where asked.
    void Feed(std::uint32_t run, std::uint32_t salt, bool specials) {
        for (std::uint32_t id = 0; id < KZ_BUS_ID_COUNT; ++id) {
            float* bus = buses.Bus(id);
            if (bus == nullptr) {
                continue;
            }
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                bus[i] = kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise,
                                                   run * KZ_BLOCK_FRAMES + i, id + salt);
            }
            if (specials && id == KZ_BUS_CHANNEL_SOURCE) {
                bus[3] = std::numeric_limits<float>::quiet_NaN();
                bus[40] = std::numeric_limits<float>::infinity();
            }
        }
    }

    KzEngineContext host{};
    KzEngineBusSet buses;
    KzBlockFactory factory{&buses, &host, KzStandardBlockTypes()};
    std::unique_ptr<KzBlockChain> chain;
};

struct ChainCase {
    const char* name;
    const KzBlockDescriptor* rows;
    std::uint32_t filterSection;  // a filter's section (child index + 1)
};

TEST(SvfChainPair, MatchesTheChainsOneAfterTheOther) {
    const ChainCase cases[] = {
        {"0x22d", KzTemplate22D, 12}, {"0x21e", KzTemplate21E, 11}, {"0x21c", KzTemplate21C, 4}};
    constexpr std::uint32_t kRuns[] = {128, 1, 37, 128, 64, 3, 128, 127, 128, 128, 128, 128};
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChainRig paired[] = {ChainRig(c.rows), ChainRig(c.rows)};
        ChainRig single[] = {ChainRig(c.rows), ChainRig(c.rows)};
        for (ChainRig* r : {&paired[0], &paired[1], &single[0], &single[1]}) {
            ASSERT_NE(r->chain, nullptr);
            ASSERT_NE(r->chain->PairLoop(), nullptr);
            r->chain->Update();
        }
        for (std::uint32_t run = 0; run < std::size(kRuns); ++run) {
            SCOPED_TRACE(testing::Message() << "run " << run);
            // The second chain's filter: another Q from run 2 on, switched off in run 5.
            if (run == 2) {
                paired[1].SetFloat(c.filterSection, 2, 3.5f);
                single[1].SetFloat(c.filterSection, 2, 3.5f);
            }
            const std::uint32_t on = run == 5 ? 0 : 1;
            paired[1].chain->Child(c.filterSection - 1)->SetParam(5, &on);
            single[1].chain->Child(c.filterSection - 1)->SetParam(5, &on);
            for (std::uint32_t k = 0; k < 2; ++k) {
                paired[k].Feed(run, 5 * k, k == 0 && run == 7);
                single[k].Feed(run, 5 * k, k == 0 && run == 7);
            }
            ASSERT_TRUE(paired[0].chain->ProcessPair(*paired[1].chain, kRuns[run]));
            single[0].chain->Process(kRuns[run]);
            single[1].chain->Process(kRuns[run]);
            for (std::uint32_t k = 0; k < 2; ++k) {
                for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
                    ASSERT_TRUE(kz_test::SameBits(paired[k].buses.Buffer(i),
                                                  single[k].buses.Buffer(i), KZ_BLOCK_FRAMES))
                        << "chain " << k << ", buffer " << i;
                }
            }
            if (run == 7) {
                for (ChainRig* r : {&paired[0], &paired[1], &single[0], &single[1]}) {
                    r->chain->Reset();
                }
            }
        }
    }
}

// Template 0x22d's first filter is its twelfth row; parameter 2 is its Q.
constexpr KzParamId kChainFilterQ = KzMakeParamId(12, 2);

struct SingleType {
    const char* name;
    std::uint32_t code;
};
const SingleType kSingles[] = {
    {"heaviest patch: stereo reverbs and template 0x22d", KZ_EFFECT_STEREO_REVERB},
    {"heaviest patch: four-voice modulated delays and template 0x22d",
     KZ_EFFECT_MULTI_VOICE_MOD_DELAY},
    {"heaviest patch: sectioned FIR chains and template 0x22d", KZ_EFFECT_TEMPLATE_1000D},
    {"heaviest patch: preamps and template 0x22d", 0x200},
};

// In type 9 the preamps' bus 4 is also the 0x22d chains' (their LFO bank's output), a working
// buffer at the banks' default words: channel B's preamps work on their own and pair.
std::vector<PatchCase> Template22DCases(std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                                        std::uint32_t chainA, std::uint32_t chainB,
                                        std::uint32_t route, bool pairsForm) {
    std::vector<PatchCase> cases;
    for (const SingleType& s : kSingles) {
        // In type 5 the fixed pre-filter biquads pair with their twins whatever the singles are
        // (the biquad has a pair loop); in both types channel A's last chain of a run pairs with
        // channel B's first chain after it, whatever the singles are.
        const bool pairs = pairsForm;
        cases.push_back({s.name,
                         Then(heaviest(s.code, KZ_EFFECT_TEMPLATE_22D),
                              {Blocks(6), ParamAt(chainB, kChainFilterQ, 4.0f), Blocks(3),
                               Off(chainA), Blocks(2), On(chainA), Off(chainB), Blocks(2),
                               On(chainB), Blocks(2), Route(route), Blocks(3)}),
                         pairs, pairs ? 1u : 0u});
    }
    return cases;
}

TEST(VariantPairing, Type5HeaviestWithTemplate22DMatchesSlotOrder) {
    for (const PatchCase& c : Template22DCases(T5Heaviest, 9, 45, 2, true)) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

TEST(VariantPairing, Type9HeaviestWithTemplate22DMatchesSlotOrder) {
    for (const PatchCase& c : Template22DCases(T9Heaviest, 6, 71, 3, true)) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

}  // namespace svf_pairs
