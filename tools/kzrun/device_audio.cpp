/*
 * Feeds a sound into the device's IN stream. The feed and every source closure made by Source()
 * share one mutex-guarded State, so the closure can outlive the feed and the level accessors read
 * what the bus thread wrote. Prepare must run first: it converts the sound to the device's rate
 * and sizes the chunk buffers. Until Arm the source sends silence. After Arm each call zero-fills
 * the packet, reads the sound a chunk at a time, updates the peak and the over-full-scale count,
 * and encodes the chunk as wire words, spreading it over the device's inputs when the channel
 * counts differ.
 */
#include "tools/kzrun/device_audio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tools/kzrun/power_of_two.h"

double KzDeviceRateHz(const KzSimStreamFormat& format) {
    // The 39062 setting is reported as 39062.5 Hz. Every other rate is taken as its integer value.
    return format.rate == 39062 ? 39062.5 : static_cast<double>(format.rate);
}

namespace {

// Frames the feed converts at a time (a packet carries far fewer).
constexpr std::uint32_t kFeedChunkFrames = 1024;

}  // namespace

struct KzDeviceFeed::State {
    std::unique_ptr<KzSoundSource> sound;
    std::vector<float> chunk;   // kFeedChunkFrames frames of the sound
    std::vector<float> mapped;  // the chunk over the device's inputs, when their count differs
    std::mutex lock;
    bool armed = false;
    bool converted = false;
    std::uint64_t overFullScale = 0;
    float peak = 0.0f;
};

KzDeviceFeed::KzDeviceFeed(std::unique_ptr<KzSoundSource> sound)
    : state_(std::make_shared<State>()) {
    state_->sound = std::move(sound);
}

bool KzDeviceFeed::Prepare(const KzSimStreamFormat& format) {
    std::lock_guard<std::mutex> hold(state_->lock);
    const double rate = KzDeviceRateHz(format);
    // This is decided before KzAtRate replaces the sound. It is an exact comparison of the two
    // rates in Hz.
    state_->converted = state_->sound->Rate() != rate;
    state_->sound = KzAtRate(std::move(state_->sound), rate);
    // When the rates cannot be converted the sound becomes null and the chunk stays empty, so the
    // source's guard keeps the stream silent.
    if (state_->sound == nullptr) {
        return false;
    }
    state_->chunk.assign(static_cast<std::size_t>(kFeedChunkFrames) * state_->sound->Channels(),
                         0.0f);
    // Sized only when the counts differ. The source also grows it if a packet needs more.
    if (format.inChannels != state_->sound->Channels()) {
        state_->mapped.assign(static_cast<std::size_t>(kFeedChunkFrames) * format.inChannels, 0.0f);
    }
    return true;
}

bool KzDeviceFeed::Converted() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->converted;
}

void KzDeviceFeed::Arm() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->armed = true;
}

std::uint64_t KzDeviceFeed::FramesOverFullScale() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->overFullScale;
}

float KzDeviceFeed::Peak() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->peak;
}

KzSimAudioSource KzDeviceFeed::Source() const {
    std::shared_ptr<State> state = state_;
    return [state](const KzSimStreamFormat& format, std::uint8_t* bytes, std::uint32_t frames,
                   std::uint64_t /*firstFrame*/) {
        const std::uint32_t bits = format.bits;
        const std::uint32_t sampleBytes = bits / 8;
        const std::uint32_t channels = format.inChannels;
        // The whole packet is zeroed before any check. Every early return, and any tail after the
        // sound ends, then goes out as silence.
        std::memset(bytes, 0, static_cast<std::size_t>(frames) * channels * sampleBytes);
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->armed || state->sound == nullptr || state->chunk.empty()) {
            return;
        }
        KzSoundSource& sound = *state->sound;
        const std::uint32_t soundChannels = sound.Channels();
        std::uint32_t done = 0;
        while (done < frames) {
            // The packet is read at most 1024 frames at a time: 3000 frames come as 1024, 1024,
            // then 952.
            const std::uint32_t want = std::min(frames - done, kFeedChunkFrames);
            const std::size_t got = sound.Read(state->chunk.data(), want);
            const float* chunk = state->chunk.data();
            // The levels first, then the chunk onto the wire a width at a time: the same
            // comparisons in the same order, and each sample's word as KzEncodeWireSample
            // forms it.
            float peak = state->peak;
            std::uint64_t over = 0;
            // Levels are measured on the sound's own channels, before mapping. A mono sound
            // repeated over two inputs therefore counts each frame once.
            for (std::size_t f = 0; f < got; ++f) {
                bool frameOver = false;
                for (std::uint32_t c = 0; c < soundChannels; ++c) {
                    const float magnitude = std::fabs(chunk[f * soundChannels + c]);
                    frameOver = frameOver || magnitude > 1.0f;
                    peak = std::max(peak, magnitude);
                }
                // A frame counts once, however many of its channels exceed 1.0.
                over += frameOver ? 1 : 0;
            }
            state->peak = peak;
            state->overFullScale += over;
            // The offset is in device channels and wire bytes: after 1024 frames on 2 channels of
            // 24 bits it is 1024 × 2 × 3 = 6144 bytes.
            std::uint8_t* wire = bytes + static_cast<std::size_t>(done) * channels * sampleBytes;
            if (soundChannels == channels) {
                KzEncodeWire(chunk, bits, got * channels, wire);
            } else {
                const std::size_t mapped = got * channels;
                if (state->mapped.size() < mapped) {
                    state->mapped.resize(mapped);
                }
                KzMapChannels(chunk, soundChannels, state->mapped.data(), channels, got);
                KzEncodeWire(state->mapped.data(), bits, mapped, wire);
            }
            // A short read means the sound is exhausted. The loop ends and the memset leaves the
            // rest of the packet at zero.
            if (got < want) {
                break;  // the sound ended: silence from here
            }
            done += want;
        }
    };
}
