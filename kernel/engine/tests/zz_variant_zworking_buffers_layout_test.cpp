// Where channel B's own working buffers and the split sets lie against the bus set: on cache
// lines of their own, apart from one another, and at page offsets no bus buffer has (a load of
// one buffer waiting on a store to another at the same offset within a page).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/variant/variant_run_plan.h"

namespace working_buffers_layout {

struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;
};

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

std::size_t PageOffset(std::uintptr_t at) {
    return at % kPageBytes;
}

TEST(VariantWorkingBuffersLayout, BusSetBuffersStartOnCacheLines) {
    KzEngineBusSet buses;
    for (std::uint32_t i = 0; i < KZ_BUS_BUFFER_COUNT; ++i) {
        EXPECT_EQ(Address(buses.Buffer(i)) % kLineBytes, 0u) << "buffer " << i;
    }
}

// The bus set's first buffer at page offsets across a page, on and off a cache line's start
// (the offsets are all the layout reads of it).
TEST(VariantWorkingBuffersLayout, OwnAndSplitBuffersApartFromEachOtherAndTheBuses) {
    for (const std::size_t busOffset : {std::size_t{0}, std::size_t{16}, std::size_t{48},
                                        std::size_t{448}, std::size_t{3968}, std::size_t{4080}}) {
        SCOPED_TRACE(busOffset);
        const auto* busBase = reinterpret_cast<const float*>(std::uintptr_t{1} << 20 | busOffset);
        std::vector<std::size_t> busOffsets;
        for (std::uint32_t k = 0; k < KZ_BUS_BUFFER_COUNT; ++k) {
            busOffsets.push_back(PageOffset(Address(busBase) + k * kBufferBytes));
        }

        KzWorkingBuffers w(busBase);
        ASSERT_NE(w.arena, nullptr);
        const Range arena{Address(w.arena), Address(w.arena) + KzWorkingBuffers::kBytes};
        const Range own{Address(w.own[0]), Address(w.own[0]) + kOwnBuffers * kBufferBytes};
        const Range splits{Address(w.splits),
                           Address(w.splits) + kMaxSplits * sizeof(KzSplitBufferSet)};
        for (const Range& r : {own, splits}) {
            EXPECT_GE(r.begin, arena.begin);
            EXPECT_LE(r.end, arena.end);
        }
        EXPECT_TRUE(own.end <= splits.begin || splits.end <= own.begin);

        std::vector<std::size_t> ownOffsets;
        for (std::uint32_t i = 0; i < kOwnBuffers; ++i) {
            const std::uintptr_t at = Address(w.own[i]);
            EXPECT_EQ(at % kLineBytes, 0u) << "own " << i;
            ownOffsets.push_back(PageOffset(at));
            for (const std::size_t bus : busOffsets) {
                EXPECT_NE(PageOffset(at), bus) << "own " << i;
            }
        }
        for (std::uint32_t j = 0; j < kMaxSplits; ++j) {
            for (std::uint32_t m = 0; m < kSplitBuffers; ++m) {
                const std::uintptr_t at = Address(w.splits[j].buffer[m]);
                EXPECT_EQ(at % kLineBytes, 0u) << "split " << j << "/" << m;
                for (const std::size_t other : busOffsets) {
                    EXPECT_NE(PageOffset(at), other) << "split " << j << "/" << m;
                }
                for (const std::size_t other : ownOffsets) {
                    EXPECT_NE(PageOffset(at), other) << "split " << j << "/" << m;
                }
            }
        }
    }
}

}  // namespace working_buffers_layout
