// What the engine host's audio callback needs from one completed transfer set: the set's engine
// buffer record (the channel map, a KzEngineIo), its frame counts, its engine output buffers and
// the byte counts that the streaming engine derived from the frames received. The streaming
// engine keeps one of these in each transfer set and refreshes it before the callback (no
// allocation on the completion path).
#pragma once

#include <cstdint>

#include "kernel/engine/engine_types.h"

struct KzEngineAudioBuffer {
    // The set's channel map; null when the set carries no engine buffers.
    KzEngineIo* io = nullptr;
    // Frames received in the set, and the frames at the engine's rate while the stream runs at
    // twice the engine's rate (the half-rate flag of the stream state).
    std::uint32_t frames = 0;
    std::uint32_t halfRateFrames = 0;
    // The set's engine output channel buffers (one per source channel of the model; the first
    // null entry ends the list) and the bytes of each that the engine fills.
    float* const* engineOutputs = nullptr;
    std::uint32_t engineOutputCount = 0;
    std::uint32_t engineBytes = 0;
    // Bytes of converted input that the engine copies to io->capture in one set.
    std::uint32_t captureBytes = 0;
};
