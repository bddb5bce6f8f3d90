// A chain's children in the chain's arena: laid out one after another in the order they run, each
// on a line of its own, ended once each when the chain goes (those from the heap deleted), the
// memory of a child refused at construction taken by the next; and every template's chain gives
// the same bits in its arena as with each child on the heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/factory/block_arena.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/templates/block_graph_templates.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace chain_arena_test {

int g_alive = 0;
int g_ended = 0;

// A block of a given size that counts its lives; one without lines is refused by
// KzNewBlockWithLines.
template <std::size_t Bytes, bool Lines = true>
class SizedBlock : public KzBlock {
  public:
    SizedBlock() {
        ++g_alive;
        std::memset(payload, 0x5A, sizeof payload);
    }
    ~SizedBlock() override {
        --g_alive;
        ++g_ended;
    }
    bool HasLines() const { return Lines; }
    unsigned char payload[Bytes];
};

KzBlock* CreateSmall(const KzBlockCreateArgs&) {
    return KzNewBlock<SizedBlock<40>>();
}
KzBlock* CreateLarge(const KzBlockCreateArgs&) {
    return KzNewBlock<SizedBlock<5000>>();
}
// Larger than a chunk: a chunk of its own.
KzBlock* CreateHuge(const KzBlockCreateArgs&) {
    return KzNewBlock<SizedBlock<3 * KzBlockArena::kChunkBytes>>();
}
KzBlock* CreateRefused(const KzBlockCreateArgs&) {
    return KzNewBlockWithLines<SizedBlock<300, false>>();
}
// A creator that allocates on its own, as the probe blocks do.
KzBlock* CreateOnHeap(const KzBlockCreateArgs&) {
    return new SizedBlock<100>();
}

const KzBlockTypeEntry kRows[] = {
    {0x80, CreateSmall, 0},   {0x81, CreateLarge, 0},  {0x82, CreateHuge, 0},
    {0x83, CreateRefused, 0}, {0x84, CreateOnHeap, 0},
};
const KzBlockTypeTable kTypes{kRows, sizeof(kRows) / sizeof(kRows[0])};

std::size_t SizeOfType(std::uint32_t type) {
    switch (type) {
        case 0x80:
            return sizeof(SizedBlock<40>);
        case 0x81:
            return sizeof(SizedBlock<5000>);
        case 0x82:
            return sizeof(SizedBlock<3 * KzBlockArena::kChunkBytes>);
        default:
            return 0;
    }
}

KzBlockDescriptor Row(std::uint32_t type) {
    KzBlockDescriptor d{};
    d.type = type;
    return d;
}

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

class ChainArenaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_alive = 0;
        g_ended = 0;
    }
    void TearDown() override { EXPECT_EQ(g_alive, 0); }

    std::unique_ptr<KzBlockChain> Build(std::initializer_list<std::uint32_t> types) {
        KzBlockDescriptor list[KZ_CHAIN_MAX_CHILDREN + 1];
        std::uint32_t n = 0;
        for (std::uint32_t t : types) {
            list[n++] = Row(t);
        }
        list[n] = Row(KZ_BLOCK_LIST_END);
        return std::unique_ptr<KzBlockChain>(factory.BuildChain(0, list, 0));
    }

    KzEngineContext host{};
    KzEngineBusSet buses;
    KzBlockFactory factory{&buses, &host, kTypes};
};

TEST_F(ChainArenaTest, ChildrenFollowEachOtherInRunOrderOnLinesOfTheirOwn) {
    // The first chunk takes the children up to the one larger than a chunk, which gets one of
    // its own; the children after it carry on in a new one.
    static_assert(2 * sizeof(SizedBlock<5000>) + 1024 < KzBlockArena::kChunkBytes);
    const std::uint32_t types[] = {0x80, 0x81, 0x80, 0x80, 0x82, 0x80, 0x81, 0x81};
    auto chain = Build({0x80, 0x81, 0x80, 0x80, 0x82, 0x80, 0x81, 0x81});
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->ChildCount(), 8u);
    for (std::uint32_t i = 0; i < chain->ChildCount(); ++i) {
        const KzBlock* child = chain->Child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(chain->ChildArena()->Owns(child)) << i;
        EXPECT_EQ(Address(child) % KzBlockArena::kObjectAlign, 0u) << i;
        if (i == 0 || types[i] == 0x82 || types[i - 1] == 0x82) {
            continue;
        }
        // Right behind the child before it.
        const std::uintptr_t end = Address(chain->Child(i - 1)) + SizeOfType(types[i - 1]);
        EXPECT_GE(Address(child), end) << i;
        EXPECT_LT(Address(child), end + KzBlockArena::kObjectAlign) << i;
    }
    chain.reset();
    EXPECT_EQ(g_ended, 8);
}

TEST_F(ChainArenaTest, RefusedChildLeavesAnEmptyEntryAndItsMemoryToTheNext) {
    auto chain = Build({0x80, 0x83, 0x80});
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->ChildCount(), 3u);
    EXPECT_EQ(chain->Child(1), nullptr);
    EXPECT_EQ(g_ended, 1);
    // The third child starts where the refused one did: right behind the first.
    const std::uintptr_t behindFirst = Address(chain->Child(0)) + SizeOfType(0x80);
    EXPECT_GE(Address(chain->Child(2)), behindFirst);
    EXPECT_LT(Address(chain->Child(2)), behindFirst + KzBlockArena::kObjectAlign);
    chain.reset();
    EXPECT_EQ(g_ended, 3);
}

