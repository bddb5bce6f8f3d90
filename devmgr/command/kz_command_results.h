// What the command clients answer, and the audio format record their format
// operations fill and read.
#pragma once

#include <cstdint>

// The small results of the command clients' operations; the device services
// turn them into the library's result codes. Engine writes answer the engine's
// own result word instead (shared/kz_engine_message.h), or
// KZ_CLIENT_NOT_DELIVERED when the request did not reach the engine.
inline constexpr std::uint32_t KZ_CLIENT_OK = 0;
// The exchange failed, or its reply did not hold what the operation reads.
inline constexpr std::uint32_t KZ_CLIENT_FAILED = 1;
// A memory request without a buffer or with a length above 8.
inline constexpr std::uint32_t KZ_CLIENT_BAD_MEMORY_ARGS = 2;
// A missing output or an argument out of range; nothing was sent.
inline constexpr std::uint32_t KZ_CLIENT_BAD_ARGUMENT = 4;
// An engine request that did not reach the driver.
inline constexpr std::uint32_t KZ_CLIENT_NOT_DELIVERED = 5;

// The stream format as the clients report it: always two channels; 4 bytes a
// frame at 16 bits, else 6 (also at 32 bits); the last two fields are always 1.
struct KzAudioFormat {
    float sampleRate;
    std::uint32_t channels;
    std::uint32_t bitsPerSample;
    std::uint32_t bytesPerFrame;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
};
static_assert(sizeof(KzAudioFormat) == 24);

// The record for a rate and a word size.
constexpr KzAudioFormat KzMakeAudioFormat(float sampleRate, std::uint32_t bitsPerSample) {
    return KzAudioFormat{sampleRate, 2, bitsPerSample, bitsPerSample == 16 ? 4u : 6u, 1, 1};
}
