// Tracked pool. Blocks come from malloc (so the sanitizers see them), are
// recorded with tag, size and allocation order, and are filled with a pattern
// when handed out and again when freed. Non-paged blocks of whole pages come
// from shared page mappings instead, followed by an inaccessible guard page:
// those are the pages a driver can map into a user process (platform/io/mdl.h),
// which the stand-in does by mapping the same pages a second time.
//
// A freed page block without views goes to a small cache of spare mappings for
// the next block of its size, as a stream's stop and start free and allocate
// the same megabytes of transfer buffers each time: unmapping them flushes every
// processor's mappings, which cost a stream start and stop more than anything
// else. A spare block stays inaccessible to the sanitizers (a late touch is
// still reported) and gets the freed fill in other builds, as a heap block does.
// A large zeroed block of another size is put on pages of its own, rounded up,
// for the same reuse (RoundedZeroBlockBytes).
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_fill.h"
#include "platform/kernel/pool_zero.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

#include "platform/io/mdl.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pointer_table.h"
#include "platform/kernel/pool_failure_hook.h"
#include "platform/kernel/verifier.h"

namespace {

constexpr unsigned char kFreedFillByte = 0xDD;
constexpr ULONG kUntaggedTag = KzPoolTag("None");
// What the cache of spare page blocks may hold at most; a stream's transfer sets take a few
// megabytes.
constexpr SIZE_T kSpareBytesLimit = SIZE_T{32} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct SpareBlock {
    PVOID address;
    SIZE_T size;
};

// A live block's record: what the pool reports of it, and for a zeroed block of a size that is
// not whole pages, put on pages of its own, the bytes mapped (0 for any other block).
struct BlockRecord {
    KzPoolBlockInfo info;
    SIZE_T rounded;
};

struct PoolState {
    std::mutex lock;
    KzPointerTable<BlockRecord> blocks;
    ULONGLONG sequence = 0;
    ULONG failCountdown = 0;  // the allocation that makes it reach 0 fails
    bool failAll = false;
    // Whether either of the two above is set, written under the lock with them: every allocation
    // asks, and only a test that injects failures sets them.
    std::atomic<bool> failArmed{false};
    void ArmLocked() { failArmed.store(failAll || failCountdown != 0); }
    SIZE_T bytes = 0;
    std::atomic<KzPoolFailureHook> hook{nullptr};
    std::vector<SpareBlock> spares;  // freed page blocks kept mapped, newest last
    SIZE_T spareBytes = 0;
    std::atomic<SIZE_T> fillLimit{SIZE_MAX};  // the bytes of a fresh block given the fill
};

bool IsPageBlockSize(POOL_TYPE poolType, SIZE_T bytes) {
    return poolType == NonPagedPool && bytes != 0 && bytes % KZ_PAGE_SIZE == 0;
}

// A zeroed non-paged block of this size or more that is not whole pages (a stream's channel
// buffers) is put on whole pages of its own too, so that it is reused from the spare blocks as
// the transfer buffers are. From the heap it came from memory the sanitizer's allocator had not
// handed out lately (its quarantine holds freed blocks back), and a stream start faulted in each
// of its pages, one at a time, at every start. The bytes behind it up to the page's end are out
// of reach for the sanitizer (an overrun is still reported); it is no page block for a view into
// a process (KzPoolIsInPageBlock), as a heap block is not.
constexpr SIZE_T kRoundedZeroBytes = 2 * KZ_PAGE_SIZE;

SIZE_T RoundedZeroBlockBytes(POOL_TYPE poolType, SIZE_T bytes) {
    if (poolType != NonPagedPool || bytes < kRoundedZeroBytes || bytes % KZ_PAGE_SIZE == 0) {
        return 0;
    }
    return (bytes + KZ_PAGE_SIZE - 1) / KZ_PAGE_SIZE * KZ_PAGE_SIZE;
}

// Whole pages of shared memory with a guard page behind them. The pages are populated by the
// mapping call itself: the fill that follows would otherwise fault each of them in on its own,
// which costs a stream start (megabytes of transfer buffers) more than the fill does.
PVOID AllocatePages(SIZE_T bytes) {
    void* pages = mmap(nullptr, bytes + KZ_PAGE_SIZE, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) {
        return nullptr;
    }
    mprotect(static_cast<char*>(pages) + bytes, KZ_PAGE_SIZE, PROT_NONE);
    return pages;
}

void FreeMemory(PVOID block, POOL_TYPE poolType, SIZE_T bytes) {
    if (IsPageBlockSize(poolType, bytes)) {
        munmap(block, bytes + KZ_PAGE_SIZE);
    } else {
        std::free(block);
    }
}

PoolState& Pool() {
    static PoolState* pool = new PoolState;  // outlives every static object
    return *pool;
}

// A spare page block of exactly `bytes`, accessible again; nullptr when none is kept.
PVOID TakeSpare(PoolState& pool, SIZE_T bytes) {
    PVOID block = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        for (auto it = pool.spares.rbegin(); it != pool.spares.rend(); ++it) {
            if (it->size == bytes) {
                block = it->address;
                pool.spareBytes -= bytes;
                pool.spares.erase(std::next(it).base());
                break;
            }
        }
    }
    if (block != nullptr) {
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    }
    return block;
}

