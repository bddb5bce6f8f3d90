// The large-page pool: blocks at their alignment that do not overlap, freed blocks taken again,
// regions advised for 2 MB pages and unmapped when their last block goes, failures answered
// with null, and the lock keeping threads' blocks apart. Sanitizer builds hand out the heap:
// what only the regions show is checked where there are regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/large_page_pool.h"

namespace large_page_pool_test {

struct Block {
    void* address;
    SIZE_T bytes;
    SIZE_T alignment;
};

bool OnRegions() {
    void* probe = KzAllocateLargePagePool(16, 16);
    const bool regions = KzLargePagePoolQuery().regions != 0;
    KzFreeLargePagePool(probe, 16, 16);
    return regions;
}

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// The VmFlags of the mapping that holds `p`, from /proc/self/smaps.
std::string MappingFlags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-') {
            inside = Address(p) >= start && Address(p) < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

// Sizes from one byte to past a region, plain and aligned; each block written whole.
const std::pair<SIZE_T, SIZE_T> kSizes[] = {
    {1, 16},          {16, 16},        {24, 16},      {100, 64},      {129, 16},
    {1000, 16},       {4096, 4096},    {5000, 16},    {40960, 4096},  {70000, 16},
    {300000, 16},     {786432, 16},    {1100000, 64}, {2u << 20, 16}, {(2u << 20) + 1, 16},
    {5u << 20, 4096}, {17u << 20, 16},
};

TEST(LargePagePool, BlocksLieAtTheirAlignmentApartAndAllComeBack) {
    std::vector<Block> blocks;
    for (int copy = 0; copy < 3; ++copy) {
        for (const auto& [bytes, alignment] : kSizes) {
            void* p = KzAllocateLargePagePool(bytes, alignment);
            ASSERT_NE(p, nullptr) << bytes;
            EXPECT_EQ(Address(p) % alignment, 0u) << bytes;
            std::memset(p, copy + 1, bytes);
            blocks.push_back({p, bytes, alignment});
        }
    }
    EXPECT_EQ(KzLargePagePoolQuery().blocks, blocks.size());
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return Address(a.address) < Address(b.address);
    });
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_LE(Address(blocks[i - 1].address) + blocks[i - 1].bytes, Address(blocks[i].address));
    }
    if (OnRegions()) {
        // Every block of a region or less lies within one region, on memory advised for 2 MB
        // pages.
        for (const Block& b : blocks) {
            if (b.bytes <= KZ_LARGE_PAGE_BYTES) {
                EXPECT_EQ(Address(b.address) / KZ_LARGE_PAGE_BYTES,
                          (Address(b.address) + b.bytes - 1) / KZ_LARGE_PAGE_BYTES);
            }
            EXPECT_NE(MappingFlags(b.address).find(" hg"), std::string::npos) << b.bytes;
        }
    }
    for (const Block& b : blocks) {
        KzFreeLargePagePool(b.address, b.bytes, b.alignment);
    }
    const KzLargePagePoolUsage usage = KzLargePagePoolQuery();
    EXPECT_EQ(usage.blocks, 0u);
    EXPECT_EQ(usage.regions, 0u);
    EXPECT_EQ(usage.regionBytes, 0u);
    EXPECT_EQ(usage.askedBytes, 0u);
}

