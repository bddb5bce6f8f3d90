// Fuzzes the runner's input path with any bytes as a sound file: opened (the
// header checks and the data-chunk warning), read a chunk at a time,
// converted to a pin's rate and spread over a pin's two channels, as the
// play job does. It never crashes and never reads more than the file says it
// holds (at the pin's rate).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/kzrun/sound_source.h"

namespace {

constexpr std::size_t kChunkFrames = 1024;
constexpr std::uint64_t kMostFrames = 1 << 16;  // enough to pass every chunk boundary
constexpr double kPinRate = 48000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = std::make_unique<KzFileSource>();
    std::string error;
    if (!file->OpenBytes(std::span<const std::uint8_t>(data, size), &error)) {
        return 0;
    }
    const std::uint32_t channels = file->Channels();
    std::unique_ptr<KzSoundSource> sound = KzAtRate(std::move(file), kPinRate);
    if (sound == nullptr) {
        return 0;  // too far from the pin's rate: the runner refuses it
    }
    std::vector<float> chunk(kChunkFrames * channels);
    std::vector<float> stereo(kChunkFrames * 2);
    std::uint64_t total = 0;
    while (total < kMostFrames) {
        const std::size_t frames = sound->Read(chunk.data(), kChunkFrames);
        if (frames == 0) {
            break;
        }
        if (frames > kChunkFrames) {
            std::abort();
        }
        KzMapChannels(chunk.data(), channels, stereo.data(), 2, frames);
        total += frames;
    }
    if (total > sound->Frames()) {
        std::abort();  // more than the file (converted to the pin's rate) holds
    }
    return 0;
}
