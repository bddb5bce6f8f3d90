// The formats one device stream gives the tone engine and the streaming engine: the device's
// input and output formats, the engine's stereo input and output formats, the capture format and
// whether the engine runs at half the device's rate (88200 and 96000 Hz). The engine host derives
// them for the engine; the streaming engine derives the same when it has no host.
#pragma once

#include <cstdint>

#include "kernel/driver/engine_host/engine_stream_state.h"
#include "kernel/engine/engine_types.h"

struct KzStreamFormats {
    KzEngineFormat deviceInput{};
    KzEngineFormat engineInput{};
    KzEngineFormat deviceOutput{};
    KzEngineFormat engineOutput{};
    KzEngineFormat capture{};
    bool halfRate = false;
};

// The rate in Hz of a device rate (KZ_RATE_39062 stands for 39062.5 Hz).
inline float KzStreamRateHz(std::uint32_t rate) {
    return rate == KZ_RATE_39062 ? 39062.5f : static_cast<float>(rate);
}

// From the stream fields of `stream` (rate, bits, channel counts, input layout, flags, sample
// kind); the derived fields and converters are not read.
KzStreamFormats KzDeriveStreamFormats(const KzEngineStreamState& stream);
