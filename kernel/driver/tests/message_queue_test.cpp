// KzMessageQueueBase's ring and KzMessageQueue's locked queue with its event.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/driver/threads/message_queue.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/machine_thread.h"
#include "platform/kernel/machine_wait.h"

namespace {

class MessageQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { mark_ = KzPoolMark(); }
    void TearDown() override {
        KzPoolFailNthAllocation(0);
        EXPECT_EQ(KzPoolLeakReport(mark_), "");
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked());
    }
    ULONGLONG mark_ = 0;
};

// Each case fills the ring with whole entries until Put refuses one, then drains it in order. With
// 801 bytes and 8-byte entries, 100 entries use 800 bytes and the one byte kept free leaves the
// ring full; 401 is the same with 50 entries. With 16000 bytes and 16-byte entries, 999 entries
// use 15984 bytes, so 16 bytes remain but only 15 may be used. The 1000th Put fails while IsFull
// stays false, which is why IsFull is expected only when capacity % entrySize == 1.
TEST_F(MessageQueueTest, RingsHoldWholeEntriesAndKeepOneByteFree) {
    struct Case {
        ULONG capacity;
        ULONG entrySize;
        ULONG entries;
    };
    for (Case c : {Case{801, 8, 100}, Case{401, 8, 50}, Case{16000, 16, 999}}) {
        KzMessageQueue queue;
        ASSERT_TRUE(queue.Allocate(c.capacity));
        EXPECT_EQ(queue.control->capacity, c.capacity);
        UCHAR entry[16];
        for (ULONG i = 0; i < c.entries; ++i) {
            // The whole entry is filled with the low byte of i, so entry[0] names the entry; past
            // 255 both this and the check below wrap modulo 256.
            std::memset(entry, static_cast<int>(i), sizeof entry);
            ASSERT_EQ(queue.Put(c.entrySize, entry), c.entrySize) << "entry " << i;
        }
        // A refused Put returns 0, not a partial count.
        EXPECT_EQ(queue.Put(c.entrySize, entry), 0u) << c.capacity;
        EXPECT_EQ(queue.IsFull(), c.capacity % c.entrySize == 1);
        for (ULONG i = 0; i < c.entries; ++i) {
            ASSERT_EQ(queue.Get(c.entrySize, entry), c.entrySize);
            // Entries come back in the order they were put.
            EXPECT_EQ(entry[0], static_cast<UCHAR>(i));
        }
        EXPECT_TRUE(queue.IsEmpty());
    }
}

TEST_F(MessageQueueTest, WriteThatWrapsStoresTheEndThenTheStartAndReadsInOrder) {
    KzMessageQueueBase ring;
    UCHAR storage[24];
    ASSERT_TRUE(ring.Attach(storage, sizeof storage));
    // 5 bytes left before the end, the read index past 8.
    ring.control->readIndex = 12;
    ring.control->writeIndex = 19;
    const UCHAR message[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ring.Write(8, message), 8u);
    EXPECT_EQ(std::memcmp(storage + 19, message, 5), 0);
    EXPECT_EQ(std::memcmp(storage, message + 5, 3), 0);
    EXPECT_EQ(ring.control->writeIndex, 3u);
    // Moving the read index to 19 skips the 7 bytes at 12..18, so the next read starts at the
    // wrapped message.
    ring.control->readIndex = 19;  // drop the bytes queued before
    UCHAR out[8] = {};
    // The read wraps the same way: 5 bytes from 19..23, then 3 from 0..2.
    EXPECT_EQ(ring.Read(8, out), 8u);
    EXPECT_EQ(std::memcmp(out, message, 8), 0);
    EXPECT_TRUE(ring.IsEmpty());
}

