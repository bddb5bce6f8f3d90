// The record of one buffer creation: what the driver object asks for (event,
// channel counts, buffer frames) and what the audio driver answered (the
// channel buffers mapped into this process and the three shared words).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/win_types.h"

struct KzAsioStreamInfo {
    KzAsioStreamInfo(std::uint32_t inputCount, std::uint32_t outputCount)
        : channels(inputCount + outputCount, nullptr),
          total(inputCount + outputCount),
          inputs(inputCount),
          outputs(outputCount) {}

    // User address of each model channel's buffer, inputs first.
    std::vector<std::uint8_t*> channels;
    std::uint8_t* currentHalf = nullptr;      // trailer of channel 0
    std::uint32_t* lateCounter = nullptr;     // trailer of channel 1 (word A)
    std::uint32_t* overrunCounter = nullptr;  // trailer of channel 2 (word B)
    std::uint32_t total;
    std::uint32_t inputs;
    std::uint32_t outputs;
    std::uint32_t bufferFrames = 0;
    std::uint32_t halfBytes = 0;
    std::uint32_t bytesPerSample = 0;
    std::uint32_t framesPerHalf = 0;
    HANDLE event = nullptr;
    std::int32_t result = 0;
};
