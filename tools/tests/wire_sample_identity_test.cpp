// The runner's sample conversions against the library-call forms they replaced: decoding every
// 16-bit word and every 24-bit word (one by one and a block at a time), and encoding a sweep of
// floats (inside and beyond full scale, subnormal, infinite, NaN) to the wire (one by one and a
// block at a time) and into a WAV file and back, must give the bits std::ldexp and std::nearbyint
// gave.
// The device feed's packets against its old frame-by-frame loop (levels and wire words).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/kzrun/device_audio.h"
#include "tools/kzrun/power_of_two.h"
#include "tools/kzrun/sound_source.h"
#include "tools/kzrun/tone_sine.h"
#include "tools/kzrun/wav_io.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

float ReferenceDecode(std::int32_t value, std::uint32_t bits) {
    return static_cast<float>(std::ldexp(static_cast<double>(value), 1 - static_cast<int>(bits)));
}

std::uint32_t ReferenceEncode(float value, std::uint32_t bits) {
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    double v = std::nearbyint(static_cast<double>(value) * top);
    if (!(v < top)) {
        v = std::isnan(v) ? 0.0 : top - 1.0;
    } else if (v < -top) {
        v = -top;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) &
           ((bits == 32 ? 0u : 1u << bits) - 1u);
}

std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

TEST(WireSampleIdentity, PowerOfTwoIsLdexpOfOne) {
    for (int e = -1100; e <= 1100; ++e) {
        EXPECT_EQ(KzPowerOfTwo(e), std::ldexp(1.0, e)) << e;
    }
}

TEST(WireSampleIdentity, DecodesEveryWordAsBefore) {
    for (std::uint32_t bits : {16u, 24u}) {
        const std::uint32_t words = 1u << bits;
        const std::uint32_t sampleBytes = bits / 8;
        // The words in blocks as a buffer holds them, decoded one by one and a block at a time.
        constexpr std::uint32_t kBlock = 1u << 16;
        std::vector<std::uint8_t> block(kBlock * sampleBytes);
        std::vector<float> decoded(kBlock);
        for (std::uint32_t first = 0; first < words; first += kBlock) {
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                for (std::uint32_t b = 0; b < sampleBytes; ++b) {
                    block[i * sampleBytes + b] = static_cast<std::uint8_t>((first + i) >> (8 * b));
                }
            }
            KzDecodeWire(block.data(), bits, kBlock, decoded.data());
            for (std::uint32_t i = 0; i < kBlock; ++i) {
                const std::uint32_t w = first + i;
                const std::uint32_t shift = 32 - bits;
                const auto value = static_cast<std::int32_t>(w << shift) >> shift;
                const std::uint32_t expected = Bits(ReferenceDecode(value, bits));
                ASSERT_EQ(Bits(KzDecodeWireSample(block.data() + i * sampleBytes, bits)), expected)
                    << bits << "-bit word " << w;
                ASSERT_EQ(Bits(decoded[i]), expected) << bits << "-bit word " << w << " in a block";
            }
        }
    }
}

// Floats inside and beyond full scale, subnormal, infinite and NaN, and two dense sweeps.
std::vector<float> SweepOfFloats() {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 3.5f,
                                 -7.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::signaling_NaN(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 1e30f,
                                 -1e30f,
                                 std::nextafter(1.0f, 2.0f),
                                 std::nextafter(-1.0f, -2.0f),
                                 std::nextafter(1.0f, 0.0f),
                                 std::nextafter(-1.0f, 0.0f),
                                 std::numeric_limits<float>::min(),
                                 0.0f};
    for (std::uint32_t i = 0; i < 200000; ++i) {
        values.push_back(static_cast<float>(i) / 100000.0f - 1.0f);
        values.push_back(static_cast<float>(i) * 3.0517578125e-05f * 0.999f - 3.0f);
    }
    // Every half step of the 16- and 24-bit grids near zero and near full scale: the ties.
    for (int k = -300; k <= 300; ++k) {
        for (const double half : {0x1p-16, 0x1p-24}) {
            values.push_back(static_cast<float>(k * half));
            values.push_back(static_cast<float>(1.0 - (300 + k) * half));
        }
    }
    return values;
}

