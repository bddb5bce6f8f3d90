// Tracked pool: garbage-filled blocks, leak reports, failure injection and
// the verifier's checks on frees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/io/mdl.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pool_fill.h"
#include "platform/kernel/pool_zero.h"

namespace {

constexpr ULONG kTag = KzPoolTag("KzT1");

class KernelPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { mark_ = KzPoolMark(); }
    void TearDown() override {
        KzPoolFailNthAllocation(0);
        KzPoolFailAllAllocations(false);
        EXPECT_EQ(KzPoolLeakReport(mark_), "");
    }
    ULONGLONG mark_ = 0;
};

TEST_F(KernelPoolTest, FreshBlocksAreNotZeroed) {
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 64, kTag));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(block[i], KZ_POOL_FILL_BYTE);
    }
    ExFreePoolWithTag(block, kTag);
}

bool AllBytesAre(const UCHAR* block, SIZE_T size, UCHAR value) {
    return std::all_of(block, block + size, [value](UCHAR byte) { return byte == value; });
}

// A page block's pages are reused after a free (a stream's stop and start); whatever the last
// owner left in them never shows through a fresh block, heap or pages, small or large (a large
// heap block is zeroed by its mapping, not by a fill), filled or zeroed.
TEST_F(KernelPoolTest, ZeroedAndFilledBlocksNeverShowAFreedBlocksBytes) {
    for (const SIZE_T size : {SIZE_T{3} * KZ_PAGE_SIZE, SIZE_T{100}, SIZE_T{300} * 1024 + 12}) {
        SCOPED_TRACE(size);
        auto* zeroed = static_cast<UCHAR*>(ExAllocatePoolZero(NonPagedPool, size, kTag));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_TRUE(AllBytesAre(zeroed, size, 0));
        EXPECT_EQ(KzPoolIsInPageBlock(zeroed, size), size % KZ_PAGE_SIZE == 0);
#if defined(__SANITIZE_ADDRESS__)
        // A block that does not end at a page's end: the bytes behind it are out of reach.
        if (size % KZ_PAGE_SIZE != 0) {
            EXPECT_TRUE(__asan_address_is_poisoned(zeroed + size));
        }
#endif
        std::memset(zeroed, 0x5A, size);
        ExFreePoolWithTag(zeroed, kTag);
        EXPECT_FALSE(KzPoolIsInPageBlock(zeroed, 1));
#if defined(__SANITIZE_ADDRESS__)
        // Kept for reuse or not, a freed block is out of reach: a late touch is reported.
        EXPECT_TRUE(__asan_address_is_poisoned(zeroed));
        EXPECT_TRUE(__asan_address_is_poisoned(zeroed + size - 1));
#endif

        auto* again = static_cast<UCHAR*>(ExAllocatePoolZero(NonPagedPool, size, kTag));
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(AllBytesAre(again, size, 0));
#if defined(__SANITIZE_ADDRESS__)
        if (size % KZ_PAGE_SIZE != 0) {
            EXPECT_TRUE(__asan_address_is_poisoned(again + size));
        }
#endif
        std::memset(again, 0x5A, size);
        ExFreePoolWithTag(again, kTag);

        auto* filled = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
        ASSERT_NE(filled, nullptr);
        EXPECT_TRUE(AllBytesAre(filled, size, KZ_POOL_FILL_BYTE));
        ExFreePoolWithTag(filled, kTag);
    }
}

// With the fill limited (the fuzz fixtures), a block is the fill up to the limit and zero behind
// it, heap or pages, fresh or reused: still never a freed block's bytes.
TEST_F(KernelPoolTest, ALimitedFillLeavesZeroBehindIt) {
    constexpr SIZE_T kLimit = KZ_PAGE_SIZE;
    KzPoolLimitFill(kLimit);
    for (const SIZE_T size :
         {SIZE_T{100}, SIZE_T{3} * KZ_PAGE_SIZE, SIZE_T{20} * 1024 + 12, SIZE_T{300} * 1024 + 12}) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 2; ++round) {
            auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, size, kTag));
            ASSERT_NE(block, nullptr);
            const SIZE_T filled = std::min(size, kLimit);
            EXPECT_TRUE(AllBytesAre(block, filled, KZ_POOL_FILL_BYTE)) << round;
            // A reused page block may be filled whole; a fresh one or a heap block is zero.
            const UCHAR* tail = block + filled;
            EXPECT_TRUE(AllBytesAre(tail, size - filled, 0) ||
                        AllBytesAre(tail, size - filled, KZ_POOL_FILL_BYTE))
                << round;
            std::memset(block, 0x5A, size);
            ExFreePoolWithTag(block, kTag);
        }
    }
    KzPoolLimitFill(SIZE_MAX);
    auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 3 * KZ_PAGE_SIZE, kTag));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 3 * KZ_PAGE_SIZE, KZ_POOL_FILL_BYTE));
    ExFreePoolWithTag(block, kTag);
}