// Keeps a freed page block for reuse when the cache has room (the oldest spares make room for
// it); answers false when the block is larger than the whole cache.
bool KeepSpare(PoolState& pool, PVOID block, SIZE_T bytes) {
    if (bytes > kSpareBytesLimit) {
        return false;
    }
    if constexpr (kAddressSanitizer) {
        ASAN_POISON_MEMORY_REGION(block, bytes);
    } else {
        std::memset(block, kFreedFillByte, bytes);
    }
    std::vector<SpareBlock> dropped;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        while (pool.spareBytes + bytes > kSpareBytesLimit) {
            dropped.push_back(pool.spares.front());
            pool.spareBytes -= pool.spares.front().size;
            pool.spares.erase(pool.spares.begin());
        }
        pool.spares.push_back(SpareBlock{block, bytes});
        pool.spareBytes += bytes;
    }
    for (const SpareBlock& spare : dropped) {
        ASAN_UNPOISON_MEMORY_REGION(spare.address, spare.size);
        munmap(spare.address, spare.size + KZ_PAGE_SIZE);
    }
    return true;
}

}  // namespace

std::string KzPoolTagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>(tag >> (8 * i));
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return text;
}

namespace {

enum class PoolFill { Pattern, Zero };

PVOID AllocateBlock(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag, PoolFill fill) {
    if (poolType == PagedPool) {
        KzVerifierCheckIrqlAtMost(APC_LEVEL, "a paged pool allocation");
    } else {
        KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, "a non-paged pool allocation");
    }
    if (KzPoolInjectsFailure(tag, numberOfBytes)) {
        return nullptr;
    }
    PoolState& pool = Pool();
    const SIZE_T rounded =
        fill == PoolFill::Zero ? RoundedZeroBlockBytes(poolType, numberOfBytes) : 0;
    const SIZE_T mapped = IsPageBlockSize(poolType, numberOfBytes) ? numberOfBytes : rounded;
    // A filled block past the fill's limit is zero behind it: calloc's memory, or fresh pages.
    const SIZE_T fillLimit = pool.fillLimit.load();
    const bool zeroTail = fill == PoolFill::Pattern && numberOfBytes > fillLimit;
    bool fresh = true;  // fresh anonymous pages are zero already
    PVOID block = nullptr;
    if (mapped != 0) {
        block = TakeSpare(pool, mapped);
        fresh = block == nullptr;
        if (fresh) {
            block = AllocatePages(mapped);
        }
    } else if (fill == PoolFill::Zero || zeroTail) {
        // calloc knows when its memory is zero already (a fresh mapping) and leaves it alone.
        block = std::calloc(1, numberOfBytes == 0 ? 1 : numberOfBytes);
    } else {
        block = std::malloc(numberOfBytes == 0 ? 1 : numberOfBytes);
    }
    if (block == nullptr) {
        return nullptr;
    }
    if (fill == PoolFill::Pattern) {
        // A spare page block is filled whole: its last owner's bytes never show through.
        std::memset(block, KZ_POOL_FILL_BYTE, zeroTail && fresh ? fillLimit : numberOfBytes);
    } else if (!fresh) {
        std::memset(block, 0, numberOfBytes);
    }
    if (rounded != 0) {
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + numberOfBytes,
                                  rounded - numberOfBytes);
    }
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.blocks.Put(
        block, BlockRecord{KzPoolBlockInfo{block, numberOfBytes, tag, poolType, ++pool.sequence},
                           rounded});
    pool.bytes += numberOfBytes;
    return block;
}

}  // namespace

