// The view of the streaming engine's float channel buffers that the per-transfer stages (gain
// banks) work on: the engine's table of channel buffers of the transfer set being processed and
// its frame count. The streaming engine fills one before running its stages; the stages check
// every index they are given against `count` and skip null buffers.
#pragma once

#include <cstdint>

struct KzChannelBufferTable {
    float* const* buffers = nullptr;  // channel buffers by index (entries may be null)
    std::uint32_t count = 0;          // entries in `buffers`
    std::uint32_t frames = 0;         // frames of the current transfer in every buffer

    // The buffer at `index`, or null when the index is outside the table.
    float* At(std::uint32_t index) const {
        return (buffers != nullptr && index < count) ? buffers[index] : nullptr;
    }
};
