// The comparison the identity tests share: every value bit for bit except that any NaN matches any
// NaN, whatever its sign and payload. A NaN must still differ from every number and infinity, and
// signed zeros and neighbouring denormals from each other.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "kernel/engine/tests/support/identity_signals.h"

namespace {

using kz_test::SameBits;

float FromBits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

struct BitsCase {
    std::uint32_t a;
    std::uint32_t b;
    bool same;
};

TEST(IdentitySameBits, NaNsAreOneClassAndEverythingElseIsExact) {
    const BitsCase cases[] = {
        {0x7FC00000u, 0x7FC00000u, true},   // the same quiet NaN
        {0x7FC00000u, 0xFFC00000u, true},   // quiet NaNs of either sign
        {0x7FC00001u, 0xFFA00000u, true},   // other payloads, one signalling
        {0x7F800001u, 0x7FFFFFFFu, true},   // the smallest and largest NaN encodings
        {0x7FC00000u, 0x7F800000u, false},  // a NaN is not infinity
        {0xFF800000u, 0xFFC00000u, false},  // nor minus infinity
        {0x7FC00000u, 0x00000000u, false},  // nor zero
        {0x7F800000u, 0xFF800000u, false},  // infinities of either sign
        {0x00000000u, 0x80000000u, false},  // signed zeros
        {0x00000001u, 0x00000002u, false},  // neighbouring denormals
        {0x80000001u, 0x80000001u, true},   // one negative denormal
        {0x3F800000u, 0x3F800001u, false},  // one step apart
    };
    for (const BitsCase& c : cases) {
        EXPECT_EQ(SameBits(FromBits(c.a), FromBits(c.b)), c.same) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(SameBits(FromBits(c.b), FromBits(c.a)), c.same) << std::hex << c.b << " " << c.a;
    }
}

TEST(IdentitySameBits, ArraysMatchOnlyWhereEveryValueDoes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float a[] = {1.0f, nan, -0.0f, 3e38f};
    const float b[] = {1.0f, -nan, -0.0f, 3e38f};
    const float c[] = {1.0f, -nan, 0.0f, 3e38f};
    EXPECT_TRUE(SameBits(a, b, 4));
    EXPECT_FALSE(SameBits(a, c, 4));
    EXPECT_TRUE(SameBits(a, c, 2));  // only the first n are compared
    EXPECT_TRUE(SameBits(a, c, 0));
}

}  // namespace
