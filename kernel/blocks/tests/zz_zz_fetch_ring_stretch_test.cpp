// The stretches of a ring a call fetches ahead (fetch_ring_stretch.h): every stretch lies in the
// ring and takes no more than the cap and the ring hold, a stretch that runs past the ring's end
// wraps to its start, the reads between the two ends given are inside it, and an empty ring, a
// NaN delay or a position outside the ring fetch nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/blocks/common/fetch_ring_stretch.h"

// Its own namespace: the test files compile in batches, whose file-local names meet.
namespace fetch_ring_stretch {
namespace {

// Whether ring index i lies in the stretch (wrapping at the ring's end).
bool Covers(const KzRingStretch& s, std::uint32_t length, std::uint32_t i) {
    const std::uint32_t offset = i >= s.from ? i - s.from : i + length - s.from;
    return offset < s.count;
}

// The indexes a read `back` samples behind `position` takes: its sample and the one before.
void ExpectReadCovered(const KzRingStretch& s, std::uint32_t length, std::uint32_t position,
                       float back) {
    const auto whole = static_cast<std::uint32_t>(back);
    const std::uint32_t at = (position + length - whole % length) % length;
    EXPECT_TRUE(Covers(s, length, at)) << "back " << back;
    EXPECT_TRUE(Covers(s, length, (at + length - 1) % length)) << "back " << back;
}

TEST(FetchRingStretch, ReadStretchesLieInTheRingAndCoverTheirReads) {
    struct Case {
        std::uint32_t length;
        std::uint32_t position;
        float first;
        float last;
    };
    const Case cases[] = {
        {100800, 50000, 24000.0f, 23873.0f},  // a tap's block, far from both ends
        {100800, 10, 40.5f, -87.0f},          // the nearest reads past the position: limited
        {100800, 10, 200.0f, 73.25f},         // wraps past index 0 to the ring's end
        {1000, 999, 998.9f, 871.0f},          // from the first index on
        {512, 0, 511.0f, 384.0f},             // the farthest read the ring allows
        {512, 300, 5000.0f, 4873.0f},         // delays past the length read as the length
        {4096, 2000, 300.0f, 300.0f},         // one read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.length << " " << c.position << " " << c.first);
        const KzRingStretch s = KzReadStretch(c.length, c.position, c.first, c.last);
        EXPECT_LT(s.from, c.length);
        EXPECT_GE(s.count, 2u);
        EXPECT_LE(s.count, KZ_FETCH_MOST_SAMPLES);
        EXPECT_LE(s.count, c.length);
        const float top = static_cast<float>(c.length - 1);
        for (float back : {c.first, c.last, 0.5f * (c.first + c.last)}) {
            ExpectReadCovered(s, c.length, c.position, std::fmin(std::fmax(back, 0.0f), top));
        }
    }
}

TEST(FetchRingStretch, FarApartReadsAndWholeRingsAreCapped) {
    // Reads a whole ring apart: the stretch from the farthest on, no more than the cap.
    const KzRingStretch whole = KzReadStretch(100800, 7, 100799.0f, 0.0f);
    EXPECT_EQ(whole.count, KZ_FETCH_MOST_SAMPLES);
    EXPECT_EQ(whole.from, 7u);  // the sample before the read a whole ring back: the position
    // A ring shorter than the cap: never more than the ring.
    const KzRingStretch small = KzReadStretch(300, 299, 299.0f, 0.0f);
    EXPECT_EQ(small.count, 300u);
    EXPECT_LT(small.from, 300u);
    // Writes: from the position, at most the cap and the ring.
    EXPECT_EQ(KzWriteStretch(100800, 100790, 128).from, 100790u);
    EXPECT_EQ(KzWriteStretch(100800, 100790, 128).count, 128u);
    EXPECT_EQ(KzWriteStretch(100800, 0, 100800).count, KZ_FETCH_MOST_SAMPLES);
    EXPECT_EQ(KzWriteStretch(64, 3, 128).count, 64u);
}

TEST(FetchRingStretch, EmptyRingsNaNDelaysAndOutsidePositionsFetchNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(KzReadStretch(0, 0, 10.0f, 5.0f).count, 0u);
    EXPECT_EQ(KzReadStretch(1000, 1000, 10.0f, 5.0f).count, 0u);
    EXPECT_EQ(KzReadStretch(1000, 5, nan, 5.0f).count, 0u);
    EXPECT_EQ(KzReadStretch(1000, 5, 10.0f, nan).count, 0u);
    EXPECT_EQ(KzWriteStretch(0, 0, 128).count, 0u);
    EXPECT_EQ(KzWriteStretch(1000, 1000, 128).count, 0u);
    EXPECT_EQ(KzWriteStretch(1000, 5, 0).count, 0u);
    // Infinite delays are limited as any other.
    const float inf = std::numeric_limits<float>::infinity();
    const KzRingStretch s = KzReadStretch(1000, 5, inf, -inf);
    EXPECT_LT(s.from, 1000u);
    EXPECT_EQ(s.count, KZ_FETCH_MOST_SAMPLES);
}

TEST(FetchRingStretch, FetchingChangesNothingAndTakesEmptyLines) {
    // The fetches only hint: a line's samples and position stay as they were, with and without a
    // ring, for stretches that wrap and ones that take the whole ring.
    for (std::uint32_t length : {0u, 300u, 512u, 4096u}) {
        KzDelayLine line(length);
        for (std::uint32_t i = 0; i < length; ++i) {
            line.Ring()[i] = static_cast<float>(i);
        }
        line.SetPosition(length != 0 ? length - 1 : 0);
        for (std::uint32_t frames : {0u, 1u, 128u, 4096u}) {
            KzFetchLineCall(line, 0.0f, static_cast<float>(length), frames);
        }
        KzFetchBytes(line.Ring(), length * sizeof(float));
        EXPECT_EQ(line.Length(), length);
        EXPECT_EQ(line.Position(), length != 0 ? length - 1 : 0);
        for (std::uint32_t i = 0; i < length; ++i) {
            ASSERT_EQ(line.Ring()[i], static_cast<float>(i));
        }
    }
}

}  // namespace
}  // namespace fetch_ring_stretch
