// The MIDI parser: byte sequences and the messages they make (running
// status, real-time bytes inside messages, system messages, the long-message
// rule), the owner's options, and the record's append rule.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kernel/driver/midi/kz_midi_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Parallel vectors, one slot per completed message: its bytes, its isSystem flag and its overflow
// flag.
struct Parsed {
    std::vector<Bytes> messages;
    std::vector<bool> system;
    std::vector<bool> overflow;
};

// Feeds every byte; each completed message is taken and the record emptied,
// as every owner does.
Parsed Parse(KzMidiParser& parser, const Bytes& bytes) {
    Parsed parsed;
    // The parser builds every message in the record given to Init, so one pointer serves the whole
    // feed.
    KzMidiMessage* record = parser.Record();
    for (std::uint8_t byte : bytes) {
        if (parser.Feed(byte)) {
            parsed.messages.emplace_back(record->data, record->data + record->length);
            parsed.system.push_back(record->isSystem != 0);
            parsed.overflow.push_back(record->overflow != 0);
            // Without this, the bytes of the next message would be appended after this one's.
            record->Clear();
        }
    }
    return parsed;
}

// Builds head, then count copies of value, then tail. Repeat({0xF0}, 300, 0x00, {0xF7}) is 302
// bytes.
Bytes Repeat(Bytes head, std::size_t count, std::uint8_t value, Bytes tail) {
    head.insert(head.end(), count, value);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// options, when set, changes the parser's settings after Init and before the first byte is fed.
struct ParseCase {
    const char* name;
    Bytes input;
    std::vector<Bytes> expected;
    void (*options)(KzMidiParser&) = nullptr;
};

// gtest prints a failing parameter as its case name.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class MidiParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MidiParse, MakesTheExpectedMessages) {
    const ParseCase& c = GetParam();
    KzMidiMessage record;
    KzMidiParser parser;
    // Init binds the record; Parse reads messages back through parser.Record().
    parser.Init(&record);
    if (c.options != nullptr) {
        c.options(parser);
    }
    EXPECT_EQ(c.expected, Parse(parser, c.input).messages);
}

// 302 bytes, longer than a record can hold (the Append test below tops out at 256). Without
// splitLong the whole message is dropped. With it, it comes out as F0 plus 254 zeros (255 bytes,
// the most Append takes before the closing byte) and then the remaining 46 zeros plus F7.
const Bytes kLongData = Repeat({0xF0}, 300, 0x00, {0xF7});