// A 9-byte ring holds at most 8 bytes. An index equal to the capacity still reads as a valid
// position. The next write places its first byte at data[0].
TEST_F(MessageQueueTest, AnIndexAtTheEndWrapsOnTheNextAccess) {
    KzMessageQueueBase ring;
    ASSERT_TRUE(ring.Allocate(9));
    UCHAR a[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(ring.Write(8, a), 8u);
    UCHAR out[8];
    ASSERT_EQ(ring.Read(8, out), 8u);
    ring.control->readIndex = 9;  // "at the end"
    ring.control->writeIndex = 9;
    // Equal indices mean empty, even when both sit at the capacity.
    EXPECT_TRUE(ring.IsEmpty());
    UCHAR b[8] = {2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(ring.Write(8, b), 8u);
    EXPECT_EQ(ring.data[0], 2);
    EXPECT_EQ(ring.Read(8, out), 8u);
    EXPECT_EQ(std::memcmp(out, b, 8), 0);
}

// Allocate(21) leaves 20 usable bytes. Write takes either the whole request or nothing. Read
// returns whatever is queued, up to the amount asked.
TEST_F(MessageQueueTest, WriteIsAllOrNothingAndReadIsPartial) {
    KzMessageQueueBase ring;
    UCHAR data[16] = {};
    // Both calls return 0 before any storage is attached or allocated.
    EXPECT_EQ(ring.Write(8, data), 0u);  // unattached
    EXPECT_EQ(ring.Read(8, data), 0u);
    ASSERT_TRUE(ring.Allocate(21));
    EXPECT_EQ(ring.Write(0, data), 0u);
    EXPECT_EQ(ring.Write(8, nullptr), 0u);
    ASSERT_EQ(ring.Write(16, data), 16u);
    // 16 of 20 bytes are used, so an 8-byte write is refused whole and the 4 bytes stay free.
    EXPECT_EQ(ring.Write(8, data), 0u);  // 4 bytes free: nothing written
    EXPECT_EQ(ring.Write(4, data), 4u);
    EXPECT_TRUE(ring.IsFull());
    UCHAR out[32];
    EXPECT_EQ(ring.Read(0, out), 0u);
    EXPECT_EQ(ring.Read(8, nullptr), 0u);
    EXPECT_EQ(ring.Read(16, out), 16u);
    EXPECT_EQ(ring.Read(16, out), 4u);  // 16 asked, 4 queued
    ring.Write(8, data);
    // Clear empties the ring without reading it, so the 8 bytes just written are gone.
    ring.Clear();
    EXPECT_TRUE(ring.IsEmpty());
    ring.Release();
    // Release detaches the ring; after it, every Read and Write returns 0 as in the unattached
    // case above.
    EXPECT_FALSE(ring.attached);
}

TEST_F(MessageQueueTest, ReadOf16With8QueuedReturns8) {
    KzMessageQueue queue;
    ASSERT_TRUE(queue.Allocate(801));
    const UCHAR entry[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(queue.Put(8, entry), 8u);
    UCHAR out[16];
    // Get returns only the 8 bytes queued, although 16 were asked.
    EXPECT_EQ(queue.Get(16, out), 8u);
    EXPECT_EQ(std::memcmp(out, entry, 8), 0);
}

TEST_F(MessageQueueTest, GetWaitOnAnEmptyQueueAnswersZeroAfterTheTimeOut) {
    KzMessageQueue queue;
    ASSERT_TRUE(queue.Allocate(801));
    UCHAR out[8];
    LONGLONG before = KzClockNow();
    // The third argument is the time-out. It ends with a return of 0, not an error status.
    EXPECT_EQ(queue.GetWait(8, out, 1), 0u);
    EXPECT_GE(KzClockNow() - before, 10000);  // 1 ms
}

// The thread waits until some thread waits on itemEvent before it puts. This means the main
// thread's Get is already blocked, and the Put must wake it rather than leave data behind for Get
// to find.
TEST_F(MessageQueueTest, GetWaitsForAPutFromDispatchLevel) {
    KzMessageQueue queue;
    ASSERT_TRUE(queue.Allocate(801));
    KzMachineThread completion([&] {
        // 60000 bounds the wait, so a Get that never blocks fails the test instead of hanging it.
        ASSERT_TRUE(KzRunUntil([&] { return KzWaitersOn(queue.itemEvent.Object()) != 0; }, 60000));
        KIRQL old = KeRaiseIrqlToDpcLevel();  // completion routines put at DISPATCH_LEVEL
        // The pointer's own bytes are queued. Get copies them back into got, which must then hold
        // the queue's address.
        PVOID record = &queue;
        EXPECT_EQ(queue.Put(sizeof record, &record), sizeof record);
        KeLowerIrql(old);
    });
    PVOID got = nullptr;
    EXPECT_EQ(queue.Get(sizeof got, &got), sizeof got);
    EXPECT_EQ(got, &queue);
    completion.Join();
}

// Wake lets a blocked Get return 0 with nothing queued. The waker waits for a waiter first, for
// the same reason as the test above.
TEST_F(MessageQueueTest, WakeReleasesAWaitingGetWithNothing) {
    KzMessageQueue queue;
    ASSERT_TRUE(queue.Allocate(801));
    KzMachineThread waker([&] {
        ASSERT_TRUE(KzRunUntil([&] { return KzWaitersOn(queue.itemEvent.Object()) != 0; }, 60000));
        queue.Wake();
    });
    UCHAR out[8];
    EXPECT_EQ(queue.Get(8, out), 0u);
    waker.Join();
}

TEST_F(MessageQueueTest, AllocationFailureLeavesTheQueueUnattached) {
    // Allocate must fail and stay unattached whether the first or the second pool allocation
    // fails.
    for (ULONG failing = 1; failing <= 2; ++failing) {
        KzMessageQueueBase ring;
        KzPoolFailNthAllocation(failing);
        EXPECT_FALSE(ring.Allocate(801));
        EXPECT_FALSE(ring.attached);
    }
    KzMessageQueueBase ring;
    UCHAR storage[8];
    KzPoolFailNthAllocation(1);
    // Attach with caller storage still depends on one pool allocation; when it fails, Attach
    // returns false.
    EXPECT_FALSE(ring.Attach(storage, sizeof storage));
    // A zero capacity is refused.
    EXPECT_FALSE(ring.Allocate(0));
}

// AttachShared uses a control record the caller owns. It writes the storage size into that record
// as the capacity, and it does not take ownership of the storage. Each tampered record breaks a
// different rule. Capacity 4096 does not match the 17 bytes attached. Read index 18 lies past
// capacity 17. Write index 4000 lies past it too. In each case Read and Write return 0 and IsEmpty
// reports empty, although 8 bytes were written before.
TEST_F(MessageQueueTest, ASharedControlRecordThatWasTamperedWithIsRefused) {
    KzQueueControl control;
    UCHAR storage[17];
    KzMessageQueueBase ring;
    ASSERT_TRUE(ring.AttachShared(&control, storage, sizeof storage));
    EXPECT_EQ(control.capacity, 17u);
    EXPECT_FALSE(ring.ownsStorage);
    UCHAR data[8] = {};
    ASSERT_EQ(ring.Write(8, data), 8u);
    struct Tamper {
        ULONG capacity;
        ULONG read;
        ULONG write;
    };
    for (Tamper t : {Tamper{4096, 0, 8}, Tamper{17, 18, 8}, Tamper{17, 0, 4000}}) {
        control.capacity = t.capacity;
        control.readIndex = t.read;
        control.writeIndex = t.write;
        UCHAR out[8];
        EXPECT_EQ(ring.Read(8, out), 0u);
        EXPECT_EQ(ring.Write(8, data), 0u);
        EXPECT_TRUE(ring.IsEmpty());
    }
}

}  // namespace