TEST(WireSampleIdentity, EncodesFloatsAsBefore) {
    const std::vector<float> values = SweepOfFloats();
    for (std::uint32_t bits : {16u, 24u, 32u}) {
        const std::uint32_t sampleBytes = bits / 8;
        // One by one, and all of them at once as a request's buffer is encoded.
        std::vector<std::uint8_t> block(values.size() * sampleBytes);
        KzEncodeWire(values.data(), bits, values.size(), block.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float v = values[i];
            std::uint8_t out[4] = {};
            KzEncodeWireSample(v, bits, out);
            std::uint32_t word = 0;
            for (std::uint32_t b = 0; b < sampleBytes; ++b) {
                word |= static_cast<std::uint32_t>(out[b]) << (8 * b);
                ASSERT_EQ(block[i * sampleBytes + b], out[b]) << bits << "-bit, " << v;
            }
            if (bits == 32) {
                ASSERT_EQ(word, Bits(v));  // floats go as they are
            } else {
                ASSERT_EQ(word, ReferenceEncode(v, bits)) << bits << "-bit, " << v;
            }
        }
        // Runs of every length up to two groups of eight and more, from several starts: each
        // sample's bytes as one by one, and nothing written past the run.
        for (std::size_t start : {0u, 1u, 3u, 5u, 11u}) {
            for (std::size_t n = 0; n <= 21; ++n) {
                std::vector<std::uint8_t> run(n * sampleBytes + 8, 0xA5);
                KzEncodeWire(values.data() + start, bits, n, run.data());
                for (std::size_t i = 0; i < n * sampleBytes; ++i) {
                    ASSERT_EQ(run[i], block[start * sampleBytes + i])
                        << bits << "-bit, " << n << " from " << start;
                }
                for (std::size_t i = n * sampleBytes; i < run.size(); ++i) {
                    ASSERT_EQ(run[i], 0xA5) << bits << "-bit, " << n << " from " << start;
                }
            }
        }
    }
}

// The WAV writer's integers as its old per-sample conversion made them (left-justified).
int ReferenceToInteger(float sample, std::uint32_t bits) {
    const double step = std::ldexp(1.0, 32 - static_cast<int>(bits));
    double steps = std::nearbyint(static_cast<double>(sample) * 2147483648.0 / step);
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    if (!(steps < top)) {
        steps = std::isnan(steps) ? 0.0 : top - 1.0;
    } else if (steps < -top) {
        steps = -top;
    }
    return static_cast<int>(steps * step);
}

TEST(WireSampleIdentity, WavFilesHoldTheIntegersAsBefore) {
    kzrun_test::ScratchDir dir;
    std::vector<float> values = SweepOfFloats();
    values.resize(values.size() / 2 * 2);  // whole stereo frames
    const std::size_t frames = values.size() / 2;
    for (const auto& [encoding, bits] :
         {std::pair{KzWavEncoding::Pcm16, 16u}, std::pair{KzWavEncoding::Pcm24, 24u}}) {
        const std::string path = dir / ("sweep" + std::to_string(bits) + ".wav");
        KzWavWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, 48000, 2, encoding, &error)) << error;
        // In pieces of every size from 1 frame up, as requests of any length arrive.
        for (std::size_t at = 0, piece = 1; at < frames; at += piece, ++piece) {
            ASSERT_TRUE(writer.Write(values.data() + at * 2, std::min(piece, frames - at)));
        }
        ASSERT_TRUE(writer.Close(&error)) << error;

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(static_cast<std::size_t>(info.frames), frames);
        std::vector<int> ints(values.size());
        EXPECT_EQ(sf_readf_int(file, ints.data(), info.frames), info.frames);
        sf_close(file);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(ints[i], ReferenceToInteger(values[i], bits))
                << bits << "-bit, " << values[i];
        }
        // Read back as the runner reads a file (its words decoded), in pieces of every size: the
        // floats libsndfile's left-justified integers over 2^31 gave.
        KzWavReader reader;
        ASSERT_TRUE(reader.Open(path, &error)) << error;
        std::vector<float> read(values.size());
        std::size_t at = 0;
        for (std::size_t piece = 1; at < frames; ++piece) {
            const std::size_t got = reader.Read(read.data() + at * 2, piece);
            ASSERT_EQ(got, std::min(piece, frames - at));
            at += got;
        }
        EXPECT_EQ(reader.Read(read.data(), 1), 0u);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(Bits(read[i]), Bits(static_cast<float>(ints[i] / 2147483648.0)))
                << bits << "-bit, sample " << i;
        }
    }
}

