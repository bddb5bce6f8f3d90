// Byte ring: the regions of the documented cases, the overwrite flag, failures that move nothing
// yet answer the regions they found, and random operations against a simple reference model (a
// bounded byte queue).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "kernel/driver/audio/ring_buffer.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"

namespace {

class RingBufferTest : public KzPoolCleanTest {};

struct Span {
    std::uint64_t offset;
    std::uint32_t length;
};

// The region's two parts as offsets from the ring's base (null parts as {0, 0}).
void ExpectRegion(const KzRingBuffer& ring, const KzRingRegion& r, std::uint32_t status, Span first,
                  Span second = {0, 0}) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.firstLength, first.length);
    if (first.length != 0) {
        EXPECT_EQ(static_cast<std::uint64_t>(r.first - ring.base()), first.offset);
    }
    EXPECT_EQ(r.secondLength, second.length);
    if (second.length != 0) {
        EXPECT_EQ(static_cast<std::uint64_t>(r.second - ring.base()), second.offset);
    }
}

TEST_F(RingBufferTest, WrapSplitsTheRegions) {
    // 16 bytes: write 12, read 8, write 10 -> [12,16) + [0,6), wrapped; read 14 -> [8,16) + [0,6).
    KzRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(16));
    ExpectRegion(ring, ring.WriteRegion(12), KZ_RING_OK, {0, 12});
    ExpectRegion(ring, ring.ReadRegion(8), KZ_RING_OK, {0, 8});
    ExpectRegion(ring, ring.WriteRegion(10), KZ_RING_OK, {12, 4}, {0, 6});
    EXPECT_TRUE(ring.wrapped());
    EXPECT_TRUE(ring.CanRead(14));
    EXPECT_FALSE(ring.CanRead(15));
    EXPECT_TRUE(ring.CanWrite(2));
    EXPECT_FALSE(ring.CanWrite(3));
    ExpectRegion(ring, ring.ReadRegion(14), KZ_RING_OK, {8, 8}, {0, 6});
    EXPECT_FALSE(ring.wrapped());
    EXPECT_EQ(ring.TotalWritten(), 22u);
    EXPECT_EQ(ring.TotalRead(), 22u);
}

TEST_F(RingBufferTest, OverwriteLosesTheOldestBytesAndEndsFull) {
    KzRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(16));
    ring.SetOverwrite(true);
    std::vector<std::uint8_t> first(10), second(10);
    for (int i = 0; i < 10; ++i) {
        first[i] = static_cast<std::uint8_t>(i);
        second[i] = static_cast<std::uint8_t>(100 + i);
    }
    ASSERT_TRUE(ring.Write(first.data(), 10));  // R at 0, W at 10
    // Larger than the ring: refused, nothing moves.
    ExpectRegion(ring, ring.WriteRegion(20), KZ_RING_TOO_LARGE, {0, 0});
    EXPECT_EQ(ring.writeOffset(), 10u);
    // 10 more: [10,16) + [0,4), status 1, R and W at 4, full.
    const KzRingRegion r = ring.WriteRegion(10);
    ExpectRegion(ring, r, KZ_RING_OVERFLOW, {10, 6}, {0, 4});
    std::memcpy(r.first, second.data(), 6);
    std::memcpy(r.second, second.data() + 6, 4);
    EXPECT_EQ(ring.readOffset(), 4u);
    EXPECT_EQ(ring.writeOffset(), 4u);
    EXPECT_TRUE(ring.CanRead(16));
    EXPECT_FALSE(ring.CanWrite(1));
    // The oldest kept bytes are first[4..9], then the ten new ones.
    std::vector<std::uint8_t> out(16);
    const KzRingRegion all = ring.ReadRegion(16);
    ExpectRegion(ring, all, KZ_RING_OK, {4, 12}, {0, 4});
    std::memcpy(out.data(), all.first, 12);
    std::memcpy(out.data() + 12, all.second, 4);
    const std::vector<std::uint8_t> expected = {4,   5,   6,   7,   8,   9,   100, 101,
                                                102, 103, 104, 105, 106, 107, 108, 109};
    EXPECT_EQ(out, expected);
}

