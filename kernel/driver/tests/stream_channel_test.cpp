// Stream channels: set-up rules and failures that leave nothing built, PCM to ring to PCM with the
// channel's gain, overwriting when the writer outruns the reader, and refused transfers that touch
// neither the ring nor the caller's data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/driver/audio/stream_channel.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "kernel/engine/audio/gain_smoother.h"

namespace {

KzEngineFormat FloatStream(float rate) {
    return KzEngineFormat{rate, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
}
KzEngineFormat DevicePcm(std::uint32_t bits) {
    return KzEngineFormat{48000.0f, 1, bits, bits / 8, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
}

std::vector<std::uint8_t> Pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}
std::vector<std::int16_t> Samples16(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

class StreamChannelTest : public KzPoolCleanTest {
  protected:
    // A channel of `frames` frames whose smoother sits at `gain` (no fade-in).
    void Build(KzStreamChannel& channel, std::uint32_t frames, std::uint32_t bits = 16,
               std::int32_t gainFixedDb = 0) {
        const KzEngineFormat stream = FloatStream(48000.0f);
        const KzEngineFormat device = DevicePcm(bits);
        ASSERT_TRUE(channel.Setup(&stream, &device, frames));
        ASSERT_TRUE(channel.IsReady());
        KzDbToGain(channel.smoother(), gainFixedDb, false);
        channel.smoother()->section.state = channel.smoother()->section.target;
    }
};

TEST_F(StreamChannelTest, SetupRefusesFormatsItCannotCarry) {
    struct Row {
        KzEngineFormat stream, device;
        std::uint32_t frames;
        bool accepted;
    };
    KzEngineFormat stereoDevice = DevicePcm(16);
    stereoDevice.channels = 2;
    stereoDevice.bytesPerFrame = 4;
    KzEngineFormat floatDevice{48000.0f, 1, 32, 4, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    KzEngineFormat shortDevice = DevicePcm(24);
    shortDevice.bytesPerFrame = 2;  // 24-bit samples claimed in 2 bytes
    KzEngineFormat wideStream = FloatStream(48000.0f);
    wideStream.bytesPerFrame = 8;
    const Row rows[] = {
        {FloatStream(48000.0f), DevicePcm(16), 64, true},
        {FloatStream(44100.0f), DevicePcm(24), 64, true},
        {FloatStream(48000.0f), DevicePcm(16), 0, false},
        {FloatStream(48000.0f), stereoDevice, 64, false},
        {FloatStream(48000.0f), floatDevice, 64, false},
        {FloatStream(48000.0f), shortDevice, 64, false},
        {FloatStream(48000.0f), DevicePcm(20), 64, false},
        {wideStream, DevicePcm(16), 64, false},
        {FloatStream(-1.0f), DevicePcm(16), 64, false},
    };
    for (const Row& row : rows) {
        KzStreamChannel channel;
        EXPECT_EQ(channel.Setup(&row.stream, &row.device, row.frames), row.accepted);
        EXPECT_EQ(channel.IsReady(), row.accepted);
        EXPECT_EQ(channel.scratch() != nullptr, row.accepted);
    }
    KzStreamChannel channel;
    const KzEngineFormat f = DevicePcm(16);
    EXPECT_FALSE(channel.Setup(nullptr, &f, 8));
    EXPECT_FALSE(channel.Setup(&f, nullptr, 8));
}

TEST_F(StreamChannelTest, SetupWithoutMemoryLeavesNothingBuilt) {
    const KzEngineFormat stream = FloatStream(48000.0f);
    const KzEngineFormat device = DevicePcm(16);
    // Smoother, writer record, converter record, scratch, ring: each may fail.
    for (ULONG failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        KzStreamChannel channel;
        KzPoolFailNthAllocation(failing);
        EXPECT_FALSE(channel.Setup(&stream, &device, 32));
        EXPECT_FALSE(channel.IsReady());
        EXPECT_EQ(channel.smoother(), nullptr);
        EXPECT_EQ(channel.scratch(), nullptr);
        KzPoolFailNthAllocation(0);
    }
}

TEST_F(StreamChannelTest, DeviceSamplesRoundTripThroughTheRingWithTheGain) {
    KzStreamChannel channel;
    Build(channel, 16);
    std::vector<std::int16_t> in = {0, 1000, -1000, 32767, -32768, 12345, -2, 7};
    std::vector<std::uint8_t> bytes = Pcm16(in);
    ASSERT_TRUE(channel.Transfer(bytes.data(), 8, true));
    EXPECT_TRUE(channel.CanRead(32));
    // The ring holds floats.
    const auto* stored = reinterpret_cast<const float*>(channel.base());
    EXPECT_NEAR(stored[1], 1000.0f / 32767.0f, 1e-6f);
    std::vector<std::uint8_t> out(16, 0xEE);
    ASSERT_TRUE(channel.Transfer(out.data(), 8, false));
    const std::vector<std::int16_t> back = Samples16(out);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Truncation toward zero may lose one step; -32768 is written as -32767.
        const std::int32_t expected = in[i] == -32768 ? -32767 : in[i];
        EXPECT_NEAR(back[i], expected, 1) << i;
    }

    // At -6.0206 dB (a gain of 0.5) the samples come back halved.
    KzStreamChannel quiet;
    Build(quiet, 16, 16, static_cast<std::int32_t>(-6.0206 * 65536.0));
    std::vector<std::uint8_t> loud = Pcm16({20000, -20000});
    ASSERT_TRUE(quiet.Transfer(loud.data(), 2, true));
    std::vector<std::uint8_t> half(4);
    ASSERT_TRUE(quiet.Transfer(half.data(), 2, false));
    EXPECT_NEAR(Samples16(half)[0], 5000, 2);  // the gain runs on both sides
    EXPECT_NEAR(Samples16(half)[1], -5000, 2);
}

TEST_F(StreamChannelTest, WriterOutrunningTheReaderLosesTheOldestFrames) {
    KzStreamChannel channel;
    Build(channel, 8, 24);
    std::vector<std::uint8_t> frames(3 * 12);
    for (int i = 0; i < 12; ++i) {
        const std::int32_t v = (i + 1) * 100000;
        frames[3 * i] = static_cast<std::uint8_t>(v);
        frames[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        frames[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
    }
    ASSERT_TRUE(channel.Transfer(frames.data(), 6, true));
    // Six more do not fit in the two free frames: the four oldest are lost, and the overwriting
    // write answers false (its region status is 1).
    EXPECT_FALSE(channel.Transfer(frames.data() + 18, 6, true));
    EXPECT_TRUE(channel.CanRead(32));
    std::vector<std::uint8_t> out(3 * 8);
    ASSERT_TRUE(channel.Transfer(out.data(), 8, false));
    for (int i = 0; i < 8; ++i) {
        const std::int32_t v =
            static_cast<std::int32_t>(
                static_cast<std::uint32_t>(out[3 * i] | out[3 * i + 1] << 8 | out[3 * i + 2] << 16)
                << 8) >>
            8;
        EXPECT_NEAR(v, (i + 5) * 100000, 1) << i;
    }
}

TEST_F(StreamChannelTest, RefusedTransfersTouchNothing) {
    KzStreamChannel channel;
    Build(channel, 8);
    std::vector<std::uint8_t> data(64, 0x5A);
    // Nothing to read.
    EXPECT_FALSE(channel.Transfer(data.data(), 1, false));
    // More frames than the ring holds, either way.
    EXPECT_FALSE(channel.Transfer(data.data(), 9, true));
    EXPECT_FALSE(channel.Transfer(data.data(), 9, false));
    EXPECT_FALSE(channel.Transfer(data.data(), 0x40000001u, true));  // bytes overflow 32 bits
    EXPECT_FALSE(channel.Transfer(nullptr, 1, true));
    EXPECT_EQ(data, std::vector<std::uint8_t>(64, 0x5A));
    EXPECT_FALSE(channel.CanRead(1));
    EXPECT_EQ(channel.TotalWritten(), 0u);
    // Reading more than is held.
    ASSERT_TRUE(channel.Transfer(data.data(), 3, true));
    std::vector<std::uint8_t> out(16, 0xEE);
    EXPECT_FALSE(channel.Transfer(out.data(), 4, false));
    EXPECT_EQ(out, std::vector<std::uint8_t>(16, 0xEE));
    EXPECT_TRUE(channel.CanRead(12));
    // Released: nothing.
    channel.Release();
    EXPECT_FALSE(channel.Transfer(data.data(), 1, true));
}

}  // namespace
