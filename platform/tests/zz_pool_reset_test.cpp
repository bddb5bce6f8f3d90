// KzPoolReset with a live block of every kind the pool hands out: heap, whole pages, and a zeroed
// block rounded up to pages of its own.
#include <gtest/gtest.h>

#include "platform/io/mdl.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pool_zero.h"

namespace pool_reset_test {

constexpr ULONG kTag = KzPoolTag("KzRs");

TEST(PoolResetTest, FreesEveryKindOfBlock) {
    for (int round = 0; round < 2; ++round) {  // the second on what the first reset left
        ASSERT_NE(ExAllocatePoolWithTag(NonPagedPool, 100, kTag), nullptr);
        ASSERT_NE(ExAllocatePoolWithTag(NonPagedPool, 3 * KZ_PAGE_SIZE, kTag), nullptr);
        ASSERT_NE(ExAllocatePoolZero(NonPagedPool, 3 * KZ_PAGE_SIZE + 100, kTag), nullptr);
        KzPoolReset();
        EXPECT_EQ(KzPoolOutstandingCount(), 0u);
        EXPECT_EQ(KzPoolOutstandingBytes(), 0u);
    }
}

}  // namespace pool_reset_test