TEST_F(RingBufferTest, FailuresMoveNothingButAnswerTheRegionsFound) {
    KzRingBuffer ring;
    std::uint8_t byte = 0x5A;
    // No buffer.
    EXPECT_EQ(ring.WriteRegion(1).status, KZ_RING_INCONSISTENT);
    EXPECT_EQ(ring.ReadRegion(1).status, KZ_RING_INCONSISTENT);
    EXPECT_FALSE(ring.Write(&byte, 1));
    EXPECT_FALSE(ring.Read(&byte, 1));

    ASSERT_TRUE(ring.Allocate(16));
    // Reading 1 byte from an empty ring: status 2, empty region.
    ExpectRegion(ring, ring.ReadRegion(1), KZ_RING_UNDERFLOW, {0, 0});

    std::vector<std::uint8_t> data(16, 0x11);
    ASSERT_TRUE(ring.Write(data.data(), 12));
    ASSERT_TRUE(ring.Read(data.data(), 8));  // R 8, W 12
    // 13 bytes do not fit in the 12 free: status 1 with the free space found, [12,16) + [0,8);
    // nothing moves.
    ExpectRegion(ring, ring.WriteRegion(13), KZ_RING_OVERFLOW, {12, 4}, {0, 8});
    EXPECT_EQ(ring.writeOffset(), 12u);
    EXPECT_EQ(ring.TotalWritten(), 12u);
    std::vector<std::uint8_t> big(13, 0x77);
    EXPECT_FALSE(ring.Write(big.data(), 13));
    EXPECT_EQ(ring.writeOffset(), 12u);
    EXPECT_TRUE(ring.CanRead(4));
    EXPECT_FALSE(ring.CanRead(5));
    // Wrapped, W 6 and R 8: a write of 3 finds [6,8) only.
    ASSERT_TRUE(ring.Write(big.data(), 10));  // readable 14
    ExpectRegion(ring, ring.WriteRegion(3), KZ_RING_OVERFLOW, {6, 2});
    // A read of more than is held answers both readable parts, [8,16) + [0,6), and copies them;
    // they stay unread.
    ExpectRegion(ring, ring.ReadRegion(15), KZ_RING_UNDERFLOW, {8, 8}, {0, 6});
    std::vector<std::uint8_t> dest(16, 0x33);
    EXPECT_FALSE(ring.Read(dest.data(), 15));
    EXPECT_EQ(dest[0], 0x11);
    EXPECT_EQ(dest[13], 0x77);
    EXPECT_EQ(dest[14], 0x33);
    EXPECT_EQ(ring.readOffset(), 8u);
    EXPECT_EQ(ring.TotalRead(), 8u);
    EXPECT_TRUE(ring.CanRead(14));
    // Null data with a length.
    EXPECT_FALSE(ring.Write(nullptr, 1));
    EXPECT_FALSE(ring.Read(nullptr, 1));
}

TEST_F(RingBufferTest, AttachAllocateReleaseAndReset) {
    std::vector<std::uint8_t> storage(32);
    KzRingBuffer ring;
    EXPECT_FALSE(ring.IsReady());
    EXPECT_FALSE(ring.Attach(nullptr, 32));
    EXPECT_FALSE(ring.Attach(storage.data(), 0));
    EXPECT_FALSE(ring.Allocate(0));
    ASSERT_TRUE(ring.Attach(storage.data(), 32));
    EXPECT_TRUE(ring.IsReady());
    EXPECT_FALSE(ring.Attach(storage.data(), 32));  // a buffer exists
    EXPECT_FALSE(ring.Allocate(8));
    std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ring.Write(bytes, 5));
    EXPECT_EQ(storage[4], 5);
    ring.Reset();
    EXPECT_FALSE(ring.CanRead(1));
    EXPECT_TRUE(ring.CanWrite(32));
    EXPECT_EQ(ring.TotalWritten(), 0u);
    ring.Release();  // the caller's storage stays
    EXPECT_FALSE(ring.IsReady());
    ASSERT_TRUE(ring.Allocate(8));
    KzPoolFailNthAllocation(1);
    KzRingBuffer other;
    EXPECT_FALSE(other.Allocate(8));
    EXPECT_FALSE(other.IsReady());
}

