/*
 * Derives buffer-size limits, reported latencies and the requested stream format using only
 * arithmetic on the arguments. KzAsioComputeLatencies takes a preferred frame count like the one
 * KzAsioComputeSizeLimits yields. The format choice follows a fixed priority: a locked format,
 * then the running stream's format, then a 32-bit path, then a default derived from the client.
 */
#include "kernel/driver/asio/kz_asio_sizes.h"

KzAsioSizeLimits KzAsioComputeSizeLimits(std::uint32_t clientRate, std::uint32_t clientWordSize,
                                         std::uint32_t ppu, std::uint32_t preferredSetting) {
    KzAsioSizeLimits limits;
    // If either value is zero, all three limits are returned as 0.
    if (clientRate == 0 || clientWordSize == 0) {
        return limits;
    }
    limits.maxFrames = KZASIO_MAX_FRAMES;
    // 39062 has no whole number of frames per millisecond (39.0625), so it uses 40. Other rates
    // drop the remainder, so 44100 gives 44.
    const std::uint32_t perMs = clientRate == KZASIO_RATE_39062 ? 40 : clientRate / 1000;
    const std::uint64_t least = static_cast<std::uint64_t>(perMs) * ppu;
    std::uint32_t min = 128;
    // Doubles from 128 until it reaches perMs x ppu or the 4096 cap. For example, 48000 Hz with
    // ppu 8 needs 384, so 128 becomes 256 and then 512. The 64-bit product keeps a large ppu from
    // wrapping.
    while (min < least && min < KZASIO_MAX_FRAMES) {
        min *= 2;
    }
    limits.minFrames = min;
    // A setting below min, including 0, is raised to min.
    limits.preferredFrames = preferredSetting > min ? preferredSetting : min;
    return limits;
}

KzAsioLatencies KzAsioComputeLatencies(std::uint32_t clientRate, std::uint32_t deviceRate,
                                       std::uint32_t ppu, std::uint32_t preferredFrames,
                                       std::uint32_t transferMode, bool reamp) {
    const std::uint32_t eRate = clientRate == 0 ? 44100 : clientRate;
    const auto e = static_cast<float>(eRate);
    const auto f = static_cast<float>(deviceRate);
    // d starts at 21 and is replaced only for the rate pairs listed below. Any other mismatched
    // pair keeps 21.
    float d = 21.0f;
    if (eRate != deviceRate) {
        const bool high = eRate == 96000 || eRate == 88200;
        if (eRate == 44100 && deviceRate == 48000) {
            d = 51.0f;
        } else if (high && deviceRate == 48000) {
            d = 91.0f;
        } else if (eRate == 48000 && deviceRate == 44100) {
            d = 59.0f;
        } else if (high && deviceRate == 44100) {
            d = 102.0f;
        } else if (deviceRate == KZASIO_RATE_39062) {
            // At 48000 Hz: 48000 / 39062.5 = 1.2288, x 110 = 135.17, + 21 = 156.17, truncated to
            // 156.
            d = static_cast<float>(static_cast<std::int32_t>(e / 39062.5f * 110.0f + 21.0f));
        }
    }
    // Transfer mode 2 adds the client/device rate ratio x 11, truncated. A device rate of 0 is
    // excluded because it would divide by zero.
    if (transferMode == 2 && deviceRate != 0) {
        d = static_cast<float>(static_cast<std::int32_t>(e / f * 11.0f + d));
    }
    // At 48000 Hz on equal rates with ppu 1 and 256 frames: 2 x 144 + 768 + 21 = 1077, truncated
    // toward zero.
    float o = static_cast<float>(
        static_cast<std::int32_t>(static_cast<float>(ppu + 1) * (e * 0.003f) +
                                  static_cast<float>(preferredFrames) * 3.0f + d));
    if (reamp) {
        // The re-amp deduction scales 105 by e / 44100, so it is exactly 105 at 44100.
        o = static_cast<float>(static_cast<std::int32_t>(o - e / 44100.0f * 105.0f));
    }
    KzAsioLatencies latencies;
    // o is split one third to input and two thirds to output, so 1077 gives 359 and 718. A zero or
    // negative o reports 0 for both.
    latencies.input = o > 0.0f ? static_cast<std::uint32_t>(o / 3.0f) : 0;
    latencies.output = o > 0.0f ? static_cast<std::uint32_t>(o * 0.6666667f) : 0;
    return latencies;
}

KzAsioStreamFormat KzAsioChooseStreamFormat(const KzAsioFormatChoice& c) {
    if (c.formatLock) {
        return {c.defaultWordSize, c.defaultRate};
    }
    if (c.streamHasUsers) {
        return {c.runningWordSize, c.runningRate};
    }
    // Only a 32-bit stream whose maximum rate is 96000 keeps the client rate unchanged at 32 bits.
    if (c.stream32Bit && c.maxSampleRate == 96000) {
        return {32, c.clientRate};
    }
    // 32- and 24-bit clients get 24 bits and all others get 16. The doubled rates are halved, so
    // 88200 becomes 44100.
    const std::uint32_t bits = c.clientWordSize == 32 || c.clientWordSize == 24 ? 24 : 16;
    std::uint32_t rate = c.clientRate;
    if (rate == 96000) {
        rate = 48000;
    } else if (rate == 88200) {
        rate = 44100;
    }
    return {bits, rate};
}

bool KzAsioRateSupported(std::uint32_t rate) {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

bool KzAsioWordSizeSupported(std::uint32_t wordSize) {
    return wordSize == 16 || wordSize == 24 || wordSize == 32;
}
