// The heaviest patches with template 0x21e (envelope, biquad, period detector, oscillators, VCAs,
// mixes, follower and two scaled-control filters on buses 4 to 7) at every effect pair: every
// child that touches a working bus writes it first, so channel B's chains work on buses of their
// own and pair with channel A's (the dual sine oscillators in one loop). A variant with pairing
// and one in slot order leave every bus with the same bits after every block, with the stereo
// modulated delay or the preamp at the single positions, a chain's children set apart on channel
// B, chains and singles switched off and on, and the routing option.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/tests/support/variant_pairing.h"
#include "kernel/engine/variants/effect_codes.h"
#include "kernel/engine/variants/variant_t5.h"
#include "kernel/engine/variants/variant_t9.h"

namespace two_channel_pairs_tmpl21e_test {

using namespace kz_test::pairing;

// Rows of template 0x21e, counted from 1 as their parameter sections.
constexpr std::uint32_t kRowOscillator = 6;  // 0x247: ids 3, 4 saw levels, 5, 6 pulse levels
constexpr std::uint32_t kRowDualSine = 8;    // 0x234: ids 1, 2 step scales
constexpr std::uint32_t kRowFollower = 10;   // 0x235: id 1 sensitivity

// Channel B's chain at `chain` set apart from A's: its oscillator sounding, its dual sine at
// other steps, its follower more sensitive.
std::vector<Step> ChannelBChainApart(std::uint32_t chain) {
    return {ParamAt(chain, KzMakeParamId(kRowOscillator, 3), 0.5f),
            ParamAt(chain, KzMakeParamId(kRowOscillator, 6), 0.25f),
            ParamAt(chain, KzMakeParamId(kRowDualSine, 1), 0.7f),
            ParamAt(chain, KzMakeParamId(kRowDualSine, 2), -0.3f),
            ParamAt(chain, KzMakeParamId(kRowFollower, 1), 30.0f)};
}

std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `heaviest` filled with `single` at the single positions and 0x21e at the pairs; then channel
// B's chain at `chainB` set apart, a parameter of the single at `singleB` changed, the single at
// `singleA` and the chain at `chainA` switched off and on, and the routing option.
PatchCase Heaviest21e(const char* name, std::vector<Step> (*heaviest)(std::uint32_t, std::uint32_t),
                      std::uint32_t single, KzParamId singleParam, std::uint32_t singleA,
                      std::uint32_t singleB, std::uint32_t chainA, std::uint32_t chainB,
                      std::uint32_t route, std::uint32_t leastPairs) {
    std::vector<Step> steps = Then(heaviest(single, KZ_EFFECT_TEMPLATE_21E), {Blocks(6)});
    steps = Join(steps, ChannelBChainApart(chainB));
    steps = Then(steps, {Blocks(4), ParamAt(singleB, singleParam, 0.5f), Blocks(3), Off(singleA),
                         Blocks(2), On(singleA), Off(chainA), Blocks(3), On(chainA), Off(chainB),
                         Blocks(2), On(chainB), Blocks(2), Route(route), Blocks(3)});
    return {name, steps, true, leastPairs};
}

// Type 5: the six effect pairs' chains and the two first-block-only positions' pair (eight
// pairs); with preamps at the single positions their 25 twins pair as well.
TEST(VariantPairingTemplate21e, Type5HeaviestOutputsMatchSlotOrder) {
    const PatchCase cases[] = {
        Heaviest21e("stereo modulated delays and 0x21e", T5Heaviest, KZ_EFFECT_STEREO_MOD_DELAY,
                    KzMakeParamId(14, 5), 5, 41, 12, 48, 2, 8),
        Heaviest21e("preamps and 0x21e", T5Heaviest, KZ_EFFECT_PREAMP, 1, 5, 41, 9, 45, 2, 33),
    };
    for (const PatchCase& c : cases) {
        RunPatchCase<KzEngineVariantT5>(c);
    }
}

// Type 9: twenty pairs of chains at its effect pairs, and the 36 preamp twins.
TEST(VariantPairingTemplate21e, Type9HeaviestOutputsMatchSlotOrder) {
    const PatchCase cases[] = {
        Heaviest21e("stereo modulated delays and 0x21e", T9Heaviest, KZ_EFFECT_STEREO_MOD_DELAY,
                    KzMakeParamId(14, 5), 45, 110, 71, 136, 3, 20),
        Heaviest21e("preamps and 0x21e", T9Heaviest, KZ_EFFECT_PREAMP, 1, 45, 110, 71, 136, 3, 56),
    };
    for (const PatchCase& c : cases) {
        RunPatchCase<KzEngineVariantT9>(c);
    }
}

// The biquad returns without writing while it has no host context, so its mark holds only for a
// block built with one: a factory without a context gives no block a mark, and one with a
// context gives the types their rows' marks.
TEST(VariantPairingTemplate21e, MarksOnlyForBlocksBuiltWithAHostContext) {
    KzEngineBusSet buses;
    KzEngineContext host;
    KzBlockFactory withHost(&buses, &host);
    KzBlockFactory withoutHost(&buses, nullptr);
    const std::uint32_t in[KZ_BLOCK_BUSES] = {KZ_BUS_INPUT_LEFT};
    const std::uint32_t out[KZ_BLOCK_BUSES] = {KZ_BUS_WORK4, KZ_BUS_WORK5};
    const struct {
        std::uint32_t type;
        std::uint8_t marks;
    } types[] = {{0x102, 0b1}, {0x110, 0b1},  {0x21d, 0b1}, {0x247, 0b1},
                 {0x233, 0b1}, {0x234, 0b11}, {0x235, 0b1}, {0x84, 0b1}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        std::unique_ptr<KzBlock> a(withHost.CreateBlock(t.type, in, out, nullptr, nullptr));
        std::unique_ptr<KzBlock> b(withoutHost.CreateBlock(t.type, in, out, nullptr, nullptr));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->writesOutputsFirst, t.marks);
        EXPECT_EQ(b->writesOutputsFirst, 0u);
    }
    // Without its context the biquad leaves its output as it was: the path the rule keeps out.
    std::unique_ptr<KzBlock> biquad(withoutHost.CreateBlock(0x102, in, out, nullptr, nullptr));
    float* const work = buses.Bus(KZ_BUS_WORK4);
    for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
        buses.Bus(KZ_BUS_INPUT_LEFT)[i] = 0.5f;
        work[i] = -2.0f;
    }
    biquad->Process(KZ_BLOCK_FRAMES);
    EXPECT_EQ(work[0], -2.0f);
}

}  // namespace two_channel_pairs_tmpl21e_test