TEST_F(KernelPoolTest, LeakReportNamesTagSizeAndOrder) {
    PVOID kept = ExAllocatePoolWithTag(NonPagedPool, 40, kTag);
    PVOID freed = ExAllocatePoolWithTag(NonPagedPool, 8, KzPoolTag("KzT2"));
    ExFreePool(freed);
    std::vector<KzPoolBlockInfo> outstanding = KzPoolOutstandingSince(mark_);
    ASSERT_EQ(outstanding.size(), 1u);
    EXPECT_EQ(outstanding[0].address, kept);
    EXPECT_EQ(outstanding[0].size, 40u);
    EXPECT_EQ(outstanding[0].tag, kTag);
    std::string report = KzPoolLeakReport(mark_);
    EXPECT_NE(report.find("1 pool block(s) leaked"), std::string::npos) << report;
    EXPECT_NE(report.find("tag 'KzT1' 40 bytes"), std::string::npos) << report;
    ExFreePoolWithTag(kept, kTag);
    EXPECT_EQ(KzPoolLeakReport(mark_), "");
}

TEST_F(KernelPoolTest, BlocksAllocatedAfterFreesAreRecordedAsTheirOwn) {
    // The records of freed blocks serve the next blocks: each must hold its new block's address,
    // size, tag and order, whatever block it recorded before.
    PVOID old[3];
    for (int i = 0; i < 3; ++i) {
        old[i] = ExAllocatePoolWithTag(NonPagedPool, 16 + i, kTag);
    }
    for (PVOID block : old) {
        ExFreePoolWithTag(block, kTag);
    }
    const ULONG tags[] = {KzPoolTag("KzT2"), KzPoolTag("KzT3"), KzPoolTag("KzT4"),
                          KzPoolTag("KzT5")};
    PVOID fresh[4];
    for (int i = 0; i < 4; ++i) {
        fresh[i] = ExAllocatePoolWithTag(PagedPool, 100 + i, tags[i]);
        ASSERT_NE(fresh[i], nullptr);
    }
    const std::vector<KzPoolBlockInfo> outstanding = KzPoolOutstandingSince(mark_);
    ASSERT_EQ(outstanding.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(outstanding[i].address, fresh[i]);
        EXPECT_EQ(outstanding[i].size, 100u + i);
        EXPECT_EQ(outstanding[i].tag, tags[i]);
        EXPECT_EQ(outstanding[i].type, PagedPool);
    }
    EXPECT_LT(outstanding[0].sequence, outstanding[3].sequence);
    for (int i = 0; i < 4; ++i) {
        ExFreePoolWithTag(fresh[i], tags[i]);
    }
}

TEST_F(KernelPoolTest, FailNthAllocationFailsExactlyThatOne) {
    KzPoolFailNthAllocation(3);
    PVOID first = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    PVOID second = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    PVOID third = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    PVOID fourth = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    for (PVOID p : {first, second, fourth}) {
        ExFreePoolWithTag(p, kTag);
    }
}

TEST_F(KernelPoolTest, FailAllAllocations) {
    KzPoolFailAllAllocations(true);
    EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 4, kTag), nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 4, kTag), nullptr);
    KzPoolFailAllAllocations(false);
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
    EXPECT_NE(block, nullptr);
    ExFreePool(block);
}

struct Counted : KzPoolObject {
    static inline int constructed = 0;
    Counted() { ++constructed; }
    virtual ~Counted() = default;
    char payload[24];
};

TEST_F(KernelPoolTest, PoolObjectsAreTrackedAndAFailedNewRunsNoConstructor) {
    Counted::constructed = 0;
    Counted* object = new (NonPagedPool) Counted;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(KzPoolOutstandingSince(mark_).size(), 1u);
    delete object;
    KzPoolFailNthAllocation(1);
    EXPECT_EQ(new (NonPagedPool) Counted, nullptr);
    EXPECT_EQ(Counted::constructed, 1);
}

TEST(KernelPoolDeathTest, BadFreesAreBugChecks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PVOID block = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
            ExFreePool(block);
            ExFreePool(block);
        },
        "BAD_POOL_CALLER.*not an allocated pool block");
    int local = 0;
    EXPECT_DEATH(ExFreePool(&local), "BAD_POOL_CALLER");
    EXPECT_DEATH(
        {
            PVOID block = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
            ExFreePoolWithTag(block, KzPoolTag("Oops"));
        },
        "with tag 'Oops'; it was allocated with tag 'KzT1'");
    EXPECT_DEATH(
        {
            KIRQL old = KeRaiseIrqlToDpcLevel();
            (void)old;
            ExAllocatePoolWithTag(PagedPool, 4, kTag);
        },
        "paged pool allocation at IRQL 2");
}

}  // namespace
