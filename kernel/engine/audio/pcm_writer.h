// Writers that turn float samples into the device's or a client's PCM layout, and the selection
// of a writer from an audio format record.
//
// 16-bit: s = sign x x, times 32767.0 in double, rounded to float, limited to -32767..32767 and
// truncated toward zero (so -32768 is never written). 24-bit: s = sign x x x 8388607.0f, limited
// to -8388607..8388606, truncated, stored as three bytes, least significant first. Float output is
// not limited. A sample that is not a number is written as 0.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"
#include "shared/kz_result.h"

// Writer kinds.
inline constexpr std::uint32_t KZ_PCM_STEREO16 = 1;
inline constexpr std::uint32_t KZ_PCM_MONO16 = 2;
inline constexpr std::uint32_t KZ_PCM_STEREO24 = 3;
inline constexpr std::uint32_t KZ_PCM_MONO24 = 4;
inline constexpr std::uint32_t KZ_PCM_STEREO_FLOAT = 5;

// Output writer record, filled by KzSelectOutputFormat.
struct KzOutputWriter {
    std::uint32_t kind = 0;
    float leftSign = 1.0f;
    float rightSign = 1.0f;
};

// 2 channels layout 1: PCM 16 -> stereo 16, PCM 24 -> stereo 24, float (bits not checked) ->
// stereo float; 1 channel layout 1 PCM: 16 -> mono 16, 24 -> mono 24. Anything else is refused
// with KZ_E_FORMAT_NOT_SUPPORTED and the record is left as it was. Signs come from flags 4 and 8.
KzResult KzSelectOutputFormat(KzOutputWriter* writer, const KzEngineFormat* format);

// count interleaved frames, left first (stereo kinds only; mono kinds write nothing).
void KzWritePcmStereo(const KzOutputWriter* writer, const float* left, const float* right,
                      std::uint8_t* out, std::uint32_t count);
// count frames of one channel with the left sign (mono kinds only).
void KzWritePcmMono(const KzOutputWriter* writer, const float* in, std::uint8_t* out,
                    std::uint32_t count);

// Limits v to [lo, hi] and truncates toward zero; not-a-number gives 0.
inline std::int32_t KzLimitAndTruncate(float v, float lo, float hi) {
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

// One sample's conversion, inline for the stream codec's per-sample loops.
inline std::int32_t KzFloatToPcm16(float x, float sign) {
    const float s = sign * x;
    const auto scaled = static_cast<float>(static_cast<double>(s) * 32767.0);
    return KzLimitAndTruncate(scaled, -32767.0f, 32767.0f);
}

inline std::int32_t KzFloatToPcm24(float x, float sign) {
    const float scaled = sign * x * 8388607.0f;
    return KzLimitAndTruncate(scaled, -8388607.0f, 8388606.0f);
}
