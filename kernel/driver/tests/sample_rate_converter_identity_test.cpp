// The converter's interleaved (stereo) and single-channel paths against the output-by-output
// loop, kept here as the reference: each output frame's two phase sums for the left channel,
// then for the right (with the guard added at every tap), or for the one channel, over the
// converter's own table. The outputs must match bit for bit for both directions of conversion,
// ordinary, silent, denormal and huge signals, and blocks of many sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "kernel/engine/audio/pcm_writer.h"
#include "kernel/engine/tests/support/identity_signals.h"
#include "platform/kernel/pool.h"

namespace {

using kz_test::IdentitySignal;
using kz_test::IdentitySignalAt;
using kz_test::SameBits;

constexpr std::uint32_t kPhases = KzSampleRateConverter::kPhases;
constexpr std::uint32_t kTaps = KzSampleRateConverter::kTaps;
// The guard is the bias every phase sum starts from and the fraction's starting value; the stereo
// reference also adds it after every tap, so these exact additions are what make a bit-for-bit
// match possible.
constexpr float kGuard = 1e-15f;

// The float-to-float conversion as it ran before, from the reset state: interleaved stereo
// (two channels) or one channel.
class ReferenceLoop {
  public:
    // Borrows the designed converter's table pointer, so that converter must outlive the loop. It
    // always keeps two history buffers, whatever the channel count. Each holds kTaps of history,
    // up to kMaxBlockFrames new frames and 64 spare, all pre-filled with the guard so early
    // windows read the guard rather than zeros.
    ReferenceLoop(const KzSampleRateConverter& c, std::uint32_t channels)
        : channels_(channels),
          table_(c.table()),
          intStep_(c.integerStep()),
          fracStep_(c.fractionalStep()),
          channel_(
              2, std::vector<float>(kTaps + KzSampleRateConverter::kMaxBlockFrames + 64, kGuard)) {}

    // Copies the block after the history and emits output frames while the read position stays
    // within the block. It then carries the phase, fraction, read position and the last kTaps
    // history values into the next call. It returns samples interleaved, one per channel for each
    // output frame.
    std::vector<float> Process(const float* input, std::uint32_t frames) {
        const std::uint32_t oldRead = readPos_;
        for (std::uint32_t k = 0; k < frames; ++k) {
            for (std::uint32_t ch = 0; ch < channels_; ++ch) {
                // Frame k lands at kTaps + 1 - oldRead + k; on the first call (readPos_ 19) frame
                // 0 goes to kTaps - 18, after guard-filled history.
                channel_[ch][kTaps + 1 - oldRead + k] = input[channels_ * k + ch];
            }
        }
        std::vector<float> out;
        std::int32_t p = phase_;
        float f = fraction_;
        std::uint32_t r = readPos_;
        std::uint32_t i = 1;
        // Each pass makes one output frame; r is the window's input position and i its start in
        // the history, and the two always advance together.
        while (r <= frames) {
            std::uint32_t pb = static_cast<std::uint32_t>(p) + 1;
            std::uint32_t j = i;
            // The second sum uses the next phase, except after the last phase, where the next
            // phase is 0 on the window one frame earlier (j = i - 1).
            if (p == static_cast<std::int32_t>(kPhases) - 1) {
                pb = 0;
                j = i - 1;
            }
            for (std::uint32_t ch = 0; ch < channels_; ++ch) {
                const float* x = channel_[ch].data();
                float a = kGuard;
                float b = kGuard;
                // Tap k of phase p sits at table_[p + k * kPhases]; only the stereo sums add the
                // guard after each product, matching the interleaved path.
                for (std::uint32_t k = 0; k < kTaps; ++k) {
                    if (channels_ == 2) {
                        a += table_[p + k * kPhases] * x[i + k] + kGuard;
                        b += table_[pb + k * kPhases] * x[j + k] + kGuard;
                    } else {
                        a += table_[p + k * kPhases] * x[i + k];
                        b += table_[pb + k * kPhases] * x[j + k];
                    }
                }
                // A linear blend of the two phase sums: f = 0.25 gives 0.75a + 0.25b.
                out.push_back((1.0f - f) * a + f * b);
            }
            // The fraction falls by fracStep_ and borrows one phase when it drops below zero. The
            // phase then falls by intStep_, and each wrap below zero moves one input frame. For
            // example, p = 2 with intStep_ 5 gives -3, then kPhases - 3, with r and i up by one.
            f = f - fracStep_;
            if (f < 0.0f) {
                p = p - 1;
                f = f + 1.0f;
            }
            p = p - intStep_;
            while (p < 0) {
                p = p + static_cast<std::int32_t>(kPhases);
                ++r;
                ++i;
            }
        }
        phase_ = p;
        fraction_ = f;
        // Keeps how far past this block's end the next output lies, which decides both where the
        // next block is placed and where its loop starts.
        readPos_ = r - frames;
        // The kTaps values from offset r - oldRead move to the front as the next call's history; a
        // block that yields no output leaves the history as it was.
        if (!out.empty()) {
            for (auto& channel : channel_) {
                std::memmove(channel.data(), channel.data() + (r - oldRead), sizeof(float) * kTaps);
            }
        }
        return out;
    }

