// What the services read of the driver's answers and deliveries, on their own: the MIDI stream
// parser's messages, driver-message packing and reading, hub notifications with their tokens,
// and the counted deliveries of the channels, with the malformed forms a driver could write.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devmgr/kmsg/kz_kmsg_records.h"
#include "devmgr/kmsg/kz_midi_stream_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Piece {
    Bytes bytes;
    bool system;
    bool operator==(const Piece&) const = default;
};

std::vector<Piece> Parse(const Bytes& stream, bool split = true) {
    KzMidiMessageRecord record;
    KzMidiStreamParser parser;
    parser.SetSplit(split);
    parser.Bind(&record);
    std::vector<Piece> pieces;
    for (std::uint8_t byte : stream) {
        if (parser.Feed(byte)) {
            pieces.push_back({Bytes(record.data, record.data + record.length), record.system});
            record.ClearFlags();
        }
    }
    return pieces;
}

TEST(MidiStreamParser, RunningStatusRealTimeAndDroppedMessages) {
    EXPECT_EQ(Parse({0x90, 0x40, 0x7F, 0x40, 0x00}),
              (std::vector<Piece>{{{0x90, 0x40, 0x7F}, false}, {{0x90, 0x40, 0x00}, false}}));
    EXPECT_EQ(Parse({0xD0, 0x10}), std::vector<Piece>{});  // channel pressure is dropped
    EXPECT_EQ(Parse({0xC5, 0x03}), (std::vector<Piece>{{{0xC5, 0x03}, false}}));
    EXPECT_EQ(Parse({0x91, 0x3C, 0xF8, 0x22}), (std::vector<Piece>{{{0x91, 0x3C, 0x22}, false}}));
    EXPECT_EQ(Parse({0x3C, 0x22}), std::vector<Piece>{});  // data without status
}

TEST(MidiStreamParser, LongSystemExclusiveComesInPieces) {
    Bytes stream{0xF0};
    for (int i = 0; i < 300; ++i) {
        stream.push_back(static_cast<std::uint8_t>(i & 0x7F));
    }
    stream.push_back(0xF7);
    const std::vector<Piece> pieces = Parse(stream);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].bytes.size(), 255u);
    EXPECT_EQ(pieces[0].bytes[0], 0xF0);
    EXPECT_EQ(pieces[1].bytes.size(), 47u);  // the 46 data bytes left and the closing 0xF7
    EXPECT_EQ(pieces[1].bytes.back(), 0xF7);
    EXPECT_TRUE(pieces[0].system && pieces[1].system);
    Bytes joined = pieces[0].bytes;
    joined.insert(joined.end(), pieces[1].bytes.begin(), pieces[1].bytes.end());
    EXPECT_EQ(joined, stream);
    // Without the split option the message is dropped and the parser starts over.
    stream.push_back(0x90);
    stream.push_back(0x40);
    stream.push_back(0x7F);
    EXPECT_EQ(Parse(stream, false), (std::vector<Piece>{{{0x90, 0x40, 0x7F}, false}}));
}

TEST(MidiStreamParser, ShortSystemExclusiveEndsAtItsEndOrAtTheNextStatus) {
    EXPECT_EQ(Parse({0xF0, 0x01, 0x02, 0xF7}),
              (std::vector<Piece>{{{0xF0, 0x01, 0x02, 0xF7}, true}}));
    EXPECT_EQ(Parse({0xF0, 0x01, 0x90}), (std::vector<Piece>{{{0xF0, 0x01, 0xF7}, true}}));
}

TEST(MidiStreamParser, ExcludedChannelsAndFilter) {
    KzMidiMessageRecord record;
    KzMidiStreamParser parser;
    parser.Bind(&record);
    parser.Exclude(1);
    int complete = 0;
    for (std::uint8_t byte : Bytes{0x91, 0x40, 0x7F, 0x92, 0x40, 0x7F}) {
        complete += parser.Feed(byte) ? 1 : 0;
    }
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(Bytes(record.data, record.data + record.length), (Bytes{0x92, 0x40, 0x7F}));
}

TEST(MidiPacking, ShortMessages) {
    const std::uint8_t note[3] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(KzPackShortMidi(note, 3), 0x90407F00u);
    EXPECT_EQ(KzPackShortMidi(note, 2), 0x90400000u);
    EXPECT_EQ(KzPackShortMidi(note, 4), 0u);
}

