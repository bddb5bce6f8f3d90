// Reading and writing WAV files (through libsndfile) for the runner's jobs.
//
// Samples are kept interleaved as floats with full scale at 1.0 and the
// integer formats scaled by 2^-31 (a sample of a 16-bit file is its value
// / 32768): every 16- and 24-bit sample is exact in a float, so a file read
// and written again in the same encoding comes back bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class KzWavEncoding {
    Pcm16,
    Pcm24,
    Float32,
};

struct KzWavAudio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    KzWavEncoding encoding = KzWavEncoding::Pcm16;  // of the file read, or to write
    std::vector<float> samples;                     // interleaved, frames * channels

    std::uint64_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float Sample(std::uint64_t frame, std::uint32_t channel) const {
        return samples[frame * channels + channel];
    }
};

// Reads a whole sound file. Integer files are read as integers (exact), float
// files as floats; the encoding answers the nearest of the three (8-bit files
// report Pcm16, 32-bit integer files Pcm24).
// False with a reason in *error when the file cannot be read or is empty.
bool KzReadWav(const std::string& path, KzWavAudio* audio, std::string* error);

// Writes the audio as a WAV file in its encoding (making the file's folder
// when missing). Integer encodings round each sample to the encoding's step
// and clip it to the range.
bool KzWriteWav(const std::string& path, const KzWavAudio& audio, std::string* error);

// "16-bit PCM", "24-bit PCM", "32-bit float".
const char* KzWavEncodingName(KzWavEncoding encoding);
// Bits of a sample in the encoding.
std::uint32_t KzWavEncodingBits(KzWavEncoding encoding);