TEST_F(RingBufferTest, DispatchSidesTakeTheLockWithoutRaising) {
    KzRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(64));
    ring.SetDpcFlags(true, true);
    std::uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    std::uint8_t out[8] = {};
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    EXPECT_TRUE(ring.Write(bytes, 8));
    EXPECT_TRUE(ring.Read(out, 8));
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(0, std::memcmp(bytes, out, 8));
    // A passive side raises for the time it holds the lock and comes back down.
    ring.SetDpcFlags(false, false);
    EXPECT_TRUE(ring.Write(bytes, 8));
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(RingBufferDeathTest, DispatchFlagsPickTheLockThatDoesNotRaise) {
    // Ending at DISPATCH_LEVEL above holds for a ring that always raised too; what shows the flags
    // at work is that a side flagged as DISPATCH takes the lock without raising, which the
    // verifier refuses at PASSIVE_LEVEL.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KzRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(64));
    std::uint8_t bytes[8] = {};
    ring.SetDpcFlags(false, true);
    EXPECT_DEATH(ring.Write(bytes, 8), "KeAcquireSpinLockAtDpcLevel at IRQL 0");
    ring.SetDpcFlags(true, false);
    EXPECT_TRUE(ring.Write(bytes, 8));
    EXPECT_DEATH(ring.Read(bytes, 8), "KeAcquireSpinLockAtDpcLevel at IRQL 0");
    ring.Release();
}

// Random writes and reads (some too large, some with nothing to read) against a byte queue.
void RunAgainstModel(bool overwrite, std::uint32_t seed) {
    SCOPED_TRACE(testing::Message() << "overwrite " << overwrite << " seed " << seed);
    constexpr std::uint32_t kSize = 37;
    KzRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(kSize));
    ring.SetOverwrite(overwrite);
    std::deque<std::uint8_t> model;
    std::uint64_t written = 0, read = 0;
    std::mt19937 random(seed);
    std::uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        const auto n = static_cast<std::uint32_t>(random() % (kSize + 4));
        if (random() % 2 == 0) {
            std::vector<std::uint8_t> data(n);
            for (auto& b : data) {
                b = next++;
            }
            const bool fits = n <= kSize - model.size();
            const bool stored = n <= kSize && (fits || overwrite);
            // An overwriting write stores its bytes but answers its status, 1.
            ASSERT_EQ(ring.Write(data.data(), n), fits) << "step " << step << " write " << n;
            if (stored) {
                for (std::uint8_t b : data) {
                    if (model.size() == kSize) {
                        model.pop_front();
                    }
                    model.push_back(b);
                }
                written += n;
            }
        } else {
            std::vector<std::uint8_t> out(n + 1, 0xCC);
            const bool enough = n <= model.size();
            ASSERT_EQ(ring.Read(out.data(), n), enough) << "step " << step << " read " << n;
            if (enough) {
                for (std::uint32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(out[i], model.front()) << "step " << step;
                    model.pop_front();
                }
                read += n;
            } else {
                // What was found is copied, the oldest byte first, and stays unread.
                ASSERT_TRUE(out[0] == 0xCC || out[0] == model.front()) << "step " << step;
            }
        }
        ASSERT_TRUE(ring.CanRead(model.size()));
        ASSERT_FALSE(ring.CanRead(model.size() + 1));
        ASSERT_TRUE(ring.CanWrite(kSize - model.size()));
        ASSERT_FALSE(ring.CanWrite(kSize - model.size() + 1));
        ASSERT_EQ(ring.TotalWritten(), written);
        ASSERT_EQ(ring.TotalRead(), read);
    }
}

TEST_F(RingBufferTest, RandomOperationsMatchAReferenceQueue) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        RunAgainstModel(false, seed);
        RunAgainstModel(true, seed);
    }
}

}  // namespace
