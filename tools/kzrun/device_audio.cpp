#include "tools/kzrun/device_audio.h"

#include <cmath>
#include <cstring>

double KzDeviceRateHz(const KzSimStreamFormat& format) {
    return format.rate == 39062 ? 39062.5 : static_cast<double>(format.rate);
}

void KzEncodeWireSample(float value, std::uint32_t bits, std::uint8_t* out) {
    if (bits == 32) {
        std::memcpy(out, &value, 4);
        return;
    }
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    double v = std::nearbyint(static_cast<double>(value) * top);
    if (!(v < top)) {
        v = std::isnan(v) ? 0.0 : top - 1.0;
    } else if (v < -top) {
        v = -top;
    }
    const auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    for (std::uint32_t b = 0; b < bits / 8; ++b) {
        out[b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
}

float KzDecodeWireSample(const std::uint8_t* in, std::uint32_t bits) {
    if (bits == 32) {
        float value;
        std::memcpy(&value, in, 4);
        return value;
    }
    std::uint32_t word = 0;
    for (std::uint32_t b = 0; b < bits / 8; ++b) {
        word |= static_cast<std::uint32_t>(in[b]) << (8 * b);
    }
    const std::uint32_t shift = 32 - bits;
    const auto value = static_cast<std::int32_t>(word << shift) >> shift;  // sign-extended
    return static_cast<float>(std::ldexp(static_cast<double>(value), 1 - static_cast<int>(bits)));
}

struct KzDeviceFeed::State {
    std::shared_ptr<const KzWavAudio> sound;
    std::mutex lock;
    bool armed = false;
    std::uint64_t played = 0;  // frames given since armed (counted across stream restarts)
};

KzDeviceFeed::KzDeviceFeed(std::shared_ptr<const KzWavAudio> sound)
    : state_(std::make_shared<State>()) {
    state_->sound = std::move(sound);
}

void KzDeviceFeed::Arm() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->armed = true;
}

std::uint64_t KzDeviceFeed::FramesFed() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->played;
}

KzSimAudioSource KzDeviceFeed::Source() const {
    std::shared_ptr<State> state = state_;
    return [state](const KzSimStreamFormat& format, std::uint8_t* bytes, std::uint32_t frames,
                   std::uint64_t /*firstFrame*/) {
        const std::uint32_t bits = format.bits;
        const std::uint32_t sampleBytes = bits / 8;
        const std::uint32_t channels = format.inChannels;
        std::memset(bytes, 0, static_cast<std::size_t>(frames) * channels * sampleBytes);
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->armed) {
            return;
        }
        const KzWavAudio& sound = *state->sound;
        const double step = static_cast<double>(sound.rate) / KzDeviceRateHz(format);
        const std::uint64_t soundFrames = sound.Frames();
        for (std::uint32_t f = 0; f < frames; ++f) {
            const double at = static_cast<double>(state->played + f) * step;
            const auto whole = static_cast<std::uint64_t>(at);
            const double part = at - static_cast<double>(whole);
            if (whole >= soundFrames) {
                break;
            }
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::uint32_t sc = c % sound.channels;
                const double a = sound.Sample(whole, sc);
                const double b = whole + 1 < soundFrames ? sound.Sample(whole + 1, sc) : 0.0;
                const auto value = static_cast<float>(part == 0.0 ? a : a + (b - a) * part);
                KzEncodeWireSample(value, bits, bytes + (f * channels + c) * sampleBytes);
            }
        }
        state->played += frames;
    };
}

KzWavAudio KzDecodeDeviceOutput(const KzSimStreamFormat& format,
                                const std::vector<std::uint8_t>& bytes) {
    KzWavAudio sound;
    sound.rate = format.rate;  // 39062.5 Hz is written as 39062 Hz
    sound.channels = format.outChannels;
    sound.encoding = format.bits == 32   ? KzWavEncoding::Float32
                     : format.bits == 24 ? KzWavEncoding::Pcm24
                                         : KzWavEncoding::Pcm16;
    const std::uint32_t sampleBytes = format.bits / 8;
    const std::uint32_t frameBytes = sampleBytes * format.outChannels;
    if (frameBytes == 0) {
        return sound;
    }
    const std::size_t frames = bytes.size() / frameBytes;
    sound.samples.resize(frames * format.outChannels);
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        sound.samples[i] = KzDecodeWireSample(&bytes[i * sampleBytes], format.bits);
    }
    return sound;
}
