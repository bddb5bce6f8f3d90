// The simulated device's reassembly of the frames the driver writes to its bulk OUT pipe: however
// the bytes are cut into transfers, the device receives the same messages, answers the same replies
// and ends in the same state. The driver's writer sends whole frames a transfer, which the device
// reads where they lie; a transfer that ends inside a frame leaves its bytes for the next.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "shared/kz_device_message.h"
#include "sim/usb/sim_usb_device_messages.h"

namespace sim_device_message_feed {

using Bytes = std::vector<std::uint8_t>;

Bytes Words(const std::vector<std::uint32_t>& words) {
    Bytes bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

Bytes Command(std::uint32_t command, std::uint32_t arg) {
    return Words({KzDevMsgHeader(3, KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_AUX),
                  KzDevMsgWord1(KZ_DEVMSG_MODE_SETTING), command, arg});
}

std::uint32_t GainBits(float gain) {
    return std::bit_cast<std::uint32_t>(gain);
}

// The messages, and the bytes that carry them: one cross-point set twice and two others once, a raw
// message of 80 words over two frames followed by an empty continuation (which ends nothing), a
// frame too short to hold a header (skipped), and a version query.
struct Stream {
    std::vector<Bytes> messages;
    Bytes bytes;
};

Stream MakeStream() {
    Stream stream;
    std::vector<std::uint32_t> raw{KzDevMsgHeader(80, KZ_DEVMSG_KIND_RAW, KZ_DEVMSG_CLASS_RAW)};
    for (std::uint32_t i = 0; i < 80; ++i) {
        raw.push_back(0x90 + i);
    }
    stream.messages = {
        Command(KZ_DEVMSG_SET_MONITOR_GAIN + 0x21, GainBits(0.5f)),
        Command(KZ_DEVMSG_SET_MONITOR_GAIN + 0x21, GainBits(0.25f)),
        Command(KZ_DEVMSG_SET_MONITOR_GAIN + 0x13, GainBits(1.0f)),
        Command(KZ_DEVMSG_SET_MONITOR_GAIN + 0x31, GainBits(0.75f)),
        Words(raw),
        Words({KzDevMsgHeader(3, KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_AUX),
               KzDevMsgWord1(KZ_DEVMSG_MODE_QUERY), KZ_DEVMSG_GET_VERSION, 0}),
    };
    for (std::size_t i = 0; i < stream.messages.size(); ++i) {
        const Bytes framed = KzSimFrameDeviceMessage(stream.messages[i]);
        stream.bytes.insert(stream.bytes.end(), framed.begin(), framed.end());
        if (i == 4) {
            const Bytes skipped{0, 0, KZ_DEVMSG_FRAME_CONTINUATION, 0,  // empty continuation
                                2, 0, KZ_DEVMSG_FRAME_FIRST,        0, 0xAA, 0xBB};
            stream.bytes.insert(stream.bytes.end(), skipped.begin(), skipped.end());
        }
    }
    return stream;
}

// Feeds `bytes` cut at `cuts` (ascending offsets) and checks what the device made of them.
void FeedAndCheck(const Stream& stream, const std::vector<std::size_t>& cuts) {
    KzSimDeviceMessages device;
    Bytes replies;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.bytes.size();
        device.Feed(stream.bytes.data() + from, to - from, &replies);
        from = to;
    }
    EXPECT_EQ(device.Received(), stream.messages);
    const KzSimDeviceMessageState& state = device.State();
    const std::map<std::uint32_t, float> gains{{0x21, 0.25f}, {0x13, 1.0f}, {0x31, 0.75f}};
    EXPECT_EQ(state.monitorGain, gains);
    ASSERT_EQ(state.rawBytes.size(), 80u);
    EXPECT_EQ(state.rawBytes.front(), 0x90);
    EXPECT_EQ(state.rawBytes.back(), 0x90 + 79);
    EXPECT_EQ(state.versionQueries, 1u);
    const Bytes reply = KzSimFrameDeviceMessage(
        Words({KzDevMsgHeader(3, KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_AUX),
               KzDevMsgWord1(KZ_DEVMSG_MODE_QUERY), KZ_DEVMSG_GET_VERSION, 0x01020000}));
    EXPECT_EQ(replies, reply);
}

TEST(SimDeviceMessageFeed, TransfersOfEverySizeCarryTheSameMessages) {
    const Stream stream = MakeStream();
    for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{24},
                                   std::size_t{48}, std::size_t{64}, stream.bytes.size()}) {
        SCOPED_TRACE(size);
        std::vector<std::size_t> cuts;
        for (std::size_t at = size; at < stream.bytes.size(); at += size) {
            cuts.push_back(at);
        }
        FeedAndCheck(stream, cuts);
    }
}

TEST(SimDeviceMessageFeed, TwoTransfersCutAnywhereCarryTheSameMessages) {
    const Stream stream = MakeStream();
    for (std::size_t at = 0; at <= stream.bytes.size(); ++at) {
        SCOPED_TRACE(at);
        FeedAndCheck(stream, {at});
    }
}

}  // namespace sim_device_message_feed
