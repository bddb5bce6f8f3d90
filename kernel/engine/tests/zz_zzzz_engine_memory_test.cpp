// The engine's memory through the allocator its host hands it (memory/engine_memory.h): every
// allocation of a patch's state goes through it and comes back with the bytes and alignment it
// went out with, the allocator changes only while nothing is out, and no output depends on what
// fresh memory held (the heap and the large-page pool leave different bytes behind).
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kernel/engine/memory/engine_array.h"
#include "kernel/engine/memory/engine_memory.h"
#include "kernel/engine/memory/engine_object.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "kernel/engine/tests/support/variant_pairing.h"

namespace engine_memory_test {

using namespace kz_test::pairing;
using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

struct Live {
    void* block;
    std::size_t bytes;
    std::size_t alignment;
};

// The test's allocator: pages of their own for each block (so that the heap's use shows what
// went past it), every block on the books, each fresh block filled with `fill`; the allocation
// numbered `failAt` (from 1) fails.
constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kMostBlocks = 1 << 14;

struct Books {
    std::vector<Live> live;  // room for kMostBlocks kept beforehand
    std::size_t allocations = 0;
    std::size_t failAt = 0;
    std::size_t mismatchedFrees = 0;
    unsigned char fill = 0;
};
Books g_books;

std::size_t PagesBytes(std::size_t bytes) {
    return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
}

void* Allocate(std::size_t bytes, std::size_t alignment) noexcept {
    if (++g_books.allocations == g_books.failAt || g_books.live.size() == kMostBlocks ||
        alignment > kPageBytes) {
        return nullptr;
    }
    void* block = mmap(nullptr, PagesBytes(bytes), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    std::memset(block, g_books.fill, bytes);
    g_books.live.push_back(Live{block, bytes, alignment});
    return block;
}

void Free(void* block, std::size_t bytes, std::size_t alignment) noexcept {
    const auto found = std::find_if(g_books.live.begin(), g_books.live.end(),
                                    [&](const Live& l) { return l.block == block; });
    if (found == g_books.live.end() || found->bytes != bytes || found->alignment != alignment) {
        ++g_books.mismatchedFrees;
        return;  // left to leak: its size is unknown
    }
    *found = g_books.live.back();
    g_books.live.pop_back();
    munmap(block, PagesBytes(bytes));
}

constexpr KzEngineAllocator kBooks{Allocate, Free};

// The books' allocator for the engine while in scope, fresh books filled with `fill`.
class BooksInUse {
  public:
    explicit BooksInUse(unsigned char fill = 0) {
        g_books = Books{};
        g_books.live.reserve(kMostBlocks);
        g_books.fill = fill;
        installed_ = KzEngineUseAllocator(&kBooks);
    }
    ~BooksInUse() { KzEngineUseAllocator(nullptr); }
    bool Installed() const { return installed_; }

  private:
    bool installed_ = false;
};

std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Patch {
    const char* name;
    bool t9;
    std::uint32_t single;
    std::uint32_t pair;
};
const Patch kPatches[] = {
    {"type 9: composite modulation, 0x206", true, KZ_EFFECT_COMPOSITE_MODULATION,
     KZ_EFFECT_TEMPLATE_206},
    {"type 9: stereo reverb, 0x20c", true, KZ_EFFECT_STEREO_REVERB, KZ_EFFECT_TEMPLATE_20C},
    {"type 5: four-voice modulated delay, 0x206", false, KZ_EFFECT_MULTI_VOICE_MOD_DELAY,
     KZ_EFFECT_TEMPLATE_206},
};

constexpr std::uint32_t kBlocks = 24;
constexpr std::size_t kBusFloats = static_cast<std::size_t>(KZ_BUS_BUFFER_COUNT) * KZ_BLOCK_FRAMES;

// Builds the patch on a run made beforehand and processes kBlocks blocks of noise; answers every
// bus buffer after each block.
template <typename Variant>
std::vector<float> BuildAndRun(Run<Variant>& r, const Patch& p) {
    r.Cmd(KzCommandVariant::kCommandRun, 0, 0);
    r.Cmd(kEnable, 0, 1);
    for (const Step& s : p.t9 ? T9Heaviest(p.single, p.pair) : T5Heaviest(p.single, p.pair)) {
        Apply(r, s);
    }
    std::vector<float> buses(kBlocks * kBusFloats);
    float left[KZ_BLOCK_FRAMES];
    float right[KZ_BLOCK_FRAMES];
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            left[i] = IdentitySignalAt(IdentitySignal::kNoise, b * KZ_BLOCK_FRAMES + i, 0);
            right[i] = IdentitySignalAt(IdentitySignal::kNoise, b * KZ_BLOCK_FRAMES + i, 1);
        }
        r.Process(left, right, KZ_BLOCK_FRAMES);
        std::memcpy(&buses[b * kBusFloats], r.buses.Buffer(0), kBusFloats * sizeof(float));
    }
    return buses;
}

