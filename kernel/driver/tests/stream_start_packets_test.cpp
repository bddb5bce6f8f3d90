// The OUT packets of a stream start. A set's first OUT transfer goes out before the set has
// received any frames; on the eight-input models the packet pattern's lengths (176 and 180
// bytes) are not whole frames of the 8-channel 32-bit stream, and a partial frame shifts every
// channel of the audio after it. Every OUT packet must hold whole frames of the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/driver/stream/iso_urb_builder.h"
#include "kernel/driver/tests/support/stream_rig.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_device_ids.h"

namespace {

struct StartCase {
    const char* name;
    std::uint16_t productId;
    std::uint32_t rate;
    std::uint32_t ppu;
    // The first OUT transfer of a set: frames in each of its packets.
    std::vector<std::uint32_t> firstPacketFrames;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

const StartCase kStartCases[] = {
    // 88 frames (2 ms at 44100 Hz, rounded down) spread over 16 packets.
    {"EightInput_44k_ppu2",
     KZ_PID_VELLOQ_TAWNY,
     44100,
     2,
     {6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5}},
    {"EightInput_48k_ppu1", KZ_PID_VELLOQ_TAWNY, 48000, 1, {6, 6, 6, 6, 6, 6, 6, 6}},
    {"EightInput_96k_ppu1", KZ_PID_VELLOQ_TAWNY, 96000, 1, {12, 12, 12, 12, 12, 12, 12, 12}},
    // Whole frames already (36 bytes: six 24-bit stereo frames): the pattern stays.
    {"Z5_48k_ppu1", KZ_PID_CATRIX_Z5, 48000, 1, {6, 6, 6, 6, 6, 6, 6, 6}},
};

class StreamStartPackets : public ::testing::TestWithParam<StartCase> {};

TEST_P(StreamStartPackets, FirstOutTransferOfASetCarriesWholeFramesOfSilence) {
    const StartCase& c = GetParam();
    StreamRig rig(c.productId, &KzPassThroughHost::Create, c.ppu);
    ASSERT_EQ(rig.engine->SetFormat(c.rate, 24), STATUS_SUCCESS);
    KzStreamFormatBlock block = rig.engine->Block();
    const std::uint32_t frameBytes = block.OutFrameBytes();
    KzTransferSet set;
    ASSERT_EQ(set.Build(&block, 0), STATUS_SUCCESS);
    KzIsoUrbBuilder builder;
    ASSERT_TRUE(builder.pattern().Setup(block.formatIndex, block.ppu, frameBytes));
    std::memset(set.OutBuffer(), 0x5A, set.OutBufferBytes());
    ASSERT_TRUE(builder.Fill(&set));  // no frames received yet
    const auto& iso = set.OutUrb()->UrbIsochronousTransfer;
    ASSERT_EQ(iso.NumberOfPackets, c.firstPacketFrames.size());
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < iso.NumberOfPackets; ++i) {
        EXPECT_EQ(iso.IsoPacket[i].Length, c.firstPacketFrames[i] * frameBytes) << i;
        EXPECT_EQ(iso.IsoPacket[i].Offset, offset) << i;
        offset += iso.IsoPacket[i].Length;
    }
    ASSERT_EQ(iso.TransferBufferLength, offset);
    for (std::uint32_t b = 0; b < offset; ++b) {
        ASSERT_EQ(set.OutBuffer()[b], 0) << b;
    }
    set.Free();
    builder.pattern().Release();
}

TEST_P(StreamStartPackets, EveryOutPacketOfAStartHoldsWholeFrames) {
    const StartCase& c = GetParam();
    StreamRig rig(c.productId, &KzPassThroughHost::Create, c.ppu);
    ASSERT_EQ(rig.engine->SetFormat(c.rate, 24), STATUS_SUCCESS);
    rig.device->SetStreamRate(c.rate);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    // Three rounds of the three sets: their first transfers and those that follow the frames
    // received.
    const std::uint64_t packets = c.firstPacketFrames.size() * 3 * 3;
    ASSERT_TRUE(KzRunUntil([&] { return rig.device->IsochPacketsOut() >= packets; }, 20000));
    const KzSimStreamFormat format = rig.device->CurrentFormat();
    rig.engine->StopStream();
    EXPECT_EQ(rig.device->PartialOutPackets(), 0u);
    EXPECT_EQ(rig.device->SinkBytesTotal() % (format.outChannels * format.BytesPerSample()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, StreamStartPackets, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
