// Driver-wide records of the audio pins: the formats the open capture and
// render pins stream in (each {rate, 2 channels, bits, bytes per frame,
// layout 1, PCM, no flags}), the count of open audio streams and the count
// of pins that hold a streaming reference now.
#pragma once

#include <atomic>

#include "kernel/engine/engine_types.h"

struct KzAudioPinRecords {
    KzEngineFormat captureFormat{};
    KzEngineFormat renderFormat{};
    std::atomic<int> openAudioStreams{0};
    std::atomic<int> streamingPins{0};
};

extern KzAudioPinRecords g_KzAudioPins;
