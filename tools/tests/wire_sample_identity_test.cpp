// The runner's wire-sample conversion against the library-call form it replaced: decoding every
// 16-bit word and every 24-bit word, and encoding a sweep of floats (inside and beyond full
// scale, subnormal, infinite, NaN) must give the bits std::ldexp gave.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/power_of_two.h"

namespace {

float ReferenceDecode(std::int32_t value, std::uint32_t bits) {
    return static_cast<float>(std::ldexp(static_cast<double>(value), 1 - static_cast<int>(bits)));
}

std::uint32_t ReferenceEncode(float value, std::uint32_t bits) {
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    double v = std::nearbyint(static_cast<double>(value) * top);
    if (!(v < top)) {
        v = std::isnan(v) ? 0.0 : top - 1.0;
    } else if (v < -top) {
        v = -top;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) &
           ((bits == 32 ? 0u : 1u << bits) - 1u);
}

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

TEST(WireSampleIdentity, PowerOfTwoIsLdexpOfOne) {
    for (int e = -1100; e <= 1100; ++e) {
        EXPECT_EQ(KzPowerOfTwo(e), std::ldexp(1.0, e)) << e;
    }
}

TEST(WireSampleIdentity, DecodesEveryWordAsBefore) {
    for (std::uint32_t bits : {16u, 24u}) {
        const std::uint32_t words = 1u << bits;
        for (std::uint32_t w = 0; w < words; ++w) {
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(w),
                                           static_cast<std::uint8_t>(w >> 8),
                                           static_cast<std::uint8_t>(w >> 16)};
            const std::uint32_t shift = 32 - bits;
            const auto value = static_cast<std::int32_t>(w << shift) >> shift;
            ASSERT_EQ(Bits(KzDecodeWireSample(bytes, bits)), Bits(ReferenceDecode(value, bits)))
                << bits << "-bit word " << w;
        }
    }
}

TEST(WireSampleIdentity, EncodesFloatsAsBefore) {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 3.5f,
                                 -7.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    for (std::uint32_t i = 0; i < 200000; ++i) {
        values.push_back(static_cast<float>(i) / 100000.0f - 1.0f);
        values.push_back(static_cast<float>(i) * 3.0517578125e-05f * 0.999f - 3.0f);
    }
    for (std::uint32_t bits : {16u, 24u}) {
        for (float v : values) {
            std::uint8_t out[4] = {};
            KzEncodeWireSample(v, bits, out);
            std::uint32_t word = 0;
            for (std::uint32_t b = 0; b < bits / 8; ++b) {
                word |= static_cast<std::uint32_t>(out[b]) << (8 * b);
            }
            ASSERT_EQ(word, ReferenceEncode(v, bits)) << bits << "-bit, " << v;
        }
    }
}

}  // namespace
