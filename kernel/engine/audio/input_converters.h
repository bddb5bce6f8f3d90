// The input converters that turn PCM or float input into separate left and right float
// buffers, and their selection from an audio format record (the driver's stream channels and
// ASIO client use them; the tone engine's own conversion builds on the same routines).
//
// 16-bit samples are signed little-endian times 3.0518509e-05 (0x38000100, the float nearest
// 1/32767); 24-bit samples are three bytes, least significant first, sign-extended from the third,
// times 1.1920930e-07 (0x34000001); float samples are copied bit for bit. Nothing is clipped, so
// 16-bit -32768 gives -1.0000305 and 24-bit -8388608 gives -1.0000001.
#pragma once

#include <bit>
#include <cstdint>

#include "kernel/engine/engine_types.h"
#include "shared/kz_result.h"

inline constexpr float KZ_PCM16_SCALE = std::bit_cast<float>(0x38000100u);
inline constexpr float KZ_PCM24_SCALE = std::bit_cast<float>(0x34000001u);

// Reads count frames from in; writes count floats into each output it fills.
using KzInputConverterFn = void (*)(const std::uint8_t* in, std::uint32_t count, float* left,
                                    float* right);

// Interleaved stereo (4 / 6 / 8 bytes a frame): left and right.
void KzReadStereoPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadStereoPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadStereoFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
// Mono PCM (2 / 3 bytes a frame): the left output only; right is not written.
void KzReadMonoPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadMonoPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
// Mono float (4 bytes a frame): both outputs.
void KzReadMonoFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
// Mono float (4 bytes a frame): the left output only; right is not written.
void KzReadMonoFloatFirst(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
// Stereo input, one channel duplicated into both outputs.
void KzReadLeftPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadRightPcm16(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadLeftPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadRightPcm24(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadLeftFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right);
void KzReadRightFloat(const std::uint8_t* in, std::uint32_t count, float* left, float* right);

// One sample read from its little-endian bytes.
inline float KzPcm16ToFloat(const std::uint8_t* p) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<float>(v) * KZ_PCM16_SCALE;
}
inline float KzPcm24ToFloat(const std::uint8_t* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                            (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16);
    const std::int32_t v = static_cast<std::int32_t>(u << 8) >> 8;
    return static_cast<float>(v) * KZ_PCM24_SCALE;
}
inline float KzLoadFloat(const std::uint8_t* p) {
    std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(bits);
}

// Input converter record.
struct KzInputConverter {
    KzInputConverterFn read = nullptr;
};

// 1 channel: float with layout 1 -> mono float; any other sample kind is read as PCM (16 / 24
// bits), whatever its layout. 2 channels PCM: layout 1 / 5 / 6 -> stereo / left / right by 16 or
// 24 bits. 2 channels float: layout 1 / 5 / 6, bits not checked. Anything else is refused with
// KZ_E_NOTIMPL and the record is left as it was.
KzResult KzSelectInputConverter(KzInputConverter* converter, const KzEngineFormat* format);
