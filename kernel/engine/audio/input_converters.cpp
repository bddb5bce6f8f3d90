#include "kernel/engine/audio/input_converters.h"

namespace {

// Shared loop: a frame of `stride` bytes whose left and right samples lie at the given offsets.
template <float (*Load)(const std::uint8_t*), std::uint32_t kStride, std::uint32_t kLeftAt,
          std::uint32_t kRightAt>
void ReadPair(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    for (std::uint32_t i = 0; i < count; ++i, in += kStride) {
        left[i] = Load(in + kLeftAt);
        right[i] = Load(in + kRightAt);
    }
}

template <float (*Load)(const std::uint8_t*), std::uint32_t kStride>
void ReadOne(const std::uint8_t* in, std::uint32_t count, float* left) {
    for (std::uint32_t i = 0; i < count; ++i, in += kStride) {
        left[i] = Load(in);
    }
}

}  // namespace

void KzReadStereoPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm16ToFloat, 4, 0, 2>(in, count, left, right);
}
void KzReadStereoPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm24ToFloat, 6, 0, 3>(in, count, left, right);
}
void KzReadStereoFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 8, 0, 4>(in, count, left, right);
}
void KzReadMonoPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float*) {
    ReadOne<KzPcm16ToFloat, 2>(in, count, left);
}
void KzReadMonoPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float*) {
    ReadOne<KzPcm24ToFloat, 3>(in, count, left);
}
void KzReadMonoFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 4, 0, 0>(in, count, left, right);
}
void KzReadLeftPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm16ToFloat, 4, 0, 0>(in, count, left, right);
}
void KzReadRightPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm16ToFloat, 4, 2, 2>(in, count, left, right);
}
void KzReadLeftPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm24ToFloat, 6, 0, 0>(in, count, left, right);
}
void KzReadRightPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzPcm24ToFloat, 6, 3, 3>(in, count, left, right);
}
void KzReadLeftFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 8, 0, 0>(in, count, left, right);
}
void KzReadRightFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right) {
    ReadPair<KzLoadFloat, 8, 4, 4>(in, count, left, right);
}

KzResult KzSelectInputConverter(KzInputConverter* converter, const KzEngineFormat* format) {
    if (converter == nullptr || format == nullptr) {
        return KZ_E_INVALIDARG;
    }
    const bool pcm16 = format->bits == 16;
    const bool pcm24 = format->bits == 24;
    KzInputConverterFn chosen = nullptr;
    if (format->channels == 1) {
        if (format->sampleKind == KZ_SAMPLE_FLOAT) {
            chosen = format->layout == KZ_LAYOUT_ALL ? KzReadMonoFloat : nullptr;
        } else {
            chosen = pcm16 ? KzReadMonoPcm16 : (pcm24 ? KzReadMonoPcm24 : nullptr);
        }
    } else if (format->channels == 2 && format->sampleKind == KZ_SAMPLE_PCM) {
        switch (format->layout) {
            case KZ_LAYOUT_ALL:
                chosen = pcm16 ? KzReadStereoPcm16 : (pcm24 ? KzReadStereoPcm24 : nullptr);
                break;
            case KZ_LAYOUT_LEFT_ONLY:
                chosen = pcm16 ? KzReadLeftPcm16 : (pcm24 ? KzReadLeftPcm24 : nullptr);
                break;
            case KZ_LAYOUT_RIGHT_ONLY:
                chosen = pcm16 ? KzReadRightPcm16 : (pcm24 ? KzReadRightPcm24 : nullptr);
                break;
            default:
                break;
        }
    } else if (format->channels == 2 && format->sampleKind == KZ_SAMPLE_FLOAT) {
        switch (format->layout) {
            case KZ_LAYOUT_ALL:
                chosen = KzReadStereoFloat;
                break;
            case KZ_LAYOUT_LEFT_ONLY:
                chosen = KzReadLeftFloat;
                break;
            case KZ_LAYOUT_RIGHT_ONLY:
                chosen = KzReadRightFloat;
                break;
            default:
                break;
        }
    }
    if (chosen == nullptr) {
        return KZ_E_NOTIMPL;
    }
    converter->read = chosen;
    return KZ_S_OK;
}