// Every allocation of building the heaviest patches goes through the host's allocator (the
// heap's use does not move meanwhile), processing allocates nothing, and every block comes back
// with its own size and alignment when the variant goes.
template <typename Variant>
void ExpectAllThroughTheAllocator(const Patch& p) {
    SCOPED_TRACE(p.name);
    BooksInUse books;
    ASSERT_TRUE(books.Installed());
    auto r = std::make_unique<Run<Variant>>(true);
    const std::size_t allocationsBefore = g_books.allocations;
    {
        r->Cmd(KzCommandVariant::kCommandRun, 0, 0);
        r->Cmd(kEnable, 0, 1);
        const std::vector<Step> steps =
            p.t9 ? T9Heaviest(p.single, p.pair) : T5Heaviest(p.single, p.pair);
        const std::size_t heapWithSteps = HeapInUse();
        for (const Step& s : steps) {
            Apply(*r, s);
        }
        const std::size_t built = g_books.allocations;
        float silence[KZ_BLOCK_FRAMES] = {};
        for (std::uint32_t b = 0; b < 4; ++b) {
            r->Process(silence, silence, KZ_BLOCK_FRAMES);
        }
        EXPECT_EQ(HeapInUse(), heapWithSteps);
        EXPECT_EQ(g_books.allocations, built);  // processing allocates nothing
    }
    EXPECT_GT(g_books.allocations - allocationsBefore, 100u);
    EXPECT_EQ(KzEngineOutstandingBlocks(), g_books.live.size());
    r.reset();
    EXPECT_TRUE(g_books.live.empty());
    EXPECT_EQ(g_books.mismatchedFrees, 0u);
    EXPECT_EQ(KzEngineOutstandingBlocks(), 0u);
}

// Runs `Check<Variant>::Run(patch)` for every patch with its variant type.
template <template <typename> class Check>
void ForEachPatch() {
    for (const Patch& p : kPatches) {
        if (p.t9) {
            Check<KzEngineVariantT9>::Run(p);
        } else {
            Check<KzEngineVariantT5>::Run(p);
        }
    }
}

template <typename Variant>
struct AllThroughTheAllocator {
    static void Run(const Patch& p) { ExpectAllThroughTheAllocator<Variant>(p); }
};

TEST(EngineMemory, EveryAllocationOfAPatchGoesThroughTheHostsAllocator) {
    ForEachPatch<AllThroughTheAllocator>();
}

// Fresh memory full of zeros, of a pattern and of NaNs gives the same bits on every bus after
// every block: nothing reads memory it did not write first.
template <typename Variant>
void ExpectOutputsWhateverFreshMemoryHeld(const Patch& p) {
    SCOPED_TRACE(p.name);
    std::vector<float> first;
    for (const unsigned char fill : {0x00, 0xA5, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        BooksInUse books(fill);
        ASSERT_TRUE(books.Installed());
        std::vector<float> buses;
        {
            auto r = std::make_unique<Run<Variant>>(true);
            buses = BuildAndRun(*r, p);
        }
        if (first.empty()) {
            first = std::move(buses);
            continue;
        }
        for (std::uint32_t b = 0; b < kBlocks; ++b) {
            ASSERT_TRUE(SameBits(&first[b * kBusFloats], &buses[b * kBusFloats], kBusFloats))
                << "block " << b;
        }
    }
}

template <typename Variant>
struct OutputsWhateverFreshMemoryHeld {
    static void Run(const Patch& p) { ExpectOutputsWhateverFreshMemoryHeld<Variant>(p); }
};

TEST(EngineMemory, OutputsDoNotDependOnWhatFreshMemoryHeld) {
    ForEachPatch<OutputsWhateverFreshMemoryHeld>();
}

// Blocks must go back where they came from: the allocator changes only with none out.
TEST(EngineMemory, AllocatorChangesOnlyWhileNothingIsOut) {
    ASSERT_EQ(KzEngineOutstandingBlocks(), 0u);
    float* ring = KzEngineNewArray<float>(100);  // from the default
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(KzEngineUseAllocator(&kBooks));
    EXPECT_TRUE(KzEngineUseAllocator(nullptr));  // the one in use
    KzEngineDeleteArray(ring, 100);
    {
        BooksInUse books;
        ASSERT_TRUE(books.Installed());
        ring = KzEngineNewArray<float>(100);
        EXPECT_EQ(g_books.live.size(), 1u);
        EXPECT_FALSE(KzEngineUseAllocator(nullptr));
        EXPECT_TRUE(KzEngineUseAllocator(&kBooks));
        KzEngineDeleteArray(ring, 100);
        EXPECT_TRUE(g_books.live.empty());
    }
    EXPECT_EQ(KzEngineOutstandingBlocks(), 0u);
}

struct Base : KzEngineObject {
    virtual ~Base() = default;
};
struct alignas(64) Aligned : Base {
    float values[40];
};

// An object's class new and delete: its size and alignment both ways (the derived one's through a
// base), null from a nothrow new without memory, std::bad_alloc from a plain one.
TEST(EngineMemory, ObjectsGoWithTheirSizeAndAlignment) {
    BooksInUse books;
    ASSERT_TRUE(books.Installed());
    Base* object = new (std::nothrow) Aligned;
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(g_books.live.size(), 1u);
    EXPECT_EQ(g_books.live[0].block, object);
    EXPECT_EQ(g_books.live[0].bytes, sizeof(Aligned));
    EXPECT_EQ(g_books.live[0].alignment, alignof(Aligned));
    delete object;
    EXPECT_TRUE(g_books.live.empty());
    EXPECT_EQ(g_books.mismatchedFrees, 0u);

    g_books.failAt = g_books.allocations + 1;
    EXPECT_EQ(new (std::nothrow) Base, nullptr);
    g_books.failAt = g_books.allocations + 1;
    EXPECT_THROW(delete new Base, std::bad_alloc);
}

}  // namespace engine_memory_test
