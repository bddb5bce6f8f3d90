// Sounds that the jobs pull a chunk at a time: a WAV file, the test tone, and
// a sound converted to another rate (band-limited, through libsamplerate).
// Samples are interleaved floats with full scale at 1.0.
#pragma once

#include <samplerate.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/kzrun/wav_io.h"

class KzSoundSource {
  public:
    virtual ~KzSoundSource() = default;
    virtual double Rate() const = 0;
    virtual std::uint32_t Channels() const = 0;
    // Frames the sound holds in all.
    virtual std::uint64_t Frames() const = 0;
    // Up to `frames` frames into `samples`; 0 at the end.
    virtual std::size_t Read(float* samples, std::size_t frames) = 0;
};

// A stereo sine of `seconds` at `hz`, half full scale (-6 dBFS), on the
// 16-bit grid (exactly what a 16-bit file of it would hold).
class KzToneSource : public KzSoundSource {
  public:
    KzToneSource(std::uint32_t rate, double seconds, double hz);
    double Rate() const override { return rate_; }
    std::uint32_t Channels() const override { return 2; }
    std::uint64_t Frames() const override { return frames_; }
    std::size_t Read(float* samples, std::size_t frames) override;

  private:
    std::uint32_t rate_;
    double hz_;
    std::uint64_t frames_;
    std::uint64_t next_ = 0;
};

// A sound file read a chunk at a time.
class KzFileSource : public KzSoundSource {
  public:
    // False with the reason when the file cannot be read.
    bool Open(const std::string& path, std::string* error) { return reader_.Open(path, error); }
    bool OpenBytes(std::span<const std::uint8_t> bytes, std::string* error) {
        return reader_.OpenBytes(bytes, error);
    }
    const KzWavInfo& Info() const { return reader_.Info(); }
    double Rate() const override { return reader_.Info().rate; }
    std::uint32_t Channels() const override { return reader_.Info().channels; }
    std::uint64_t Frames() const override { return reader_.Info().frames; }
    std::size_t Read(float* samples, std::size_t frames) override {
        return reader_.Read(samples, frames);
    }

  private:
    KzWavReader reader_;
};

// Another source at `rate`, converted with libsamplerate's best sinc
// converter (band-limited: nothing above the lower Nyquist frequency, no
// alias). Its length is floor(frames * rate / source rate).
class KzResampledSource : public KzSoundSource {
  public:
    KzResampledSource(std::unique_ptr<KzSoundSource> source, double rate);
    ~KzResampledSource() override;
    double Rate() const override { return rate_; }
    std::uint32_t Channels() const override { return source_->Channels(); }
    std::uint64_t Frames() const override { return frames_; }
    std::size_t Read(float* samples, std::size_t frames) override;
    // False when the rates are too far apart for the converter (more than
    // KzMaxRateRatio either way) or it could not be set up: Read gives nothing.
    bool Ready() const { return state_ != nullptr; }

  private:
    static long Pull(void* self, float** data);

    std::unique_ptr<KzSoundSource> source_;
    double rate_;
    double ratio_;
    std::uint64_t frames_;
    std::uint64_t given_ = 0;
    SRC_STATE* state_ = nullptr;
    std::vector<float> input_;
};

// How far apart two rates may be for the converter (libsamplerate's limit).
inline constexpr double KzMaxRateRatio = 256.0;
bool KzCanConvertRate(double from, double to);

// The source at `rate` (itself when it already is). Null when the rates are
// too far apart to convert.
std::unique_ptr<KzSoundSource> KzAtRate(std::unique_ptr<KzSoundSource> source, double rate);

// Channel `c` of `channels` output channels takes source channel c % the
// source's channel count: a mono sound goes to every channel, a wider one
// gives its first ones.
void KzMapChannels(const float* in, std::uint32_t inChannels, float* out, std::uint32_t outChannels,
                   std::size_t frames);
