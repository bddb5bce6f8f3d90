// Test signals for checks that a rewritten loop gives the same bits as the loop it replaces:
// ordinary noise, silence, denormals of both signs, and two kinds of out-of-range input (values
// near the float limit that overflow a recursion, and samples a few times full scale).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace kz_test {

enum class IdentitySignal { kNoise, kSilence, kDenormals, kHuge, kOverRange };

inline const char* IdentitySignalName(IdentitySignal s) {
    switch (s) {
        case IdentitySignal::kNoise:
            return "noise";
        case IdentitySignal::kSilence:
            return "silence";
        case IdentitySignal::kDenormals:
            return "denormals";
        case IdentitySignal::kHuge:
            return "huge";
        case IdentitySignal::kOverRange:
            return "over-range";
    }
    return "?";
}

// Sample i of signal s on the given channel (channels differ, so stereo paths see two signals).
inline float IdentitySignalAt(IdentitySignal s, std::uint32_t i, std::uint32_t channel = 0) {
    const std::uint32_t h = (i + 11u * channel + 3u) * 2654435761u ^ (i >> 3) * 2246822519u;
    switch (s) {
        case IdentitySignal::kNoise:
            return static_cast<float>(h % 20001u) / 10000.0f - 1.0f;
        case IdentitySignal::kSilence:
            return 0.0f;
        case IdentitySignal::kDenormals: {
            const std::uint32_t bits = (1u + h % 0x007FFFFFu) | ((i & 1u) << 31);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case IdentitySignal::kHuge:
            return i % 3 == 0 ? 3e38f : -1e38f;
        case IdentitySignal::kOverRange:
            return (h % 5 == 0 ? 0.1f : 1.0f) * (i % 2 == 0 ? 4.0f : -3.0f);
    }
    return 0.0f;
}

// How GoogleTest prints a signal in a failure message.
inline void PrintTo(IdentitySignal s, std::ostream* os) {
    *os << IdentitySignalName(s);
}

// A parameterised test's name for its signal: "over_range" for "over-range" (a test name takes
// letters, digits and underscores only). Takes a testing::TestParamInfo<IdentitySignal>.
struct IdentitySignalTestName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        std::string name = IdentitySignalName(info.param);
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    }
};

// Whether a loop and the loop it replaces gave the same value: the same bits, signed zeros,
// denormals and infinities included, except that every NaN equals every other NaN. Where both
// operands of an operation are NaN, IEEE 754 leaves open which one comes out, and an optimiser
// that swaps the operands of a commutative operation (as GCC may from -O1) returns the other one,
// with its sign and payload; "the same result" can honestly mean only "a NaN" there.
inline bool SameBits(float a, float b) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(a);
    const std::uint32_t y = std::bit_cast<std::uint32_t>(b);
    constexpr std::uint32_t kMagnitude = 0x7FFFFFFFu;
    constexpr std::uint32_t kInfinity = 0x7F800000u;
    return x == y || ((x & kMagnitude) > kInfinity && (y & kMagnitude) > kInfinity);
}

// The same for n values side by side.
inline bool SameBits(const float* a, const float* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!SameBits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace kz_test
