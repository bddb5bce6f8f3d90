// The writers' per-sample loops, apart from the selection of a writer from a format
// (pcm_writer.cpp): every stream's set runs one, and the fuzz build compiles them without the
// compare hooks that the selection keeps.
#include "kernel/engine/audio/pcm_writer.h"

#include <bit>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"

namespace {

void Store16(std::uint8_t* p, std::int32_t s) {
    const auto u = static_cast<std::uint32_t>(s);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

void Store24(std::uint8_t* p, std::int32_t s) {
    const auto u = static_cast<std::uint32_t>(s);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
}

void StoreFloat(std::uint8_t* p, float v) {
    std::memcpy(p, &v, sizeof v);
}

using KzDouble4 = double __attribute__((vector_size(32)));
using KzUint64x2 = std::uint64_t __attribute__((vector_size(16)));
using KzInt16x8 = std::int16_t __attribute__((vector_size(16)));

// KzLimitAndTruncate by lane. The SSE minimum and maximum answer their second operand for a NaN,
// as the comparisons there let a NaN through; a lane that is not a number then becomes 0 before
// the conversion (which would answer the integer indefinite for it).
KzInt4 LimitAndTruncate4(KzFloat4 v, float lo, float hi) {
    KzFloat4 c = KzLaneMin(KzSplat<KzFloat4>(hi), v);
    c = KzLaneMax(KzSplat<KzFloat4>(lo), c);
    c = v == v ? c : KzSplat<KzFloat4>(0.0f);
    return __builtin_convertvector(c, KzInt4);
}

// KzFloatToPcm16 and KzFloatToPcm24 of four samples.
KzInt4 FloatToPcm16x4(KzFloat4 x, float sign) {
    const KzFloat4 s = KzSplat<KzFloat4>(sign) * x;
    const KzDouble4 d = __builtin_convertvector(s, KzDouble4) * 32767.0;
    return LimitAndTruncate4(__builtin_convertvector(d, KzFloat4), -32767.0f, 32767.0f);
}

KzInt4 FloatToPcm24x4(KzFloat4 x, float sign) {
    const KzFloat4 scaled = KzSplat<KzFloat4>(sign) * x * KzSplat<KzFloat4>(8388607.0f);
    return LimitAndTruncate4(scaled, -8388607.0f, 8388606.0f);
}

// Two frames (left, right, left, right) as two 48-bit words, each frame's six bytes least
// significant first: the low three bytes of each sample, side by side.
KzUint64x2 Frames24(KzInt4 pair) {
    const auto w = reinterpret_cast<KzUint64x2>(pair);
    return (w & 0xFFFFFFull) | ((w >> 8) & 0xFFFFFF000000ull);
}

static_assert(std::endian::native == std::endian::little,
              "the words below are stored as the bytes of the wire format");
void StoreBytes(std::uint8_t* p, std::uint64_t w, std::uint32_t bytes) {
    std::memcpy(p, &w, bytes);
}

}  // namespace

void KzWritePcmStereo(const KzOutputWriter* writer, const float* left, const float* right,
                      std::uint8_t* out, std::uint32_t count) {
    const float ls = writer->leftSign;
    const float rs = writer->rightSign;
    // Four frames at a time: each sample's conversion in a lane, the same operations in the same
    // order as one sample's; the frames' bytes then written as whole words. The last frames of
    // an odd count take the one-sample path.
    std::uint32_t i = 0;
    switch (writer->kind) {
        case KZ_PCM_STEREO16:
            for (; i + 4 <= count; i += 4, out += 16) {
                const KzInt4 l = FloatToPcm16x4(KzLoad<KzFloat4>(left + i), ls);
                const KzInt4 r = FloatToPcm16x4(KzLoad<KzFloat4>(right + i), rs);
                // Each sample's low two bytes, left and right in turn.
                const auto low =
                    reinterpret_cast<KzInt16x8>(__builtin_shufflevector(l, r, 0, 4, 1, 5));
                const auto high =
                    reinterpret_cast<KzInt16x8>(__builtin_shufflevector(l, r, 2, 6, 3, 7));
                const KzInt16x8 words =
                    __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
                std::memcpy(out, &words, sizeof words);
            }
            for (; i < count; ++i, out += 4) {
                Store16(out, KzFloatToPcm16(left[i], ls));
                Store16(out + 2, KzFloatToPcm16(right[i], rs));
            }
            break;
        case KZ_PCM_STEREO24:
            for (; i + 4 <= count; i += 4, out += 24) {
                const KzInt4 l = FloatToPcm24x4(KzLoad<KzFloat4>(left + i), ls);
                const KzInt4 r = FloatToPcm24x4(KzLoad<KzFloat4>(right + i), rs);
                const KzUint64x2 a = Frames24(__builtin_shufflevector(l, r, 0, 4, 1, 5));
                const KzUint64x2 b = Frames24(__builtin_shufflevector(l, r, 2, 6, 3, 7));
                // Eight bytes a frame, each store's last two overwritten by the next frame; the
                // last frame of the buffer writes its six bytes alone.
                StoreBytes(out, a[0], 8);
                StoreBytes(out + 6, a[1], 8);
                StoreBytes(out + 12, b[0], 8);
                StoreBytes(out + 18, b[1], i + 4 < count ? 8 : 6);
            }
            for (; i < count; ++i, out += 6) {
                Store24(out, KzFloatToPcm24(left[i], ls));
                Store24(out + 3, KzFloatToPcm24(right[i], rs));
            }
            break;
        case KZ_PCM_STEREO_FLOAT:
            for (; i + 4 <= count; i += 4, out += 32) {
                const KzFloat4 l = KzLoad<KzFloat4>(left + i) * KzSplat<KzFloat4>(ls);
                const KzFloat4 r = KzLoad<KzFloat4>(right + i) * KzSplat<KzFloat4>(rs);
                const KzFloat4 low = __builtin_shufflevector(l, r, 0, 4, 1, 5);
                const KzFloat4 high = __builtin_shufflevector(l, r, 2, 6, 3, 7);
                std::memcpy(out, &low, sizeof low);
                std::memcpy(out + 16, &high, sizeof high);
            }
            for (; i < count; ++i, out += 8) {
                StoreFloat(out, left[i] * ls);
                StoreFloat(out + 4, right[i] * rs);
            }
            break;
        default:
            break;
    }
}

void KzWritePcmMono(const KzOutputWriter* writer, const float* in, std::uint8_t* out,
                    std::uint32_t count) {
    const float sign = writer->leftSign;
    switch (writer->kind) {
        case KZ_PCM_MONO16:
            for (std::uint32_t i = 0; i < count; ++i, out += 2) {
                Store16(out, KzFloatToPcm16(in[i], sign));
            }
            break;
        case KZ_PCM_MONO24:
            for (std::uint32_t i = 0; i < count; ++i, out += 3) {
                Store24(out, KzFloatToPcm24(in[i], sign));
            }
            break;
        default:
            break;
    }
}