INSTANTIATE_TEST_SUITE_P(
    Sequences, MidiParse,
    ::testing::Values(
        ParseCase{"RunningStatusMakesASecondNote",
                  {0x90, 0x3C, 0x40, 0x3C, 0x00},
                  {{0x90, 0x3C, 0x40}, {0x90, 0x3C, 0x00}}},
        ParseCase{
            "RealTimeBetweenStatusAndData", {0x90, 0xF8, 0x3C, 0xFE, 0x40}, {{0x90, 0x3C, 0x40}}},
        ParseCase{"ChannelPressureIsNotPassedOn", {0xD0, 0x40, 0x41}, {}},
        ParseCase{
            "ProgramChangeWithRunningStatus", {0xC0, 0x05, 0x06}, {{0xC0, 0x05}, {0xC0, 0x06}}},
        ParseCase{
            "DataWithoutStatusIsIgnored", {0x3C, 0x40, 0x90, 0x3C, 0x40}, {{0x90, 0x3C, 0x40}}},
        ParseCase{
            "SystemExclusive", {0xF0, 0x01, 0x02, 0x03, 0xF7}, {{0xF0, 0x01, 0x02, 0x03, 0xF7}}},
        ParseCase{"RealTimeInsideSystemExclusive",
                  {0xF0, 0x01, 0xFE, 0x02, 0xF8, 0xF7},
                  {{0xF0, 0x01, 0x02, 0xF7}}},
        ParseCase{"ChannelStatusEndsSystemExclusiveAndRuns",
                  {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40},
                  {{0xF0, 0x01, 0x02, 0xF7}, {0x90, 0x3C, 0x40}}},
        ParseCase{"SystemCommonEndsAtTheNextStatus",
                  {0xF1, 0x56, 0xF2, 0x01, 0x02, 0xF7},
                  {{0xF1, 0x56, 0xF7}, {0xF2, 0x01, 0x02, 0xF7}}},
        ParseCase{"LoneEndOfExclusiveIsIgnored", {0xF7, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}},
        ParseCase{"OverlongSystemExclusiveIsDroppedWhole", kLongData, {}},
        ParseCase{"OverlongSystemExclusiveSplitsWithSplitLong",
                  kLongData,
                  {Repeat({0xF0}, 254, 0x00, {}), Repeat({}, 46, 0x00, {0xF7})},
                  [](KzMidiParser& p) { p.splitLong = true; }},
        ParseCase{"ChannelFilterKeepsOneChannel",
                  {0x90, 0x3C, 0x40, 0x92, 0x3C, 0x40, 0xC1, 0x05, 0xC2, 0x06},
                  {{0x92, 0x3C, 0x40}, {0xC2, 0x06}},
                  [](KzMidiParser& p) { p.channelFilter = 2; }},
        ParseCase{"RemapChangesChannelMessagesOnly",
                  {0x91, 0x3C, 0x40, 0xF1, 0x56, 0xF2, 0x01, 0x02, 0xF7},
                  {{0x95, 0x3C, 0x40}, {0xF1, 0x56, 0xF7}, {0xF2, 0x01, 0x02, 0xF7}},
                  [](KzMidiParser& p) {
                      // Only channel messages change: 0x91 becomes 0x95, while F1 and F2 pass as
                      // they came.
                      p.remap = true;
                      p.remapChannel = 5;
                  }},
        ParseCase{"DropListDropsChannelMessagesOnly",
                  {0x94, 0x3C, 0x40, 0x93, 0x3C, 0x40, 0xF0, 0x01, 0xF7},
                  {{0x94, 0x3C, 0x40}, {0xF0, 0x01, 0xF7}},
                  [](KzMidiParser& p) {
                      // dropCount is how many entries of dropChannels count. Channel 3 is dropped,
                      // so 0x93 goes, while 0x94 and the exclusive message stay.
                      p.dropCount = 1;
                      p.dropChannels[0] = 3;
                  }}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// 0x90 closes the open exclusive message, which is emitted with a closing F7 and marked as system.
// The same byte also becomes the running status, so a later 3C 40 on its own completes a channel
// note.
TEST(MidiParser, SystemMessagesAreMarkedAndRunningStatusOutlivesThem) {
    KzMidiMessage record;
    KzMidiParser parser;
    parser.Init(&record);
    const Parsed parsed = Parse(parser, {0xF0, 0x01, 0x02, 0x90});
    ASSERT_EQ(1u, parsed.messages.size());
    EXPECT_TRUE(parsed.system[0]);
    EXPECT_EQ(0x90, parser.RunningStatus());
    EXPECT_FALSE(parser.InSystemMessage());
    const Parsed note = Parse(parser, {0x3C, 0x40});
    ASSERT_EQ(1u, note.messages.size());
    EXPECT_FALSE(note.system[0]);
}

// The first piece stops at the record's limit and carries the overflow flag. The second piece ends
// with F7 and does not. Both are system messages.
TEST(MidiParser, ASplitMessageMarksItsFullPieceOverflowed) {
    KzMidiMessage record;
    KzMidiParser parser;
    parser.Init(&record);
    parser.splitLong = true;
    const Parsed parsed = Parse(parser, kLongData);
    ASSERT_EQ(2u, parsed.messages.size());
    EXPECT_EQ(std::vector<bool>({true, false}), parsed.overflow);
    EXPECT_EQ(std::vector<bool>({true, true}), parsed.system);
}

// A record takes 255 bytes freely and keeps a 256th slot for F7 only. Any other byte there is
// refused and sets overflow. Once overflow is set, even F7 is refused and the length stays at 255.
TEST(MidiMessage, AppendKeepsTheLastSlotForEndOfExclusive) {
    KzMidiMessage message;
    message.Clear();
    for (int i = 0; i < 255; ++i) {
        ASSERT_TRUE(message.Append(0x01));
    }
    EXPECT_EQ(0u, message.Room());
    EXPECT_FALSE(message.Append(0x02));  // only 0xF7 fits now, and this byte sets overflow
    EXPECT_EQ(1, message.overflow);
    EXPECT_FALSE(message.Append(0xF7));  // nothing once overflow is set
    EXPECT_EQ(255u, message.length);

    message.Clear();
    for (int i = 0; i < 255; ++i) {
        message.Append(0x01);
    }
    // With overflow clear, F7 fills the kept slot and brings the length to 256. After that nothing
    // more fits.
    EXPECT_TRUE(message.Append(0xF7));
    EXPECT_EQ(256u, message.length);
    EXPECT_FALSE(message.Append(0xF7));
}

}  // namespace