// A freed block is the next one of its size; a region stays while any block of it lives, and
// what the blocks take over what they ask stays within a quarter.
TEST(LargePagePool, FreedBlocksAreTakenAgainAndRegionsGoWhenEmpty) {
    if (!OnRegions()) {
        GTEST_SKIP() << "the heap hands out the blocks";
    }
    std::vector<void*> small;
    for (int i = 0; i < 1000; ++i) {
        small.push_back(KzAllocateLargePagePool(200, 16));
        ASSERT_NE(small.back(), nullptr);
    }
    void* const freed = small[500];
    KzFreeLargePagePool(freed, 200, 16);
    void* const again = KzAllocateLargePagePool(200, 16);
    EXPECT_EQ(again, freed);
    small[500] = again;
    void* const big = KzAllocateLargePagePool(600000, 16);
    ASSERT_NE(big, nullptr);
    const KzLargePagePoolUsage both = KzLargePagePoolQuery();
    EXPECT_EQ(both.regions, 1u);  // the big block beside the small ones
    for (void* p : small) {
        KzFreeLargePagePool(p, 200, 16);
    }
    EXPECT_EQ(KzLargePagePoolQuery().regions, 1u);  // held by the big block
    KzFreeLargePagePool(big, 600000, 16);
    EXPECT_EQ(KzLargePagePoolQuery().regions, 0u);

    // Many blocks of sizes between the classes: the regions hold at most a quarter more.
    std::vector<Block> blocks;
    for (SIZE_T bytes = 100; bytes < (SIZE_T{3} << 20); bytes = bytes * 9 / 8 + 1) {
        for (int i = 0; i < 4; ++i) {
            blocks.push_back({KzAllocateLargePagePool(bytes, 16), bytes, 16});
            ASSERT_NE(blocks.back().address, nullptr);
        }
    }
    const KzLargePagePoolUsage usage = KzLargePagePoolQuery();
    EXPECT_LE(usage.regionBytes, usage.askedBytes + usage.askedBytes / 4 + KZ_LARGE_PAGE_BYTES);
    for (const Block& b : blocks) {
        KzFreeLargePagePool(b.address, b.bytes, b.alignment);
    }
    EXPECT_EQ(KzLargePagePoolQuery().regions, 0u);
}

TEST(LargePagePool, FailuresAnswerNull) {
    EXPECT_EQ(KzAllocateLargePagePool(100, 48), nullptr);        // no power of two
    EXPECT_EQ(KzAllocateLargePagePool(100, 4u << 20), nullptr);  // past a region
    EXPECT_EQ(KzAllocateLargePagePool(SIZE_T{1} << 50, 16), nullptr);
    // Pool's failure injection fails these too.
    KzPoolFailNthAllocation(1);
    EXPECT_EQ(KzAllocateLargePagePool(100, 16), nullptr);
    void* p = KzAllocateLargePagePool(100, 16);
    EXPECT_NE(p, nullptr);
    KzFreeLargePagePool(p, 100, 16);
    EXPECT_EQ(KzLargePagePoolQuery().blocks, 0u);
}

TEST(LargePagePool, ThreadsGetBlocksOfTheirOwn) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> bad(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad] {
            std::vector<Block> mine;
            for (int i = 0; i < 3000; ++i) {
                const SIZE_T bytes = 16 + static_cast<SIZE_T>((i * 7919 + t * 104729) % 70000);
                if (i % 3 == 2 && !mine.empty()) {
                    const Block b = mine[static_cast<std::size_t>(i) % mine.size()];
                    const auto* bytesOf = static_cast<const unsigned char*>(b.address);
                    bad[t] += bytesOf[0] != t + 1 || bytesOf[b.bytes - 1] != t + 1;
                    KzFreeLargePagePool(b.address, b.bytes, b.alignment);
                    mine[static_cast<std::size_t>(i) % mine.size()] = mine.back();
                    mine.pop_back();
                }
                void* p = KzAllocateLargePagePool(bytes, 16);
                std::memset(p, t + 1, bytes);
                mine.push_back({p, bytes, 16});
            }
            for (const Block& b : mine) {
                const auto* bytesOf = static_cast<const unsigned char*>(b.address);
                bad[t] += bytesOf[0] != t + 1 || bytesOf[b.bytes - 1] != t + 1;
                KzFreeLargePagePool(b.address, b.bytes, b.alignment);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(bad[t], 0) << t;
    }
    EXPECT_EQ(KzLargePagePoolQuery().blocks, 0u);
    EXPECT_EQ(KzLargePagePoolQuery().regionBytes, 0u);
}

TEST(LargePagePoolDeathTest, FreesOfWhatWasNotHandedOutAreBugChecks) {
    if (!OnRegions()) {
        GTEST_SKIP() << "the heap hands out the blocks";
    }
    void* p = KzAllocateLargePagePool(1000, 16);
    EXPECT_DEATH(KzFreeLargePagePool(p, 5000, 16), "BAD_POOL_CALLER");
    EXPECT_DEATH(KzFreeLargePagePool(static_cast<char*>(p) + 16, 1000, 16), "BAD_POOL_CALLER");
    int local = 0;
    EXPECT_DEATH(KzFreeLargePagePool(&local, 4, 16), "BAD_POOL_CALLER");
    KzFreeLargePagePool(p, 1000, 16);
}

}  // namespace large_page_pool_test
