// Device-message framing and reassembly on their own: the frame sequence of
// a message against the wire format (at most 252 payload bytes a frame, an
// empty continuation after a multiple of 252), reassembly of those frames
// however the device's transfers cut them, a message's start decided by the
// message in progress rather than the frame type, and malformed input dropped
// and counted without harm to the message in progress or the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "kernel/driver/model/kz_device_message_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A message of `length` bytes (a multiple of 4) whose header announces it.
Bytes Message(std::uint32_t length, std::uint8_t seed = 7) {
    Bytes m(length);
    std::iota(m.begin(), m.end(), seed);
    const std::uint32_t header =
        KzDevMsgHeader(static_cast<std::uint16_t>((length - 4) / 4), KZ_DEVMSG_KIND_COMMAND, 0x41);
    std::memcpy(m.data(), &header, 4);
    return m;
}

Bytes Framed(const Bytes& message) {
    Bytes out(KzDevMsgFramedBytes(static_cast<std::uint32_t>(message.size())));
    out.resize(
        KzFrameMessage(message.data(), static_cast<std::uint32_t>(message.size()), out.data()));
    return out;
}

struct Collector final : KzDeviceMessageSink {
    void OnDeviceMessage(const std::uint8_t* message, std::uint32_t length) override {
        messages.emplace_back(message, message + length);
    }
    std::vector<Bytes> messages;
};

// Payload lengths of the frames in a sequence, and their types.
std::vector<std::uint32_t> FrameLengths(const Bytes& framed, std::vector<std::uint8_t>* types) {
    std::vector<std::uint32_t> lengths;
    for (std::size_t at = 0; at < framed.size(); at += 4 + framed[at]) {
        lengths.push_back(framed[at]);
        types->push_back(framed[at + 2]);
    }
    return lengths;
}

struct FramingCase {
    std::uint32_t length;
    std::vector<std::uint32_t> frames;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.length << " bytes";
}

class DeviceMessageFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(DeviceMessageFraming, CutsIntoFramesOfAtMost252AndReassembles) {
    const FramingCase& c = GetParam();
    const Bytes message = Message(c.length);
    const Bytes framed = Framed(message);
    EXPECT_EQ(c.length + 4 * (c.length / 252) + 4, framed.size());
    std::vector<std::uint8_t> types;
    EXPECT_EQ(c.frames, FrameLengths(framed, &types));
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(KZ_DEVMSG_FRAME_FIRST, types[0]);
    for (std::size_t i = 1; i < types.size(); ++i) {
        EXPECT_EQ(KZ_DEVMSG_FRAME_CONTINUATION, types[i]);
    }
    // The payloads in order are the message.
    Bytes payload;
    for (std::size_t at = 0; at < framed.size(); at += 4 + framed[at]) {
        payload.insert(payload.end(), framed.begin() + at + 4,
                       framed.begin() + at + 4 + framed[at]);
    }
    EXPECT_EQ(message, payload);

