// The part of the streaming engine's stream format block that the engine host reads and writes:
// the device stream's rate, word size, channel counts, layout and flags (set by the streaming
// engine before each start), and the formats, half-rate flag and sample-rate converters that
// KzEngineHost::SetupFormats derives from them.
//
// The host keeps this record; the streaming engine fills its stream fields before every
// SetupFormats (KzEngineHost::streamState()). The half-rate sample-rate converters belong to the
// host: it creates them while the stream runs at twice the engine's rate and frees them with
// itself.
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"

class KzSampleRateConverter;

// Device rate that stands for 39062.5 Hz.
inline constexpr std::uint32_t KZ_RATE_39062 = 39062;
// Most source channels (engine output buffers) of any model, and input converters.
inline constexpr std::uint32_t KZ_ENGINE_MAX_SOURCE_CHANNELS = 8;
inline constexpr std::uint32_t KZ_ENGINE_INPUT_CONVERTERS = 2;

struct KzEngineStreamState {
    // Set by the streaming engine.
    std::uint32_t deviceRate = 44100;  // Hz (39062 means 39062.5)
    std::uint32_t bits = 16;           // stream bits per sample (16, 24, 32)
    std::uint32_t inChannels = 2;      // device input channels
    std::uint32_t outChannels = 2;     // device output channels
    std::uint32_t inputLayout = KZ_LAYOUT_ALL;
    std::uint32_t inputFlags = 0;
    std::uint32_t outputFlags = 0;
    std::uint32_t engineSampleKind = KZ_SAMPLE_PCM;  // the model's value (1 PCM, 3 float)
    std::uint32_t srcChannels = 2;                   // the model's source channels

    // Written by KzEngineHost::SetupFormats.
    KzEngineFormat deviceInputFormat{};
    KzEngineFormat engineInputFormat{};
    KzEngineFormat deviceOutputFormat{};
    KzEngineFormat engineOutputFormat{};
    KzEngineFormat captureFormat{};
    std::uint8_t halfRate = 0;  // the engine runs at half the device rate (88200, 96000 Hz)
    // Converters that accepted their configuration at the last SetupFormats.
    std::uint8_t inputConvertersReady = 0;
    std::uint8_t outputConvertersReady = 0;

    // Owned by the host; null while the stream needs no conversion. Input converters: device
    // input format to engine input format; output converters (one per source channel): engine
    // input format to device output format.
    KzSampleRateConverter* inputConverters[KZ_ENGINE_INPUT_CONVERTERS] = {};
    KzSampleRateConverter* outputConverters[KZ_ENGINE_MAX_SOURCE_CHANNELS] = {};
};
