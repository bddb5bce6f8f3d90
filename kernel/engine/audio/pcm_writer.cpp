#include "kernel/engine/audio/pcm_writer.h"

#include <cstring>

namespace {

// Limits v to [lo, hi] and truncates toward zero; not-a-number gives 0.
std::int32_t LimitAndTruncate(float v, float lo, float hi) {
    if (v > hi) {
        return static_cast<std::int32_t>(hi);
    }
    if (v < lo) {
        return static_cast<std::int32_t>(lo);
    }
    if (v != v) {
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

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

}  // namespace

std::int32_t KzFloatToPcm16(float x, float sign) {
    const float s = sign * x;
    const auto scaled = static_cast<float>(static_cast<double>(s) * 32767.0);
    return LimitAndTruncate(scaled, -32767.0f, 32767.0f);
}

std::int32_t KzFloatToPcm24(float x, float sign) {
    const float scaled = sign * x * 8388607.0f;
    return LimitAndTruncate(scaled, -8388607.0f, 8388606.0f);
}

KzResult KzSelectOutputFormat(KzOutputWriter* writer, const KzEngineFormat* format) {
    if (writer == nullptr || format == nullptr) {
        return KZ_E_INVALIDARG;
    }
    if (format->layout != KZ_LAYOUT_ALL) {
        return KZ_E_FORMAT_NOT_SUPPORTED;
    }
    std::uint32_t kind = 0;
    if (format->channels == 2) {
        if (format->sampleKind == KZ_SAMPLE_PCM && format->bits == 16) {
            kind = KZ_PCM_STEREO16;
        } else if (format->sampleKind == KZ_SAMPLE_PCM && format->bits == 24) {
            kind = KZ_PCM_STEREO24;
        } else if (format->sampleKind == KZ_SAMPLE_FLOAT) {
            kind = KZ_PCM_STEREO_FLOAT;
        }
    } else if (format->channels == 1 && format->sampleKind == KZ_SAMPLE_PCM) {
        if (format->bits == 16) {
            kind = KZ_PCM_MONO16;
        } else if (format->bits == 24) {
            kind = KZ_PCM_MONO24;
        }
    }
    if (kind == 0) {
        return KZ_E_FORMAT_NOT_SUPPORTED;
    }
    writer->kind = kind;
    writer->leftSign = (format->flags & KZ_FORMAT_FLAG_INVERT_LEFT) != 0 ? -1.0f : 1.0f;
    writer->rightSign = (format->flags & KZ_FORMAT_FLAG_INVERT_RIGHT) != 0 ? -1.0f : 1.0f;
    return KZ_S_OK;
}

void KzWritePcmStereo(const KzOutputWriter* writer, const float* left, const float* right,
                      std::uint8_t* out, std::uint32_t count) {
    const float ls = writer->leftSign;
    const float rs = writer->rightSign;
    switch (writer->kind) {
        case KZ_PCM_STEREO16:
            for (std::uint32_t i = 0; i < count; ++i, out += 4) {
                Store16(out, KzFloatToPcm16(left[i], ls));
                Store16(out + 2, KzFloatToPcm16(right[i], rs));
            }
            break;
        case KZ_PCM_STEREO24:
            for (std::uint32_t i = 0; i < count; ++i, out += 6) {
                Store24(out, KzFloatToPcm24(left[i], ls));
                Store24(out + 3, KzFloatToPcm24(right[i], rs));
            }
            break;
        case KZ_PCM_STEREO_FLOAT:
            for (std::uint32_t i = 0; i < count; ++i, out += 8) {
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