    // Reassembled whatever the transfers: whole, in 64-byte packets, and cut at odd points.
    for (std::uint32_t piece : {0u, 64u, 5u, 7u, 251u, 257u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Collector sink;
        KzDeviceMessageReceiver receiver(&sink);
        const std::size_t step = piece == 0 ? framed.size() : piece;
        for (std::size_t at = 0; at < framed.size(); at += step) {
            const std::size_t n = std::min(step, framed.size() - at);
            receiver.Receive(framed.data() + at, static_cast<std::uint32_t>(n));
        }
        ASSERT_EQ(1u, sink.messages.size());
        EXPECT_EQ(message, sink.messages[0]);
        EXPECT_FALSE(receiver.MessageInProgress());
    }
}

// The version query (12 bytes), the framing edge cases and the largest message.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DeviceMessageFraming,
    ::testing::Values(FramingCase{12, {12}}, FramingCase{132, {132}}, FramingCase{252, {252, 0}},
                      FramingCase{256, {252, 4}}, FramingCase{504, {252, 252, 0}},
                      FramingCase{8192, {252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252,
                                         252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252,
                                         252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 128}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) {
        return "Length" + std::to_string(info.param.length);
    });

TEST(DeviceMessageFramingOfAnyLength, CountsTheFramesByIntegerDivision) {
    // 130 and 253 bytes: the counts do not round to words (raw messages are sent as given).
    for (std::uint32_t length : {130u, 253u}) {
        Bytes message(length, 0x11);
        std::vector<std::uint8_t> types;
        const std::vector<std::uint32_t> frames = FrameLengths(Framed(message), &types);
        const std::vector<std::uint32_t> expected =
            length == 130 ? std::vector<std::uint32_t>{130} : std::vector<std::uint32_t>{252, 1};
        EXPECT_EQ(expected, frames) << length;
    }
}

TEST(DeviceMessageReceiver, TakesTwoFramesInOneTransferAndAFrameSplitOverTwo) {
    Collector sink;
    KzDeviceMessageReceiver receiver(&sink);
    const Bytes a = Message(16, 1), b = Message(20, 2);
    Bytes both = Framed(a);
    const Bytes fb = Framed(b);
    both.insert(both.end(), fb.begin(), fb.end());
    receiver.Receive(both.data(), static_cast<std::uint32_t>(both.size()));
    ASSERT_EQ(2u, sink.messages.size());
    EXPECT_EQ(a, sink.messages[0]);
    EXPECT_EQ(b, sink.messages[1]);
    // A frame cut after 10 bytes waits for the rest.
    receiver.Receive(fb.data(), 10);
    EXPECT_TRUE(receiver.FramePending());
    receiver.Receive(fb.data() + 10, static_cast<std::uint32_t>(fb.size() - 10));
    ASSERT_EQ(3u, sink.messages.size());
    EXPECT_EQ(b, sink.messages[2]);
    EXPECT_EQ(0u, receiver.DroppedFrames());
}

// --- malformed input -------------------------------------------------------------------------

Bytes FrameOf(std::uint8_t length, std::uint8_t type, const Bytes& payload) {
    Bytes f(4 + payload.size(), 0);
    f[0] = length;
    f[2] = type;
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    return f;
}

// A first frame of 8 bytes whose header announces `count` words.
Bytes Opening(std::uint16_t count) {
    return FrameOf(8, KZ_DEVMSG_FRAME_FIRST,
                   {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 2,
                    0x41, 9, 9, 9, 9});
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void Feed(KzDeviceMessageReceiver& receiver, const Bytes& bytes) {
    receiver.Receive(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

struct StrayCase {
    const char* name;
    Bytes bytes;  // one transfer
    std::uint32_t dropped;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

// Input that arrives in the middle of a message is dropped on its own: the message in progress
// stays and completes with its next frame.
class DeviceMessageStrayInput : public ::testing::TestWithParam<StrayCase> {};

TEST_P(DeviceMessageStrayInput, IsDroppedAndTheMessageInProgressCompletes) {
    const StrayCase& c = GetParam();
    Collector sink;
    KzDeviceMessageReceiver receiver(&sink);
    const Bytes opening = Opening(3);  // 8 of 16 bytes
    Feed(receiver, opening);
    ASSERT_TRUE(receiver.MessageInProgress());
    Feed(receiver, c.bytes);
    EXPECT_TRUE(receiver.MessageInProgress());
    EXPECT_FALSE(receiver.FramePending());
    EXPECT_EQ(c.dropped, receiver.DroppedFrames());
    const Bytes rest(8, 0x5C);
    Feed(receiver, FrameOf(8, KZ_DEVMSG_FRAME_CONTINUATION, rest));
    ASSERT_EQ(1u, sink.messages.size());
    EXPECT_EQ(Join(Bytes(opening.begin() + 4, opening.end()), rest), sink.messages[0]);
    EXPECT_FALSE(receiver.MessageInProgress());
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, DeviceMessageStrayInput,
    ::testing::Values(StrayCase{"ShorterThanAFrameHeader", {4, 0, 1}, 1},
                      StrayCase{"UnknownFrameType", FrameOf(8, 2, Bytes(8, 1)), 1},
                      StrayCase{"LengthAbove252", Join(Bytes{253, 0, 1, 0}, Bytes(253, 0)), 1},
                      StrayCase{"EmptyContinuation", FrameOf(0, KZ_DEVMSG_FRAME_CONTINUATION, {}),
                                0},
                      StrayCase{"ContinuationBeyondTheAnnouncedLength",
                                FrameOf(12, KZ_DEVMSG_FRAME_CONTINUATION, Bytes(12, 6)), 1}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return info.param.name; });

// With no message in progress, input that cannot start one is dropped and the next message
// arrives whole.
class DeviceMessageMalformed : public ::testing::TestWithParam<StrayCase> {};

TEST_P(DeviceMessageMalformed, IsDroppedAndTheNextMessageArrivesWhole) {
    const StrayCase& c = GetParam();
    Collector sink;
    KzDeviceMessageReceiver receiver(&sink);
    Feed(receiver, c.bytes);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(c.dropped, receiver.DroppedFrames());
    EXPECT_FALSE(receiver.MessageInProgress());
    EXPECT_FALSE(receiver.FramePending());
    const Bytes good = Message(24, 0x30);
    Feed(receiver, Framed(good));
    ASSERT_EQ(1u, sink.messages.size());
    EXPECT_EQ(good, sink.messages[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DeviceMessageMalformed,
    ::testing::Values(StrayCase{"ShorterThanAFrameHeader", {4, 0, 1}, 1},
                      StrayCase{"UnknownFrameType", FrameOf(8, 2, Bytes(8, 1)), 1},
                      StrayCase{"LengthAbove252", Join(Bytes{253, 0, 1, 0}, Bytes(253, 0)), 1},
                      StrayCase{"FrameWithoutTheCount", FrameOf(1, KZ_DEVMSG_FRAME_FIRST, {3}), 1},
                      StrayCase{"EmptyFrame", FrameOf(0, KZ_DEVMSG_FRAME_CONTINUATION, {}), 1}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return info.param.name; });

// The frame type only admits a frame: while a message is in progress a first frame continues it,
// and with none in progress a continuation frame starts one.
TEST(DeviceMessageReceiver, WhetherAFrameStartsAMessageIsDecidedByTheMessageInProgress) {
    Collector sink;
    KzDeviceMessageReceiver receiver(&sink);
    const Bytes second(8, 0x71);
    Feed(receiver, Join(Opening(3), FrameOf(8, KZ_DEVMSG_FRAME_FIRST, second)));
    ASSERT_EQ(1u, sink.messages.size());
    EXPECT_EQ(Join(Bytes{3, 0, 2, 0x41, 9, 9, 9, 9}, second), sink.messages[0]);

    const Bytes whole = {1, 0, 2, 0x41, 0x55, 0x66, 0x77, 0x88};
    Feed(receiver, FrameOf(8, KZ_DEVMSG_FRAME_CONTINUATION, whole));
    ASSERT_EQ(2u, sink.messages.size());
    EXPECT_EQ(whole, sink.messages[1]);
    EXPECT_EQ(0u, receiver.DroppedFrames());
}

// A first frame carrying more than its header announces hands on every byte it brought.
TEST(DeviceMessageReceiver, AMessageIsHandedOnWithTheBytesCollected) {
    Collector sink;
    KzDeviceMessageReceiver receiver(&sink);
    const Bytes payload = {1, 0, 2, 0x41, 1, 2, 3, 4, 5, 6, 7, 8};  // announces 8 bytes, brings 12
    Feed(receiver, FrameOf(12, KZ_DEVMSG_FRAME_FIRST, payload));
    ASSERT_EQ(1u, sink.messages.size());
    EXPECT_EQ(payload, sink.messages[0]);
}

// A message announcing more than 8192 bytes is dropped whole, its continuations with it, so that
// none of them is misread as the start of a message; the message after it arrives whole.
TEST(DeviceMessageReceiver, AMessageLongerThanTheBufferIsDroppedWithAllItsFrames) {
    Collector sink;
    KzDeviceMessageReceiver receiver(&sink);
    const Bytes oversized = Message(4 * 3000 + 4, 0x01);  // count 3000: 12,004 bytes
    const Bytes good = Message(20, 0x60);
    const Bytes bytes = Join(Framed(oversized), Framed(good));
    for (std::size_t at = 0; at < bytes.size(); at += 64) {
        const std::size_t n = std::min<std::size_t>(64, bytes.size() - at);
        receiver.Receive(bytes.data() + at, static_cast<std::uint32_t>(n));
    }
    ASSERT_EQ(1u, sink.messages.size());
    EXPECT_EQ(good, sink.messages[0]);
    EXPECT_EQ(1u, receiver.DroppedFrames());
    EXPECT_FALSE(receiver.MessageInProgress());
}

}  // namespace
