#include "platform/kernel/large_page_pool.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool_failure_hook.h"
#include "platform/kernel/verifier.h"

// A namespace of its own: the platform compiles in unity batches beside pool.cpp's names.
namespace kz_large_pages {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif
#else
constexpr bool kSanitizer = false;
#endif

// As pool's blocks: a read of memory nobody wrote shows in tests. The sanitizers find such reads
// themselves (a fill would hide them from MSan).
constexpr bool kFillFresh = !kSanitizer;

constexpr SIZE_T kRegionBytes = KZ_LARGE_PAGE_BYTES;
constexpr SIZE_T kSpanBytes = SIZE_T{64} << 10;
constexpr std::uint32_t kSpans = kRegionBytes / kSpanBytes;
constexpr std::uint32_t kAllSpansFree = ~std::uint32_t{0};
constexpr SIZE_T kSmallPageBytes = 4096;
constexpr SIZE_T kLargestRequest = SIZE_T{1} << 40;

SIZE_T RoundUp(SIZE_T bytes, SIZE_T multiple) {
    return (bytes + multiple - 1) / multiple * multiple;
}

// The size class of a request: multiples of 16 up to 128 bytes, then four steps a doubling up to
// kWholeSpansFrom, whole spans from there (a slab of one block: the delay rings, most of a
// patch's bytes, take under 64 KB more than they ask, a sixteenth from 1 MB on, where four
// classes a doubling would leave up to a quarter); and a multiple of the alignment
// (the blocks of a slab lie at multiples of their class from a 2 MB-aligned region).
constexpr SIZE_T kWholeSpansFrom = SIZE_T{256} << 10;

SIZE_T ClassBytes(SIZE_T bytes, SIZE_T alignment) {
    SIZE_T size = RoundUp(bytes == 0 ? 1 : bytes, 16);
    if (size > kWholeSpansFrom) {
        size = RoundUp(size, kSpanBytes);
    } else if (size > 128) {
        const SIZE_T step = std::bit_floor(size - 1) / 4;
        size = RoundUp(size, step);
    }
    return RoundUp(size, alignment);
}

// The spans of a slab of class `classBytes` (up to a region): the fewest whose tail past the
// last whole block is at most an eighth of the slab, else the ones with the smallest tail.
std::uint32_t SlabSpans(SIZE_T classBytes) {
    std::uint32_t best = kSpans;
    SIZE_T bestTail = kRegionBytes;
    for (auto spans = static_cast<std::uint32_t>(RoundUp(classBytes, kSpanBytes) / kSpanBytes);
         spans <= kSpans; ++spans) {
        const SIZE_T slab = spans * kSpanBytes;
        const SIZE_T tail = slab % classBytes;
        if (tail * 8 <= slab) {
            return spans;
        }
        if (tail < bestTail) {
            best = spans;
            bestTail = tail;
        }
    }
    return best;
}

struct Slab {
    SIZE_T classBytes = 0;  // 0: no slab starts at this span
    std::uint32_t spans = 0;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    std::uint32_t fresh = 0;   // blocks from the start ever handed out
    void* freeList = nullptr;  // freed blocks, each holding the next one's address
    bool hasRoom = false;      // on its class's list of slabs with room
};

struct Region {
    std::uintptr_t base = 0;
    SIZE_T bytes = 0;
    bool ownBlock = false;  // one large block: the region itself
    std::uint32_t freeSpans = kAllSpansFree;
    std::uint8_t slabOfSpan[kSpans] = {};  // the first span of the slab a span is part of
    Slab slabs[kSpans];                    // by first span
};

struct SlabRef {
    Region* region;
    std::uint32_t first;
};

struct PoolState {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::unique_ptr<Region>> regions;  // by base
    std::vector<Region*> shared;  // regions of slabs, oldest first: new slabs go low
    std::unordered_map<SIZE_T, std::vector<SlabRef>> withRoom;  // by class
    KzLargePagePoolUsage usage;
};

PoolState& State() {
    static PoolState* state = new PoolState;  // outlives every static object
    return *state;
}

// `bytes` of fresh memory at a multiple of 2 MB, advised for 2 MB pages; null without memory.
void* MapRegion(SIZE_T bytes) {
    void* mapped = mmap(nullptr, bytes + kRegionBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t base = RoundUp(start, kRegionBytes);
    if (base != start) {
        munmap(mapped, base - start);
    }
    munmap(reinterpret_cast<void*>(base + bytes), start + kRegionBytes - base);
    madvise(reinterpret_cast<void*>(base), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(base);
}

Region* AddRegion(PoolState& state, SIZE_T bytes, bool ownBlock) {
    void* base = MapRegion(bytes);
    if (base == nullptr) {
        return nullptr;
    }
    auto region = std::make_unique<Region>();
    region->base = reinterpret_cast<std::uintptr_t>(base);
    region->bytes = bytes;
    region->ownBlock = ownBlock;
    Region* const added = region.get();
    state.regions.emplace(added->base, std::move(region));
    if (!ownBlock) {
        state.shared.push_back(added);
    }
    state.usage.regionBytes += bytes;
    state.usage.peakRegionBytes = std::max(state.usage.peakRegionBytes, state.usage.regionBytes);
    return added;
}

// Takes the region off the books; the caller unmaps it outside the lock.
void RemoveRegion(PoolState& state, Region* region) {
    if (!region->ownBlock) {
        state.shared.erase(std::find(state.shared.begin(), state.shared.end(), region));
    }
    state.usage.regionBytes -= region->bytes;
    state.regions.erase(region->base);
}

// The first of `spans` free spans in a row, or kSpans when there are none.
std::uint32_t FindSpans(std::uint32_t freeSpans, std::uint32_t spans) {
    const std::uint32_t run = spans == kSpans ? kAllSpansFree : (std::uint32_t{1} << spans) - 1;
    for (std::uint32_t first = 0; first + spans <= kSpans; ++first) {
        if (((freeSpans >> first) & run) == run) {
            return first;
        }
    }
    return kSpans;
}

std::uint32_t SpanBits(std::uint32_t first, std::uint32_t spans) {
    const std::uint32_t run = spans == kSpans ? kAllSpansFree : (std::uint32_t{1} << spans) - 1;
    return run << first;
}

// A new slab of the class, on the list of slabs with room; false without memory.
bool AddSlab(PoolState& state, SIZE_T classBytes) {
    const std::uint32_t spans = SlabSpans(classBytes);
    Region* region = nullptr;
    std::uint32_t first = kSpans;
    for (Region* candidate : state.shared) {
        first = FindSpans(candidate->freeSpans, spans);
        if (first != kSpans) {
            region = candidate;
            break;
        }
    }
    if (region == nullptr) {
        region = AddRegion(state, kRegionBytes, false);
        if (region == nullptr) {
            return false;
        }
        first = 0;
    }
    region->freeSpans &= ~SpanBits(first, spans);
    for (std::uint32_t s = first; s < first + spans; ++s) {
        region->slabOfSpan[s] = static_cast<std::uint8_t>(first);
    }
    Slab& slab = region->slabs[first];
    slab = Slab{};
    slab.classBytes = classBytes;
    slab.spans = spans;
    slab.capacity = static_cast<std::uint32_t>(spans * kSpanBytes / classBytes);
    slab.hasRoom = true;
    state.withRoom[classBytes].push_back(SlabRef{region, first});
    return true;
}

void* TakeBlock(PoolState& state, SIZE_T classBytes) {
    std::vector<SlabRef>& room = state.withRoom[classBytes];
    if (room.empty() && !AddSlab(state, classBytes)) {
        return nullptr;
    }
    const SlabRef ref = room.back();
    Slab& slab = ref.region->slabs[ref.first];
    void* block = slab.freeList;
    if (block != nullptr) {
        std::memcpy(&slab.freeList, block, sizeof(void*));
    } else {
        block = reinterpret_cast<void*>(ref.region->base + ref.first * kSpanBytes +
                                        slab.fresh * classBytes);
        ++slab.fresh;
    }
    if (++slab.used == slab.capacity) {
        slab.hasRoom = false;
        room.pop_back();
    }
    return block;
}

void DropSlabFromRoom(PoolState& state, SIZE_T classBytes, Region* region, std::uint32_t first) {
    std::vector<SlabRef>& room = state.withRoom[classBytes];
    room.erase(std::find_if(room.begin(), room.end(), [&](const SlabRef& ref) {
        return ref.region == region && ref.first == first;
    }));
}

void Count(KzLargePagePoolUsage& usage, SIZE_T bytes) {
    ++usage.blocks;
    usage.askedBytes += bytes;
    usage.peakAskedBytes = std::max(usage.peakAskedBytes, usage.askedBytes);
}

[[noreturn]] void BadFree(PVOID block, SIZE_T bytes, SIZE_T alignment) {
    KzBugCheck(BAD_POOL_CALLER,
               "KzFreeLargePagePool of %p (%zu bytes at %zu), which is no large-page block of "
               "that size (never allocated, or freed with another size)",
               block, static_cast<std::size_t>(bytes), static_cast<std::size_t>(alignment));
}

}  // namespace

PVOID Allocate(SIZE_T bytes, SIZE_T alignment) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "a large-page pool allocation");
    if (!std::has_single_bit(alignment) || alignment > kRegionBytes || bytes > kLargestRequest) {
        return nullptr;
    }
    if (KzPoolInjectsFailure(KZ_LARGE_PAGE_POOL_TAG, bytes)) {
        return nullptr;
    }
    PoolState& state = State();
    if constexpr (kSanitizer) {
        void* block = nullptr;
        if (posix_memalign(&block, std::max(alignment, sizeof(void*)), bytes == 0 ? 1 : bytes) !=
            0) {
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(state.lock);
        Count(state.usage, bytes);
        return block;
    }
    const SIZE_T classBytes = ClassBytes(bytes, alignment);
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (classBytes > kRegionBytes) {
            const Region* region = AddRegion(state, RoundUp(bytes, kSmallPageBytes), true);
            block = region != nullptr ? reinterpret_cast<void*>(region->base) : nullptr;
        } else {
            block = TakeBlock(state, classBytes);
        }
        if (block == nullptr) {
            return nullptr;
        }
        Count(state.usage, bytes);
    }
    if constexpr (kFillFresh) {
        std::memset(block, KZ_POOL_FILL_BYTE, bytes);
    }
    return block;
}