TEST(DriverMessages, PackedLengthsAndSums) {
    std::vector<std::uint8_t> packed;
    ASSERT_TRUE(KzPackDriverMessage(0xA0001, 0, nullptr, nullptr, &packed));
    EXPECT_EQ(packed.size(), 8u);  // no parameters: the head alone
    const std::uint8_t a = 7;
    const float f = 0.5f;
    const void* parameters[2] = {&a, &f};
    const std::uint32_t sizes[2] = {1, 4};
    ASSERT_TRUE(KzPackDriverMessage(0x40004, 2, parameters, sizes, &packed));
    EXPECT_EQ(packed.size(), 8u + 5u + 8u);
    KzDriverMessageView view;
    ASSERT_TRUE(
        KzParseDriverMessage(packed.data(), static_cast<std::uint32_t>(packed.size()), &view));
    EXPECT_EQ(view.id, 0x40004u);
    EXPECT_EQ(view.count, 2u);
    EXPECT_EQ(view.sizes[1], 4u);
    EXPECT_EQ(*view.parameters[0], 7);
    // Sizes whose sum passes 32 bits, a missing parameter and too many parameters are refused.
    const std::uint32_t huge[2] = {0xFFFFFFF0u, 0x100u};
    std::uint32_t length = 0;
    EXPECT_FALSE(KzDriverMessageLength(2, huge, &length));
    const void* missing[2] = {&a, nullptr};
    EXPECT_FALSE(KzPackDriverMessage(1, 2, missing, sizes, &packed));
    std::uint32_t many[KZ_DRVMSG_PARAMS_MAX + 1] = {};
    EXPECT_FALSE(KzDriverMessageLength(KZ_DRVMSG_PARAMS_MAX + 1, many, &length));
}

Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes bytes(words.size() * 4);
    std::size_t at = 0;
    for (std::uint32_t w : words) {
        std::memcpy(bytes.data() + at, &w, 4);
        at += 4;
    }
    return bytes;
}

TEST(HubNotifications, LayoutsAndMalformedCounts) {
    // 32-bit: function 0, context 16, message from 20.
    Bytes buffer = Words({5, 0, 0, 0, 5, 0x70000, 1, 3, 0x007F4090});
    KzHubNotification note;
    ASSERT_TRUE(KzParseHubNotification(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                       true, &note));
    EXPECT_EQ(note.function, 5u);
    EXPECT_EQ(note.context, 5u);
    EXPECT_EQ(note.message.sizes[0], 3u);
    // 64-bit: function and context as 8 bytes, message from 16.
    Bytes buffer64 = Words({9, 0, 9, 0, 0x70000, 1, 2, 0x4090});
    ASSERT_TRUE(KzParseHubNotification(buffer64.data(), static_cast<std::uint32_t>(buffer64.size()),
                                       false, &note));
    EXPECT_EQ(note.function, 9u);
    EXPECT_EQ(note.message.sizes[0], 2u);
    // A size past the buffer, a count past the limit, a buffer shorter than the head.
    Bytes past = Words({5, 0, 0, 0, 5, 0x70000, 1, 0x1000});
    EXPECT_FALSE(
        KzParseHubNotification(past.data(), static_cast<std::uint32_t>(past.size()), true, &note));
    Bytes many = Words({5, 0, 0, 0, 5, 0x70000, 1000});
    EXPECT_FALSE(
        KzParseHubNotification(many.data(), static_cast<std::uint32_t>(many.size()), true, &note));
    EXPECT_FALSE(KzParseHubNotification(buffer.data(), 12, true, &note));
}

TEST(ChannelDeliveries, CountsAreBoundedByTheBuffer) {
    Bytes meters = Words({40});
    meters.resize(4 + 40 * 8);
    EXPECT_EQ(KzMeterDeliveryCount(meters.data(), static_cast<std::uint32_t>(meters.size()), 30),
              30u);
    EXPECT_EQ(KzMeterDeliveryCount(meters.data(), 4 + 3 * 8, 30), 3u);
    EXPECT_EQ(KzMeterDeliveryCount(meters.data(), 3, 30), 0u);
    Bytes text = Words({5});
    text.insert(text.end(), {'h', 'e', 'l', 'l', 'o'});
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(
        KzCountedBytes(text.data(), static_cast<std::uint32_t>(text.size()), &bytes, &length));
    EXPECT_EQ(length, 5u);
    EXPECT_FALSE(KzCountedBytes(text.data(), 8, &bytes, &length));  // a length past the buffer
}

TEST(KMsgReplies, HeadsAndSharedAddresses) {
    const KzKMsgLayout layout32 = KzKMsgLayoutFor(true);
    const KzKMsgLayout layout64 = KzKMsgLayoutFor(false);
    EXPECT_EQ(layout32.replyBytes, 2084u);
    EXPECT_EQ(layout64.replyBytes, 4136u);
    Bytes reply(layout64.replyBytes, 0);
    const std::uint64_t address = 0x123456789ABCull;
    std::memcpy(reply.data() + 40, &address, 8);
    KzKMsgAnswer answer;
    ASSERT_TRUE(
        KzKMsgReadReply(reply.data(), layout64.replyBytes, layout64.replyBytes, layout64, &answer));
    EXPECT_EQ(KzKMsgSharedAddress(answer, layout64), address);
    // Fewer bytes than the head, or more than the record: not a reply.
    EXPECT_FALSE(KzKMsgReadReply(reply.data(), layout64.replyBytes, 39, layout64, &answer));
    EXPECT_FALSE(KzKMsgReadReply(reply.data(), layout64.replyBytes, layout64.replyBytes + 1,
                                 layout64, &answer));
    // An open answer without room for the address has none.
    ASSERT_TRUE(KzKMsgReadReply(reply.data(), layout32.replyBytes, 38, layout32, &answer));
    EXPECT_EQ(KzKMsgSharedAddress(answer, layout32), 0u);
}

}  // namespace
