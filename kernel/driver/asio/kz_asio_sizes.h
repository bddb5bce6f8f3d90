// The arithmetic of the ASIO client that depends on nothing but numbers: the buffer-size limits,
// the reported latencies and the stream format the client asks the device for.
#pragma once

#include <cstdint>

// The largest buffer a client may ask for, and the bound on its preferred size.
inline constexpr std::uint32_t KZASIO_MAX_FRAMES = 4096;
// The device rate that stands for 39062.5 Hz.
inline constexpr std::uint32_t KZASIO_RATE_39062 = 39062;

struct KzAsioSizeLimits {
    std::uint32_t minFrames = 0;
    std::uint32_t maxFrames = 0;
    std::uint32_t preferredFrames = 0;
};

// Limits for a client at `clientRate` / `clientWordSize` on a stream of `ppu` ms per transfer:
// all zero unless both are set; else max 4096, min the smallest power of two from 128 that is
// not below (rate / 1000) x ppu (at most 4096), preferred the larger of the setting and min.
KzAsioSizeLimits KzAsioComputeSizeLimits(std::uint32_t clientRate, std::uint32_t clientWordSize,
                                         std::uint32_t ppu, std::uint32_t preferredSetting);

struct KzAsioLatencies {
    std::uint32_t input = 0;
    std::uint32_t output = 0;
};

// The latencies in frames of a client at `clientRate` (0 counts as 44100) on a device at
// `deviceRate` with `ppu`, the preferred frames, the device's transfer mode and re-amp.
KzAsioLatencies KzAsioComputeLatencies(std::uint32_t clientRate, std::uint32_t deviceRate,
                                       std::uint32_t ppu, std::uint32_t preferredFrames,
                                       std::uint32_t transferMode, bool reamp);

// What decides the stream format the client asks for.
struct KzAsioFormatChoice {
    bool formatLock = false;
    std::uint32_t defaultWordSize = 16;
    std::uint32_t defaultRate = 44100;
    bool streamHasUsers = false;
    std::uint32_t runningWordSize = 16;
    std::uint32_t runningRate = 44100;
    bool stream32Bit = false;
    std::uint32_t maxSampleRate = 48000;
    std::uint32_t clientRate = 44100;
    std::uint32_t clientWordSize = 32;
};

struct KzAsioStreamFormat {
    std::uint32_t wordSize;
    std::uint32_t rate;
};

KzAsioStreamFormat KzAsioChooseStreamFormat(const KzAsioFormatChoice& choice);

// True for the rates and word sizes a client may set.
bool KzAsioRateSupported(std::uint32_t rate);
bool KzAsioWordSizeSupported(std::uint32_t wordSize);