VOID Free(PVOID block, SIZE_T bytes, SIZE_T alignment) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "a large-page pool free");
    if (block == nullptr) {
        return;
    }
    PoolState& state = State();
    if constexpr (kSanitizer) {
        std::free(block);
        std::lock_guard<std::mutex> guard(state.lock);
        --state.usage.blocks;
        state.usage.askedBytes -= bytes;
        return;
    }
    const SIZE_T classBytes = ClassBytes(bytes, alignment);
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    void* unmap = nullptr;
    SIZE_T unmapBytes = 0;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        const auto found = state.regions.find(address & ~(kRegionBytes - 1));
        if (found == state.regions.end()) {
            BadFree(block, bytes, alignment);
        }
        Region* const region = found->second.get();
        if (region->ownBlock) {
            if (classBytes <= kRegionBytes || RoundUp(bytes, kSmallPageBytes) != region->bytes) {
                BadFree(block, bytes, alignment);
            }
            unmap = block;
            unmapBytes = region->bytes;
            RemoveRegion(state, region);
        } else {
            const auto span = static_cast<std::uint32_t>((address - region->base) / kSpanBytes);
            const std::uint32_t first = region->slabOfSpan[span];
            Slab& slab = region->slabs[first];
            const std::uintptr_t slabBase = region->base + first * kSpanBytes;
            if ((region->freeSpans & SpanBits(span, 1)) != 0 || slab.classBytes != classBytes ||
                (address - slabBase) % classBytes != 0 ||
                (address - slabBase) / classBytes >= slab.fresh) {
                BadFree(block, bytes, alignment);
            }
            std::memcpy(block, &slab.freeList, sizeof(void*));
            slab.freeList = block;
            --slab.used;
            if (!slab.hasRoom) {
                slab.hasRoom = true;
                state.withRoom[classBytes].push_back(SlabRef{region, first});
            }
            if (slab.used == 0) {
                DropSlabFromRoom(state, classBytes, region, first);
                region->freeSpans |= SpanBits(first, slab.spans);
                slab = Slab{};
                if (region->freeSpans == kAllSpansFree) {
                    unmap = reinterpret_cast<void*>(region->base);
                    unmapBytes = region->bytes;
                    RemoveRegion(state, region);
                }
            }
        }
        --state.usage.blocks;
        state.usage.askedBytes -= bytes;
    }
    if (unmap != nullptr) {
        munmap(unmap, unmapBytes);
    }
}

KzLargePagePoolUsage Query() {
    PoolState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    KzLargePagePoolUsage usage = state.usage;
    usage.regions = state.regions.size();
    return usage;
}

}  // namespace kz_large_pages

PVOID KzAllocateLargePagePool(SIZE_T bytes, SIZE_T alignment) {
    return kz_large_pages::Allocate(bytes, alignment);
}

VOID KzFreeLargePagePool(PVOID block, SIZE_T bytes, SIZE_T alignment) {
    kz_large_pages::Free(block, bytes, alignment);
}

KzLargePagePoolUsage KzLargePagePoolQuery() {
    return kz_large_pages::Query();
}
