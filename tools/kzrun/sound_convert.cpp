/*
 * Turns sounds into what the pins take and back: a fixed stereo test tone, resampled and stereo
 * copies of a KzWavAudio, and stereo samples packed into or read out of PCM bytes through the wire
 * sample encoders. Each function builds a new sound and leaves its input as it is; KzResample and
 * KzToStereo hand back an unchanged copy when there is nothing to convert.
 */
#include "tools/kzrun/sound_convert.h"

#include <cmath>

#include "tools/kzrun/device_audio.h"

KzWavAudio KzTestTone(std::uint32_t rate, double seconds, double hz) {
    KzWavAudio tone;
    tone.rate = rate;
    tone.channels = 2;
    tone.encoding = KzWavEncoding::Pcm16;
    // The length is rounded to the nearest frame: 1.5 s at 44100 Hz is 66150 frames.
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    tone.samples.resize(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        // Rounded to the 16-bit step, so that the tone is exactly what a
        // 16-bit file of it would hold.
        const double v = 0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / rate);
        // Example: v = 0.5 becomes 16384 / 32768, exactly 0.5; a v between steps lands on the
        // nearest multiple of 1/32768.
        const auto s = static_cast<float>(std::nearbyint(v * 32768.0) / 32768.0);
        tone.samples[f * 2] = s;
        tone.samples[f * 2 + 1] = s;
    }
    return tone;
}

KzWavAudio KzResample(const KzWavAudio& sound, std::uint32_t rate) {
    // A zero source rate would divide by zero below, so such a sound goes back as it is.
    if (rate == sound.rate || sound.rate == 0) {
        return sound;
    }
    KzWavAudio out;
    out.rate = rate;
    out.channels = sound.channels;
    out.encoding = sound.encoding;
    const std::uint64_t inFrames = sound.Frames();
    const auto frames =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(inFrames) * rate / sound.rate));
    out.samples.resize(frames * sound.channels);
    // Output frame f reads input position f * step: from 48000 to 44100 Hz the step is about
    // 1.088, so frame 3 reads at 3.265, between input frames 3 and 4 with a weight of 0.265 on
    // frame 4.
    const double step = static_cast<double>(sound.rate) / rate;
    for (std::uint64_t f = 0; f < frames; ++f) {
        const double at = static_cast<double>(f) * step;
        const auto whole = static_cast<std::uint64_t>(at);
        const double part = at - static_cast<double>(whole);
        for (std::uint32_t c = 0; c < sound.channels; ++c) {
            const double a = sound.Sample(whole, c);
            // The last input frame has no neighbour, so it is repeated instead of read past the
            // end.
            const double b = whole + 1 < inFrames ? sound.Sample(whole + 1, c) : a;
            out.samples[f * sound.channels + c] = static_cast<float>(a + (b - a) * part);
        }
    }
    return out;
}

KzWavAudio KzToStereo(const KzWavAudio& sound) {
    if (sound.channels == 2) {
        return sound;
    }
    KzWavAudio out;
    out.rate = sound.rate;
    out.channels = 2;
    out.encoding = sound.encoding;
    const std::uint64_t frames = sound.Frames();
    out.samples.resize(frames * 2);
    for (std::uint64_t f = 0; f < frames; ++f) {
        out.samples[f * 2] = sound.Sample(f, 0);
        // Mono goes to both sides; a wider sound keeps its first two channels and drops the rest.
        out.samples[f * 2 + 1] = sound.Sample(f, sound.channels > 1 ? 1 : 0);
    }
    return out;
}

std::vector<std::uint8_t> KzPackPcm(const KzWavAudio& stereo, std::uint32_t bits) {
    const std::uint32_t sampleBytes = bits / 8;
    // Samples are laid out in order, sampleBytes apart: 2 bytes each at 16 bits, 3 at 24.
    std::vector<std::uint8_t> bytes(stereo.samples.size() * sampleBytes);
    for (std::size_t i = 0; i < stereo.samples.size(); ++i) {
        KzEncodeWireSample(stereo.samples[i], bits, &bytes[i * sampleBytes]);
    }
    return bytes;
}

KzWavAudio KzUnpackPcm(const std::vector<std::uint8_t>& bytes, std::uint32_t bits,
                       std::uint32_t rate) {
    KzWavAudio sound;
    sound.rate = rate;
    sound.channels = 2;
    sound.encoding = bits == 24 ? KzWavEncoding::Pcm24 : KzWavEncoding::Pcm16;
    const std::uint32_t sampleBytes = bits / 8;
    // Only whole stereo frames are read and a partial trailing frame is dropped: 10 bytes at 16
    // bits give 2 frames, 4 samples.
    const std::size_t samples = bytes.size() / (sampleBytes * 2) * 2;
    sound.samples.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        sound.samples[i] = KzDecodeWireSample(&bytes[i * sampleBytes], bits);
    }
    return sound;
}