// The tone's sample as the library's sine gives it.
double ReferenceToneSample(double x) {
    return std::nearbyint(0.5 * std::sin(x) * 32768.0) / 32768.0;
}

std::uint64_t Bits(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Whole seconds of the tone at the pins' rates, and the approximation taking nearly every sample.
TEST(WireSampleIdentity, TheTestToneAsBefore) {
    for (const std::uint32_t rate : {44100u, 48000u, 88200u, 96000u}) {
        KzToneSource tone(rate, 2.0, 440.0);
        std::vector<float> samples(4 * rate);
        ASSERT_EQ(tone.Read(samples.data(), 2 * rate), 2 * rate);
        std::uint32_t approximated = 0;
        for (std::uint32_t i = 0; i < 2 * rate; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double x = 2.0 * M_PI * 440.0 * t;
            const auto expected = static_cast<float>(ReferenceToneSample(x));
            ASSERT_EQ(Bits(samples[2 * i]), Bits(expected)) << rate << " Hz, frame " << i;
            ASSERT_EQ(Bits(samples[2 * i + 1]), Bits(expected)) << rate << " Hz, frame " << i;
            double sample = 0.0;
            approximated += KzToneGridSampleApproximated(x, &sample) ? 1 : 0;
        }
        EXPECT_GT(approximated, 2 * rate - 2 * rate / 100) << rate << " Hz";
    }
}

// The approximated sine against the library's where it is hardest to tell: phases far out (up to
// and past the 2^20 quarter turns the reduction takes), each side of a quarter turn, beside zero
// crossings (whose sign decides -0 or +0) and beside ties between two grid points, negative
// phases, and phases that are not numbers.
TEST(WireSampleIdentity, TheToneSineMatchesTheLibrarys) {
    std::vector<double> phases;
    const double quarter = M_PI / 2.0;
    for (const double turns :
         {0.0, 1.0, 2.0, 3.0, 4.0, 1000.0, 65537.0, 1048575.0, 1048576.0, 1048577.0, 4194304.0}) {
        for (double x = turns * quarter - 1e-3; x < turns * quarter + 1e-3; x += 1.7e-6) {
            phases.push_back(x);
        }
        phases.push_back(turns * quarter);
        phases.push_back(turns * quarter + 0.5);
    }
    for (double x = 0.0; x < 2000.0; x += 0.000731) {
        phases.push_back(x);
    }
    for (std::int32_t k = -16384; k < 16384; k += 97) {
        const double tie = std::asin((k + 0.5) / 16384.0);
        double below = tie;
        double above = tie;
        for (int step = 0; step < 40; ++step) {
            phases.push_back(below);
            phases.push_back(above);
            phases.push_back(below + 2.0 * M_PI * 300.0);
            below = std::nextafter(below, -1.0);
            above = std::nextafter(above, 2.0);
        }
    }
    const std::size_t positive = phases.size();
    for (std::size_t i = 0; i < positive; i += 3) {
        phases.push_back(-phases[i]);
    }
    phases.push_back(std::numeric_limits<double>::quiet_NaN());
    phases.push_back(std::numeric_limits<double>::infinity());
    phases.push_back(1e300);
    for (const double x : phases) {
        const double expected = ReferenceToneSample(x);
        const double got = KzToneGridSample(x);
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(got)) << x;
            continue;
        }
        ASSERT_EQ(Bits(got), Bits(expected)) << "phase " << x;
    }
}

