#include "kernel/blocks/common/random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The target runtime's generator written out independently: 64-bit arithmetic, explicit wrap.
int ReferenceRand(std::uint64_t& state) {
    state = (state * 214013u + 2531011u) % 4294967296u;
    return static_cast<int>((state / 65536u) % 32768u);
}

TEST(KzRandomTest, SeedZeroIsItsOwnSeed) {
    // srand(0) seeds with 0 itself (a runtime that maps 0 to 1 would give 41 first).
    KzSrand(0);
    const int expected[] = {38, 7719, 21238, 2437, 8855, 11797};
    for (int v : expected) {
        EXPECT_EQ(KzRand(), v);
    }
}

TEST(KzRandomTest, SeedOneGivesTheWellKnownSequence) {
    KzSrand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int v : expected) {
        EXPECT_EQ(KzRand(), v);
    }
}

TEST(KzRandomTest, MatchesTheLcgOverManyStepsAndStaysInRange) {
    for (std::uint32_t seed : {0u, 12345u, 0xFFFFFFFFu}) {
        KzSrand(seed);
        std::uint64_t state = seed;
        for (int i = 0; i < 100000; ++i) {
            const int v = KzRand();
            ASSERT_EQ(v, ReferenceRand(state)) << "seed " << seed << " step " << i;
            ASSERT_LE(v, KzRandom::kMax);
        }
    }
}

TEST(KzRandomTest, OneGeneratorIsShared) {
    EXPECT_EQ(&KzRandom::Shared(), &KzRandom::Shared());
    KzSrand(0);
    EXPECT_EQ(KzRandom::Shared().Next(), 38);
    EXPECT_EQ(KzRand(), 7719);  // the shorthand continues the same sequence
}

}  // namespace
