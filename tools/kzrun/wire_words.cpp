#include "tools/kzrun/wire_words.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "tools/kzrun/power_of_two.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the wire words are stored as they are");

// A sample's word on the wire for an integer width (`top` is 2^(bits - 1)): rounded to the
// step, clipped to the range, NaN as 0. std::rint rounds as std::nearbyint does (they differ
// only in the inexact flag, which nothing reads) and compiles inline where nearbyint is a
// library call.
std::uint32_t WireWord(float value, double top) {
    double v = std::rint(static_cast<double>(value) * top);
    if (!(v < top)) {
        v = std::isnan(v) ? 0.0 : top - 1.0;
    } else if (v < -top) {
        v = -top;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

}  // namespace

void KzEncodeWireSample(float value, std::uint32_t bits, std::uint8_t* out) {
    if (bits == 32) {
        std::memcpy(out, &value, 4);
        return;
    }
    const std::uint32_t word = WireWord(value, KzPowerOfTwo(static_cast<int>(bits) - 1));
    for (std::uint32_t b = 0; b < bits / 8; ++b) {
        out[b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
}

void KzEncodeWire(const float* in, std::uint32_t bits, std::size_t samples, std::uint8_t* out) {
    // Each width with its size fixed. A 24-bit word is stored as four little-endian bytes whose
    // last the next sample's store overwrites; only the last sample is put byte by byte.
    switch (bits) {
        case 16: {
            const double top = KzPowerOfTwo(15);
            for (std::size_t i = 0; i < samples; ++i) {
                const auto word = static_cast<std::uint16_t>(WireWord(in[i], top));
                std::memcpy(out + 2 * i, &word, 2);  // little-endian, as the wire
            }
            break;
        }
        case 24: {
            const double top = KzPowerOfTwo(23);
            std::size_t i = 0;
            for (; i + 1 < samples; ++i) {
                const std::uint32_t word = WireWord(in[i], top);
                std::memcpy(out + 3 * i, &word, 4);  // little-endian, as the wire
            }
            if (i < samples) {
                KzEncodeWireSample(in[i], 24, out + 3 * i);
            }
            break;
        }
        default:
            for (std::size_t i = 0; i < samples; ++i) {
                KzEncodeWireSample(in[i], bits, out + i * (bits / 8));
            }
            break;
    }
}

float KzDecodeWireSample(const std::uint8_t* in, std::uint32_t bits) {
    if (bits == 32) {
        float value;
        std::memcpy(&value, in, 4);
        return value;
    }
    std::uint32_t word = 0;
    for (std::uint32_t b = 0; b < bits / 8; ++b) {
        word |= static_cast<std::uint32_t>(in[b]) << (8 * b);
    }
    const std::uint32_t shift = 32 - bits;
    const auto value = static_cast<std::int32_t>(word << shift) >> shift;  // sign-extended
    // Scaling by a power of two is exact: the bits of std::ldexp(value, 1 - bits).
    return static_cast<float>(static_cast<double>(value) *
                              KzPowerOfTwo(1 - static_cast<int>(bits)));
}

void KzDecodeWire(const std::uint8_t* bytes, std::uint32_t bits, std::size_t samples, float* out) {
    // The integer widths with their sizes fixed, so that each sample is a few loads and shifts:
    // the same words and the same exact scaling as KzDecodeWireSample.
    if (bits == 16) {
        const double scale = KzPowerOfTwo(-15);
        for (std::size_t i = 0; i < samples; ++i) {
            const auto value = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            out[i] = static_cast<float>(static_cast<double>(value) * scale);
        }
        return;
    }
    if (bits == 24) {
        const double scale = KzPowerOfTwo(-23);
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint32_t word = static_cast<std::uint32_t>(bytes[3 * i]) << 8 |
                                       static_cast<std::uint32_t>(bytes[3 * i + 1]) << 16 |
                                       static_cast<std::uint32_t>(bytes[3 * i + 2]) << 24;
            const auto value = static_cast<std::int32_t>(word) >> 8;  // sign-extended
            out[i] = static_cast<float>(static_cast<double>(value) * scale);
        }
        return;
    }
    const std::uint32_t sampleBytes = bits / 8;
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = KzDecodeWireSample(bytes + i * sampleBytes, bits);
    }
}