// A sound that gives its samples as they are.
class FixedSound : public KzSoundSource {
  public:
    FixedSound(std::vector<float> samples, std::uint32_t channels)
        : samples_(std::move(samples)), channels_(channels) {}
    double Rate() const override { return 48000.0; }
    std::uint32_t Channels() const override { return channels_; }
    std::uint64_t Frames() const override { return samples_.size() / channels_; }
    std::size_t Read(float* samples, std::size_t frames) override {
        const std::size_t n = std::min<std::size_t>(frames, Frames() - next_);
        std::copy_n(samples_.data() + next_ * channels_, n * channels_, samples);
        next_ += n;
        return n;
    }

  private:
    std::vector<float> samples_;
    std::uint32_t channels_;
    std::size_t next_ = 0;
};

// The feed's old packet loop: frame by frame, each input channel's sample encoded on its own.
struct ReferenceFeed {
    std::vector<float> samples;
    std::uint32_t soundChannels;
    std::size_t next = 0;
    std::uint64_t over = 0;
    float peak = 0.0f;

    void Packet(std::uint32_t bits, std::uint32_t channels, std::uint32_t frames,
                std::uint8_t* bytes) {
        const std::uint32_t sampleBytes = bits / 8;
        std::memset(bytes, 0, static_cast<std::size_t>(frames) * channels * sampleBytes);
        const std::size_t total = samples.size() / soundChannels;
        for (std::uint32_t f = 0; f < frames && next < total; ++f, ++next) {
            const float* frame = samples.data() + next * soundChannels;
            bool frameOver = false;
            for (std::uint32_t c = 0; c < soundChannels; ++c) {
                const float magnitude = std::fabs(frame[c]);
                frameOver = frameOver || magnitude > 1.0f;
                peak = std::max(peak, magnitude);
            }
            over += frameOver ? 1 : 0;
            for (std::uint32_t c = 0; c < channels; ++c) {
                KzEncodeWireSample(
                    frame[c % soundChannels], bits,
                    bytes + (static_cast<std::size_t>(f) * channels + c) * sampleBytes);
            }
        }
    }
};

TEST(WireSampleIdentity, TheDeviceFeedAsBefore) {
    std::vector<float> sweep = SweepOfFloats();
    // Values that lead the peak: NaN first (std::max keeps the peak), then beyond full scale.
    sweep.insert(sweep.begin(), {std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.5f, -0.0f});
    // Mono, stereo and three-channel sounds onto fewer, as many and more inputs; packets of
    // every size up to past the feed's chunk, ending inside one.
    for (const auto& [soundChannels, inChannels] :
         {std::pair{1u, 2u}, std::pair{2u, 2u}, std::pair{3u, 2u}, std::pair{2u, 4u},
          std::pair{2u, 1u}}) {
        for (std::uint32_t bits : {16u, 24u, 32u}) {
            std::vector<float> samples(
                sweep.begin(), sweep.begin() + sweep.size() / soundChannels * soundChannels);
            const KzSimStreamFormat format{48000, bits, 2, inChannels, false};
            KzDeviceFeed feed(std::make_unique<FixedSound>(samples, soundChannels));
            ASSERT_TRUE(feed.Prepare(format));
            feed.Arm();
            const KzSimAudioSource source = feed.Source();
            ReferenceFeed reference{samples, soundChannels};
            const std::size_t total = samples.size() / soundChannels;
            std::size_t sent = 0;
            for (std::uint32_t frames = 1; sent < total + 3000; frames = frames * 3 % 2500 + 1) {
                const std::size_t size = static_cast<std::size_t>(frames) * inChannels * bits / 8;
                std::vector<std::uint8_t> got(size, 0xA5);
                std::vector<std::uint8_t> expected(size, 0x5A);
                source(format, got.data(), frames, sent);
                reference.Packet(bits, inChannels, frames, expected.data());
                ASSERT_EQ(got, expected) << soundChannels << " onto " << inChannels << ", " << bits
                                         << "-bit, frame " << sent;
                sent += frames;
            }
            EXPECT_EQ(feed.FramesOverFullScale(), reference.over);
            EXPECT_EQ(Bits(feed.Peak()), Bits(reference.peak));
        }
    }
}

}  // namespace
