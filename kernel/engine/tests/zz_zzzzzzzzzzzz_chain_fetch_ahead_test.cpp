// A chain with a shared line hands the run loop, for its next call, the stretch of the line that
// call writes: after every run, alone, paired or in parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/shared_delay_line.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/variants/effect_codes.h"

namespace chain_fetch_ahead_test {

struct Rig {
    Rig() {
        ctx.rate = 48000.0f;
        ctx.invRate = 1.0f / 48000.0f;
    }
    std::unique_ptr<KzBlockChain> Build(std::uint32_t code) {
        return std::unique_ptr<KzBlockChain>(
            KzBuildBlockGraphTemplate(factory, *KzFindBlockGraphTemplate(code)));
    }
    KzEngineContext ctx;
    KzEngineBusSet buses;
    KzBlockFactory factory{&buses, &ctx};
};

// The stretch the chain's next call writes, as the chain noted it, against its line.
void ExpectNotesNextWrite(const KzBlockChain& chain, std::uint32_t frames, const char* how) {
    const KzSharedDelayLine* line = chain.Line(0);
    ASSERT_NE(line, nullptr);
    const KzRingStretch noted = chain.AheadStretch(frames);
    const KzRingStretch next = KzWriteStretch(line->Length(), line->Position(), frames);
    EXPECT_EQ(chain.AheadRing(), line->Ring()) << how;
    EXPECT_EQ(noted.from, next.from) << how;
    EXPECT_EQ(noted.count, next.count) << how;
}

TEST(ChainFetchAhead, OnlyAChainWithASharedLineFetchesAhead) {
    Rig rig;
    const auto shared = rig.Build(KZ_EFFECT_TEMPLATE_20C);
    const auto plain = rig.Build(KZ_EFFECT_TEMPLATE_206);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(shared->FetchesAhead());
    EXPECT_FALSE(plain->FetchesAhead());
    // Before its first run the chain has noted nothing, and its fetch takes nothing.
    EXPECT_EQ(shared->AheadRing(), nullptr);
    EXPECT_EQ(shared->AheadStretch(KZ_BLOCK_FRAMES).count, 0u);
    shared->FetchAhead(KZ_BLOCK_FRAMES);
    plain->FetchAhead(KZ_BLOCK_FRAMES);
}

// Calls of every kind and several lengths, through the line's wrap: after each, both chains
// have noted where their writer writes next, and that call then writes from there.
TEST(ChainFetchAhead, NotesTheStretchTheNextCallWritesAfterEveryKindOfRun) {
    Rig rig;
    const auto a = rig.Build(KZ_EFFECT_TEMPLATE_20C);
    const auto b = rig.Build(KZ_EFFECT_TEMPLATE_20C);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::uint32_t length = a->Line(0)->Length();
    ASSERT_GT(length, 4 * KZ_BLOCK_FRAMES);
    constexpr std::uint32_t kFrames[] = {KZ_BLOCK_FRAMES, 1, 37, 0, KZ_BLOCK_FRAMES, 64};
    const std::uint32_t calls = length / 60 + 20;  // the line wraps once at least
    const std::uint32_t split = 1;                 // parts [0, 1) and the rest
    // The first part past the first that begins a step of the pair (a child with a pair loop).
    std::uint32_t pairEnd = 1;
    while (pairEnd < a->PartCount() &&
           !(a->PartPairStep(pairEnd) % 2 == 1 &&
             a->PartPairStep(pairEnd - 1) != a->PartPairStep(pairEnd))) {
        ++pairEnd;
    }
    ASSERT_LT(pairEnd, a->PartCount());
    for (std::uint32_t call = 0; call < calls; ++call) {
        const std::uint32_t frames = kFrames[call % 6];
        const KzRingStretch aNext = a->AheadStretch(frames);
        const KzRingStretch bNext = b->AheadStretch(frames);
        const char* how = "";
        switch (call % 5) {
            case 0:
                how = "alone";
                a->Process(frames);
                b->Process(frames);
                break;
            case 1:
                how = "paired";
                ASSERT_TRUE(a->ProcessPair(*b, frames));
                break;
            case 2:
                how = "paired from a part";
                ASSERT_TRUE(a->ProcessPairFrom(*b, 0, frames));
                break;
            case 3:
                how = "parts paired, then the tails";
                ASSERT_TRUE(a->ProcessPartsPair(*b, pairEnd, frames));
                b->ProcessParts(pairEnd, b->PartCount(), frames);
                break;
            default:
                how = "in parts";
                a->ProcessParts(0, split, frames);
                a->ProcessParts(split, a->PartCount(), frames);
                b->ProcessParts(0, b->PartCount(), frames);
                break;
        }
        if (call > 0) {
            // The call wrote from the noted start on.
            EXPECT_EQ((aNext.from + frames) % length, a->Line(0)->Position()) << how << call;
            EXPECT_EQ((bNext.from + frames) % length, b->Line(0)->Position()) << how << call;
        }
        ExpectNotesNextWrite(*a, KZ_BLOCK_FRAMES, how);
        ExpectNotesNextWrite(*b, KZ_BLOCK_FRAMES, how);
    }
}

}  // namespace chain_fetch_ahead_test
