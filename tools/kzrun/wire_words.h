// The wire's sample words: 16- and 24-bit little-endian integers and 32-bit floats, as the
// device sends and takes them and as the runner's WAV files hold them.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes `samples` samples of `bits` (16, 24 or 32 = float) from the wire
// into floats.
void KzDecodeWire(const std::uint8_t* bytes, std::uint32_t bits, std::size_t samples, float* out);

// `samples` samples onto the wire (bits 16, 24 or 32 = float), each as
// KzEncodeWireSample puts it.
void KzEncodeWire(const float* in, std::uint32_t bits, std::size_t samples, std::uint8_t* out);

// One sample on the wire (bits 16, 24 or 32 = float), and back.
void KzEncodeWireSample(float value, std::uint32_t bits, std::uint8_t* out);
float KzDecodeWireSample(const std::uint8_t* in, std::uint32_t bits);
