#include "tools/kzrun/wire_words.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// WireWord of four samples at once, in single precision. value * top is exact in a float as in a
// double (top is a power of two: only the exponent moves, and past the float range the product is
// an infinity that clips as the double's too-large value does). NaN becomes 0, and the product
// is clipped to [-top, top - 1] before it is rounded: every value there rounds into the range
// (its ends are integers), and beyond it the double's rounded value was clipped to the same end.
// The conversion rounds to nearest even, as std::rint in the default rounding mode.
__m128i WireWords4(const float* in, float top) {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(in), _mm_set1_ps(top));
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(top - 1.0f)), _mm_set1_ps(-top));
    return _mm_cvtps_epi32(v);
}
#endif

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
            std::size_t i = 0;
#if defined(__SSE2__)
            // Eight words at a time, packed to 16 bits (they are in range: no saturation).
            for (; i + 8 <= samples; i += 8) {
                const auto t = static_cast<float>(top);
                const __m128i words =
                    _mm_packs_epi32(WireWords4(in + i, t), WireWords4(in + i + 4, t));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), words);
            }
#endif
            for (; i < samples; ++i) {
                const auto word = static_cast<std::uint16_t>(WireWord(in[i], top));
                std::memcpy(out + 2 * i, &word, 2);  // little-endian, as the wire
            }
            break;
        }
        case 24: {
            const double top = KzPowerOfTwo(23);
            std::size_t i = 0;
#if defined(__SSE2__)
            // Four words at a time; while a later sample follows, each is stored as above.
            for (; i + 5 <= samples; i += 4) {
                std::uint32_t words[4];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(words),
                                 WireWords4(in + i, static_cast<float>(top)));
                for (std::size_t k = 0; k < 4; ++k) {
                    std::memcpy(out + 3 * (i + k), &words[k], 4);
                }
            }
#endif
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
