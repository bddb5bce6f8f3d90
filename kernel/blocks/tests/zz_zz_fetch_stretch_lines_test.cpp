// The stretch of a ring fetched line by line with nothing around it (fetch_ring_stretch.h): its
// runs of indexes take each sample of the stretch once, in the ring, wrapping at its end, and no
// more than the ring; its last index is the last run's; fetching and reading its pages change
// nothing, for any ring start, wrap and length, and take empty rings and stretches.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/blocks/common/fetch_ring_stretch.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace fetch_stretch_lines {
namespace {

TEST(FetchStretchLines, RunsSplitAtTheRingsEndAndTakeNoMoreThanTheRing) {
    struct Case {
        std::uint32_t length;
        std::uint32_t from;
        std::uint32_t count;
        std::uint32_t head;
        std::uint32_t wrapped;
    };
    const Case cases[] = {
        {74400, 62399, 66, 66, 0},  // a tank's read stretch, far from the end
        {74400, 74335, 65, 65, 0},  // ends on the ring's last sample
        {74400, 74336, 65, 64, 1},  // one sample past it: index 0
        {74400, 74399, 65, 1, 64},  // from the last sample on
        {240, 200, 65, 40, 25},     // a short allpass line that wraps
        {240, 0, 240, 240, 0},      // the whole ring
        {240, 100, 500, 140, 100},  // longer than the ring: the ring once
        {240, 240, 10, 0, 0},       // a start outside the ring
        {0, 0, 10, 0, 0},           // an empty ring
        {240, 10, 0, 0, 0},         // an empty stretch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " " << c.from << " " << c.count);
        const KzStretchRuns runs = KzRunsOfStretch(c.length, {c.from, c.count});
        EXPECT_EQ(runs.head, c.head);
        EXPECT_EQ(runs.wrapped, c.wrapped);
    }
}

TEST(FetchStretchLines, RunsCoverEachSampleOnceAndEndOnTheStretchsLast) {
    for (std::uint32_t length : {1u, 17u, 240u, 512u, 1000u}) {
        for (std::uint32_t from = 0; from < length; from += (length > 50 ? 7 : 1)) {
            for (std::uint32_t count = 1; count <= length; count += (length > 50 ? 13 : 1)) {
                SCOPED_TRACE(::testing::Message() << length << " " << from << " " << count);
                const KzStretchRuns runs = KzRunsOfStretch(length, {from, count});
                ASSERT_EQ(runs.head + runs.wrapped, count);
                ASSERT_LE(from + runs.head, length);
                ASSERT_LE(runs.wrapped, from);  // the wrapped run stops short of the start
                std::vector<int> taken(length, 0);
                for (std::uint32_t k = 0; k < runs.head; ++k) {
                    ++taken[from + k];
                }
                for (std::uint32_t k = 0; k < runs.wrapped; ++k) {
                    ++taken[k];
                }
                for (std::uint32_t k = 0; k < count; ++k) {
                    ASSERT_EQ(taken[(from + k) % length], 1) << "sample " << k;
                }
                const std::uint32_t last =
                    runs.wrapped != 0 ? runs.wrapped - 1 : from + runs.head - 1;
                ASSERT_EQ(KzStretchLast(length, {from, count}), last);
            }
        }
    }
}

TEST(FetchStretchLines, FetchingChangesNothing) {
    // Rings starting at every offset within a cache line, stretches that wrap, cross a page, take
    // the whole ring or nothing: the samples stay as they were.
    std::vector<float> storage(4096 + 16);
    for (std::uint32_t offset = 0; offset < 16; ++offset) {
        for (std::uint32_t length : {0u, 1u, 240u, 4096u}) {
            float* const ring = storage.data() + offset;
            for (std::uint32_t i = 0; i < length; ++i) {
                ring[i] = static_cast<float>(i);
            }
            const KzRingStretch stretches[] = {{0, length},
                                               {length != 0 ? length - 1 : 0, 65},
                                               {length / 2, 1000},
                                               {3, 0},
                                               {length, 65}};
            for (const KzRingStretch& s : stretches) {
                KzFetchStretchLines(ring, length, s);
                KzFetchStretchLines(nullptr, length, s);
            }
            KzFetchBytes(ring, length * sizeof(float));
            for (std::uint32_t i = 0; i < length; ++i) {
                ASSERT_EQ(ring[i], static_cast<float>(i)) << offset << " " << length;
            }
        }
    }
}

}  // namespace
}  // namespace fetch_stretch_lines