TEST_F(ChainArenaTest, HeapChildrenBesideArenaChildrenAreDeleted) {
    auto chain = Build({0x84, 0x80, 0x84, 0x81});
    ASSERT_NE(chain, nullptr);
    EXPECT_FALSE(chain->ChildArena()->Owns(chain->Child(0)));
    EXPECT_TRUE(chain->ChildArena()->Owns(chain->Child(1)));
    EXPECT_FALSE(chain->ChildArena()->Owns(chain->Child(2)));
    EXPECT_TRUE(chain->ChildArena()->Owns(chain->Child(3)));
    // Appended beyond the last entry: ended at once, wherever it came from.
    for (std::uint32_t i = chain->ChildCount(); i < KZ_CHAIN_MAX_CHILDREN; ++i) {
        chain->AppendChild(nullptr);
    }
    chain->AppendChild(new SizedBlock<8>());
    EXPECT_EQ(g_ended, 1);
    chain.reset();
    EXPECT_EQ(g_ended, 5);
}

TEST_F(ChainArenaTest, BlocksOutsideAChainComeFromTheHeap) {
    EXPECT_EQ(KzBlockArena::Current(), nullptr);
    std::unique_ptr<KzBlock> single(factory.CreateBlock(0x80, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(single, nullptr);
    auto chain = Build({0x80});
    ASSERT_NE(chain, nullptr);
    EXPECT_FALSE(chain->ChildArena()->Owns(single.get()));
    EXPECT_EQ(KzBlockArena::Current(), nullptr);
}

// The standard creators called with no arena current: each child on the heap, as before.
template <std::size_t I>
KzBlock* CreateStandardOnHeap(const KzBlockCreateArgs& args) {
    const KzBlockArenaScope heap(nullptr);
    return KzStandardBlockTypes().rows[I].create(args);
}

struct HeapTypes {
    template <std::size_t... I>
    explicit HeapTypes(std::index_sequence<I...>) {
        const KzBlockTypeTable& standard = KzStandardBlockTypes();
        ((rows[I] = standard.rows[I],
          rows[I].create = standard.rows[I].create != nullptr ? CreateStandardOnHeap<I> : nullptr),
         ...);
        table = KzBlockTypeTable{rows, standard.count};
    }
    static constexpr std::size_t kCount = 78;
    KzBlockTypeEntry rows[kCount];
    KzBlockTypeTable table{};
};

bool SameBits(const float* a, const float* b, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!(a[i] != a[i] && b[i] != b[i]) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return false;
        }
    }
    return true;
}

TEST(ChainArenaIdentity, EveryTemplateGivesTheBitsItGivesWithItsChildrenOnTheHeap) {
    ASSERT_EQ(KzStandardBlockTypes().count, HeapTypes::kCount);
    const HeapTypes heapTypes(std::make_index_sequence<HeapTypes::kCount>{});
    KzEngineContext ctx;
    ctx.rate = 48000.0f;
    ctx.invRate = 1.0f / 48000.0f;
    for (std::uint32_t k = 0; k < KZ_BLOCK_GRAPH_TEMPLATE_COUNT; ++k) {
        const KzBlockGraphTemplate& t = KzBlockGraphTemplates()[k];
        SCOPED_TRACE(testing::Message() << std::hex << "template 0x" << t.effectCode);
        KzEngineBusSet arenaBuses;
        KzEngineBusSet heapBuses;
        KzBlockFactory arenaFactory(&arenaBuses, &ctx);
        KzBlockFactory heapFactory(&heapBuses, &ctx, heapTypes.table);
        std::unique_ptr<KzBlockChain> inArena(KzBuildBlockGraphTemplate(arenaFactory, t));
        std::unique_ptr<KzBlockChain> onHeap(KzBuildBlockGraphTemplate(heapFactory, t));
        ASSERT_NE(inArena, nullptr);
        ASSERT_NE(onHeap, nullptr);
        ASSERT_EQ(inArena->ChildCount(), onHeap->ChildCount());
        for (std::uint32_t i = 0; i < onHeap->ChildCount(); ++i) {
            if (onHeap->Child(i) != nullptr) {
                EXPECT_FALSE(onHeap->ChildArena()->Owns(onHeap->Child(i)));
                EXPECT_TRUE(inArena->ChildArena()->Owns(inArena->Child(i))) << i;
            }
        }
        inArena->Reset();
        onHeap->Reset();
        std::uint32_t call = 0;
        for (kz_test::IdentitySignal s :
             {kz_test::IdentitySignal::kNoise, kz_test::IdentitySignal::kDenormals,
              kz_test::IdentitySignal::kOverRange, kz_test::IdentitySignal::kSilence}) {
            for (std::uint32_t b = 0; b < 24; ++b, ++call) {
                const std::uint32_t frames = b % 5 == 4 ? 37 : KZ_BLOCK_FRAMES;
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    const float x = kz_test::IdentitySignalAt(s, b * KZ_BLOCK_FRAMES + i);
                    arenaBuses.Bus(KZ_BUS_CHANNEL_SOURCE)[i] = x;
                    heapBuses.Bus(KZ_BUS_CHANNEL_SOURCE)[i] = x;
                }
                inArena->Process(frames);
                onHeap->Process(frames);
                EXPECT_EQ(inArena->Sanitize(), onHeap->Sanitize()) << "call " << call;
                for (std::uint32_t n = 0; n < KZ_BUS_BUFFER_COUNT; ++n) {
                    ASSERT_TRUE(
                        SameBits(arenaBuses.Buffer(n), heapBuses.Buffer(n), KZ_BLOCK_FRAMES))
                        << "buffer " << n << " after call " << call;
                }
            }
        }
    }
}

}  // namespace chain_arena_test