bool KzPoolInjectsFailure(ULONG tag, SIZE_T numberOfBytes) {
    PoolState& pool = Pool();
    if (const KzPoolFailureHook hook = pool.hook.load();
        hook != nullptr && hook(tag, numberOfBytes)) {
        return true;
    }
    if (!pool.failArmed.load()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(pool.lock);
    const bool fails = pool.failAll || (pool.failCountdown != 0 && --pool.failCountdown == 0);
    pool.ArmLocked();
    return fails;
}

void KzPoolLimitFill(SIZE_T bytes) {
    Pool().fillLimit.store(bytes);
}

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    return AllocateBlock(poolType, numberOfBytes, tag, PoolFill::Pattern);
}

PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    return AllocateBlock(poolType, numberOfBytes, tag, PoolFill::Zero);
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
    return ExAllocatePoolWithTag(poolType, numberOfBytes, kUntaggedTag);
}

static void FreeBlock(PVOID block, const ULONG* tag, const char* caller) {
    KzVerifierCheckIrqlAtMost(DISPATCH_LEVEL, caller);
    if (block == nullptr) {
        KzBugCheck(BAD_POOL_CALLER, "%s of a null pointer", caller);
    }
    PoolState& pool = Pool();
    SIZE_T size = 0;
    SIZE_T mapped = 0;  // the bytes of a block on pages of its own
    POOL_TYPE type = NonPagedPool;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        const BlockRecord* record = pool.blocks.Find(block);
        if (record == nullptr) {
            KzBugCheck(BAD_POOL_CALLER,
                       "%s of %p, which is not an allocated pool block (freed twice or never "
                       "allocated)",
                       caller, block);
        }
        if (tag != nullptr && *tag != record->info.tag) {
            KzBugCheck(BAD_POOL_CALLER, "%s of %p with tag '%s'; it was allocated with tag '%s'",
                       caller, block, KzPoolTagText(*tag).c_str(),
                       KzPoolTagText(record->info.tag).c_str());
        }
        size = record->info.size;
        type = record->info.type;
        mapped = record->rounded != 0 ? record->rounded : IsPageBlockSize(type, size) ? size : 0;
        if (IsPageBlockSize(type, size) && KzMmViewsOfRange(block, size) != 0) {
            KzBugCheck(PROCESS_HAS_LOCKED_PAGES,
                       "%s of %p, whose pages are still mapped into a user process", caller, block);
        }
        pool.bytes -= size;
        pool.blocks.Erase(block);
    }
    if (mapped > size) {
        // The bytes behind a rounded block are reachable again, as those of any spare block.
        ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(block) + size, mapped - size);
    }
    if (mapped != 0) {
        if (!KeepSpare(pool, block, mapped)) {
            FreeMemory(block, type, mapped);  // unmapped: a later touch faults
        }
        return;
    }
    // AddressSanitizer makes a freed heap block inaccessible itself (a late touch is reported);
    // the fill would only fault in the pages of a large block that were never touched.
    if constexpr (!kAddressSanitizer) {
        std::memset(block, kFreedFillByte, size);
    }
    FreeMemory(block, type, size);
}

VOID ExFreePoolWithTag(PVOID block, ULONG tag) {
    FreeBlock(block, &tag, "ExFreePoolWithTag");
}

VOID ExFreePool(PVOID block) {
    FreeBlock(block, nullptr, "ExFreePool");
}

void KzPoolFailNthAllocation(ULONG n) {
    std::lock_guard<std::mutex> guard(Pool().lock);
    Pool().failCountdown = n;
    Pool().ArmLocked();
}

