// How the samples of an input stream are coded, for the routines that read them one frame at a
// time (the input analyser).
#pragma once

#include <cstdint>

enum class KzSampleCoding : std::uint8_t {
    Pcm16,    // signed little-endian 16-bit, 2 bytes
    Pcm24,    // signed little-endian packed 24-bit, 3 bytes
    Float32,  // IEEE single precision, 4 bytes
};

constexpr std::uint32_t KzSampleBytes(KzSampleCoding coding) {
    return coding == KzSampleCoding::Pcm16 ? 2u : (coding == KzSampleCoding::Pcm24 ? 3u : 4u);
}