  private:
    std::uint32_t channels_;
    const float* table_;
    std::int32_t intStep_;
    float fracStep_;
    std::vector<std::vector<float>> channel_;
    // The starting state this loop assumes for a freshly reset converter; the test builds a new
    // loop for each round so it starts here again.
    std::int32_t phase_ = 18;
    float fraction_ = kGuard;
    std::uint32_t readPos_ = 19;
};

// A two-channel format: 32 bits means float samples, anything else PCM, so bytesPerFrame is 4 for
// 16 bits and 6 for 24.
KzEngineFormat Stereo(float rate, std::uint32_t bits = 32) {
    KzEngineFormat f{};
    f.rate = rate;
    f.channels = 2;
    f.bits = bits;
    f.bytesPerFrame = 2 * bits / 8;
    f.layout = KZ_LAYOUT_ALL;
    f.sampleKind = bits == 32 ? KZ_SAMPLE_FLOAT : KZ_SAMPLE_PCM;
    return f;
}

// The samples the reference's floats give in an output of `bits` (32: the floats themselves),
// little-endian, as each sample alone is converted.
std::vector<std::uint8_t> ExpectedBytes(const std::vector<float>& samples, std::uint32_t bits) {
    std::vector<std::uint8_t> bytes;
    for (const float s : samples) {
        std::uint32_t word = 0;
        if (bits == 32) {
            std::memcpy(&word, &s, sizeof word);
        } else {
            // The cast to unsigned keeps a negative sample's two's-complement low bytes; a 24-bit
            // word 0x123456 is pushed as 56 34 12.
            word = static_cast<std::uint32_t>(bits == 16 ? KzFloatToPcm16(s, 1.0f)
                                                         : KzFloatToPcm24(s, 1.0f));
        }
        for (std::uint32_t b = 0; b < bits / 8; ++b) {
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
    }
    return bytes;
}

class SampleRateConverterIdentity : public KzPoolCleanTest {};

// A one-channel converter takes its table from a converter that designed it (InitLike); the
// second round runs after a reset, over history buffers the first round left full of signal.
// The 32-fold down-conversion reads the history furthest past each block; equal rates run one
// phase over neighbouring windows. The stereo path writes floats, 16- and 24-bit words, and
// nothing past its last frame.
TEST_F(SampleRateConverterIdentity, BothPathsMatchTheOutputByOutputLoop) {
    struct Rates {
        float in;
        float out;
    };
    struct Path {
        std::uint32_t channels;
        std::uint32_t outBits;
    };
    // Refilled before each block, so any changed byte past the written length shows a write beyond
    // the last frame.
    constexpr std::uint8_t kUntouched = 0x5A;
    for (const Rates rates :
         {Rates{44100.0f, 48000.0f}, Rates{48000.0f, 44100.0f}, Rates{96000.0f, 48000.0f},
          Rates{48000.0f, 48000.0f}, Rates{8000.0f, 96000.0f}, Rates{288000.0f, 9000.0f}}) {
        for (IdentitySignal signal :
             {IdentitySignal::kNoise, IdentitySignal::kSilence, IdentitySignal::kDenormals,
              IdentitySignal::kHuge, IdentitySignal::kOverRange}) {
            for (const Path path : {Path{2, 32}, Path{1, 32}, Path{2, 16}, Path{2, 24}}) {
                const std::uint32_t channels = path.channels;
                // The stereo-format converter designs the table. For one channel, a kOneChannel
                // converter copies it with InitLike, and the reference reads the designed table
                // either way.
                std::unique_ptr<KzSampleRateConverter> designed(new (NonPagedPool)
                                                                    KzSampleRateConverter);
                ASSERT_NE(designed, nullptr);
                const KzEngineFormat in = Stereo(rates.in);
                const KzEngineFormat out = Stereo(rates.out, path.outBits);
                ASSERT_TRUE(designed->Init(&in, &out));
                std::unique_ptr<KzSampleRateConverter> copied;
                KzSampleRateConverter* converter = designed.get();
                if (channels == 1) {
                    copied.reset(new (NonPagedPool)
                                     KzSampleRateConverter(KzSampleRateConverter::kOneChannel));
                    ASSERT_NE(copied, nullptr);
                    ASSERT_TRUE(copied->InitLike(*designed));
                    converter = copied.get();
                }
                // Sized for kMaxBlockFrames stereo floats, the most any path may write given the
                // output limit passed below.
                std::vector<std::uint8_t> output(2 * KzSampleRateConverter::kMaxBlockFrames *
                                                 sizeof(float));
                for (int round = 0; round < 2; ++round) {
                    if (round == 1) {
                        // The reset converter keeps the history the first round left, while the
                        // fresh reference starts from guard-filled buffers, so a match shows that
                        // Reset restores everything the outputs depend on.
                        converter->Reset();
                    }
                    ReferenceLoop reference(*designed, channels);
                    // The clock runs across blocks so the signal stays continuous over block
                    // boundaries; the 0-frame block checks an empty call.
                    std::uint32_t clock = 0;
                    for (std::uint32_t frames : {480u, 1u, 0u, 37u, 1024u, 7u, 441u, 2000u}) {
                        std::vector<float> block(channels * frames);
                        for (std::uint32_t k = 0; k < frames; ++k, ++clock) {
                            for (std::uint32_t ch = 0; ch < channels; ++ch) {
                                block[channels * k + ch] = IdentitySignalAt(signal, clock, ch);
                            }
                        }
                        std::fill(output.begin(), output.end(), kUntouched);
                        std::uint32_t n = 0;
                        if (channels == 2) {
                            ASSERT_TRUE(converter->ProcessInterleaved(
                                reinterpret_cast<const std::uint8_t*>(block.data()), frames,
                                output.data(), KzSampleRateConverter::kMaxBlockFrames, &n));
                        } else {
                            ASSERT_TRUE(converter->ProcessFloat(
                                block.data(), frames, reinterpret_cast<float*>(output.data()),
                                KzSampleRateConverter::kMaxBlockFrames, &n));
                        }
                        const std::vector<float> expected = reference.Process(block.data(), frames);
                        // n counts output frames, and the reference returns one sample per channel
                        // for each of them.
                        ASSERT_EQ(channels * n, expected.size());
                        const std::string where =
                            std::to_string(rates.in) + " -> " + std::to_string(rates.out) + ", " +
                            IdentitySignalName(signal) + ", " + std::to_string(channels) +
                            " channel(s), " + std::to_string(path.outBits) + " bits, round " +
                            std::to_string(round) + ", block of " + std::to_string(frames);
                        if (path.outBits == 32) {
                            for (std::uint32_t k = 0; k < channels * n; ++k) {
                                float got = 0.0f;
                                std::memcpy(&got, output.data() + sizeof(float) * k, sizeof got);
                                ASSERT_TRUE(SameBits(got, expected[k]))
                                    << where << ", sample " << k;
                            }
                        } else {
                            const std::vector<std::uint8_t> bytes =
                                ExpectedBytes(expected, path.outBits);
                            ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), output.begin()))
                                << where;
                        }
                        // For example, stereo 24-bit with n = 10 writes 60 bytes, and every byte
                        // after them must still hold kUntouched.
                        const std::size_t written = channels * n * path.outBits / 8;
                        ASSERT_TRUE(std::all_of(
                            output.begin() + static_cast<std::ptrdiff_t>(written), output.end(),
                            [](std::uint8_t b) { return b == kUntouched; }))
                            << where;
                    }
                }
            }
        }
    }
}

}  // namespace