void KzPoolSetFailureHook(KzPoolFailureHook hook) {
    Pool().hook.store(hook);
}

void KzPoolFailAllAllocations(bool on) {
    std::lock_guard<std::mutex> guard(Pool().lock);
    Pool().failAll = on;
    Pool().ArmLocked();
}

ULONGLONG KzPoolMark() {
    std::lock_guard<std::mutex> guard(Pool().lock);
    return Pool().sequence;
}

std::vector<KzPoolBlockInfo> KzPoolOutstandingSince(ULONGLONG mark) {
    std::vector<KzPoolBlockInfo> found;
    {
        std::lock_guard<std::mutex> guard(Pool().lock);
        Pool().blocks.ForEach([&](const void*, const BlockRecord& record) {
            if (record.info.sequence > mark) {
                found.push_back(record.info);
            }
        });
    }
    std::sort(found.begin(), found.end(), [](const KzPoolBlockInfo& a, const KzPoolBlockInfo& b) {
        return a.sequence < b.sequence;
    });
    return found;
}

std::size_t KzPoolOutstandingCount() {
    std::lock_guard<std::mutex> guard(Pool().lock);
    return Pool().blocks.Size();
}

SIZE_T KzPoolOutstandingBytes() {
    std::lock_guard<std::mutex> guard(Pool().lock);
    return Pool().bytes;
}

std::string KzPoolLeakReport(ULONGLONG mark) {
    std::vector<KzPoolBlockInfo> leaked = KzPoolOutstandingSince(mark);
    if (leaked.empty()) {
        return "";
    }
    std::string report = std::to_string(leaked.size()) + " pool block(s) leaked:\n";
    for (const KzPoolBlockInfo& info : leaked) {
        char line[128];
        std::snprintf(line, sizeof line, "  tag '%s' %zu bytes at %p (allocation #%llu)\n",
                      KzPoolTagText(info.tag).c_str(), info.size, info.address,
                      static_cast<unsigned long long>(info.sequence));
        report += line;
    }
    return report;
}

void KzPoolReset() {
    std::vector<BlockRecord> blocks;
    {
        std::lock_guard<std::mutex> guard(Pool().lock);
        Pool().blocks.ForEach(
            [&](const void*, const BlockRecord& record) { blocks.push_back(record); });
        Pool().blocks.Clear();
        Pool().bytes = 0;
        Pool().failCountdown = 0;
        Pool().failAll = false;
        Pool().ArmLocked();
        Pool().hook.store(nullptr);
    }
    for (const BlockRecord& record : blocks) {
        const KzPoolBlockInfo& block = record.info;
        SIZE_T bytes = block.size;
        // A zeroed block rounded up to pages of its own is unmapped whole, as FreeBlock does.
        if (record.rounded != 0) {
            ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(block.address) + block.size,
                                        record.rounded - block.size);
            bytes = record.rounded;
        }
        FreeMemory(block.address, block.type, bytes);
    }
}

bool KzPoolIsInPageBlock(const void* start, SIZE_T bytes) {
    const auto* first = static_cast<const char*>(start);
    bool found = false;
    std::lock_guard<std::mutex> guard(Pool().lock);
    Pool().blocks.ForEach([&](const void* address, const BlockRecord& record) {
        const auto* base = static_cast<const char*>(address);
        if (IsPageBlockSize(record.info.type, record.info.size) && first >= base &&
            first + bytes <= base + record.info.size) {
            found = true;
        }
    });
    return found;
}

void* KzPoolObject::operator new(std::size_t size, POOL_TYPE poolType) noexcept {
    return ExAllocatePoolWithTag(poolType, size, KZ_POOL_OBJECT_TAG);
}

void* KzPoolObject::operator new(std::size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
    return ExAllocatePoolWithTag(poolType, size, tag);
}

void KzPoolObject::operator delete(void* block) noexcept {
    if (block != nullptr) {
        ExFreePool(block);
    }
}

void KzPoolObject::operator delete(void* block, POOL_TYPE) noexcept {
    KzPoolObject::operator delete(block);
}

void KzPoolObject::operator delete(void* block, POOL_TYPE, ULONG) noexcept {
    KzPoolObject::operator delete(block);
}
