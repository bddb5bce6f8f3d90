// Reading and writing sound files (through libsndfile) a chunk at a time, so
// that a job holds only the frames it is working on.
//
// Samples are interleaved floats with full scale at 1.0; integer files are
// scaled by 2^-31 from their left-justified value (a sample of a 16-bit file
// is its value / 32768), so every 8-, 16- and 24-bit sample is exact and a
// file read and written again in the same encoding comes back bit for bit.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The encodings the runner writes.
enum class KzWavEncoding {
    Pcm16,
    Pcm24,
    Float32,
};

// What a sound file holds, as read from its header.
struct KzWavInfo {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    std::string formatName;  // the file's own sample format: "8-bit PCM", "64-bit float", ...
    std::uint32_t bits = 0;  // bits of its samples (0 for compressed formats)
    bool isFloat = false;
    // What the file says that is not right but still readable (a data chunk
    // that claims more bytes than the file holds).
    std::vector<std::string> warnings;

    // Bits a pin should use for this file by default: 16 for files of 16 bits
    // or fewer, else 24.
    std::uint32_t DefaultPinBits() const { return bits != 0 && bits <= 16 ? 16 : 24; }
};

class KzWavReader {
  public:
    KzWavReader() = default;
    ~KzWavReader();
    KzWavReader(const KzWavReader&) = delete;
    KzWavReader& operator=(const KzWavReader&) = delete;

    // False with the reason in *error when the file cannot be read as sound
    // or holds none.
    bool Open(const std::string& path, std::string* error);
    // The same for a file's bytes in memory (kept by the caller while open).
    bool OpenBytes(std::span<const std::uint8_t> bytes, std::string* error);
    const KzWavInfo& Info() const { return info_; }
    // Up to `frames` frames into `samples` (frames * channels floats); 0 at
    // the end of the file or on a read error.
    std::size_t Read(float* samples, std::size_t frames);
    void Close();

  private:
    bool Finish(SNDFILE* file, const std::string& name, std::string* error);

    SNDFILE* file_ = nullptr;
    KzWavInfo info_;
    std::vector<int> ints_;  // one chunk of an integer file
    // A whole little-endian WAV file of 16- or 24-bit words: their bits, and one chunk's bytes.
    std::uint32_t rawBits_ = 0;
    std::vector<std::uint8_t> raw_;
    // The bytes of OpenBytes and the read position in them.
    std::span<const std::uint8_t> bytes_;
    sf_count_t position_ = 0;
    friend struct KzWavMemoryIo;
};

class KzWavWriter {
  public:
    KzWavWriter() = default;
    ~KzWavWriter();  // finalises a file still open
    KzWavWriter(const KzWavWriter&) = delete;
    KzWavWriter& operator=(const KzWavWriter&) = delete;

    // Creates the WAV file (its folder must exist). Integer encodings
    // round each sample to the encoding's step and clip it to the range.
    bool Open(const std::string& path, std::uint32_t rate, std::uint32_t channels,
              KzWavEncoding encoding, std::string* error);
    bool IsOpen() const { return file_ != nullptr; }
    // The samples reach the file some thousands of frames at a time, the last
    // ones at Close: false once a write to the file has failed.
    bool Write(const float* samples, std::size_t frames);
    // Writes what is held and finalises the header; false when a write or the
    // close failed.
    bool Close(std::string* error);
    std::uint64_t FramesWritten() const { return frames_; }

  private:
    SNDFILE* file_ = nullptr;
    std::string path_;
    std::uint32_t channels_ = 0;
    std::uint32_t bits_ = 0;  // 0: float
    std::uint64_t frames_ = 0;
    bool failed_ = false;
    std::vector<std::uint8_t> bytes_;  // encoded samples not yet written (integer encodings)
    std::vector<float> floats_;        // samples not yet written (float)

    void Flush();
};

// "16-bit PCM", "24-bit PCM", "32-bit float".
const char* KzWavEncodingName(KzWavEncoding encoding);
// The encoding a recording of `bits`-bit samples is written in.
KzWavEncoding KzWavEncodingForBits(std::uint32_t bits);

// Whole files, for tests and small tools: the interleaved samples of a file,
// and a file written from them.
struct KzWavAudio {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    KzWavEncoding encoding = KzWavEncoding::Pcm16;  // to write
    std::vector<float> samples;                     // interleaved, frames * channels

    std::uint64_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float Sample(std::uint64_t frame, std::uint32_t channel) const {
        return samples[frame * channels + channel];
    }
};
bool KzReadWav(const std::string& path, KzWavAudio* audio, KzWavInfo* info, std::string* error);
bool KzWriteWav(const std::string& path, const KzWavAudio& audio, std::string* error);
