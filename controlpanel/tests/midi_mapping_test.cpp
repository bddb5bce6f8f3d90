// The event-map index plan, mapping records to entries and back, and the
// message tables with the matching of stored messages against them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "controlpanel/midi/kz_event_map_entry.h"
#include "controlpanel/midi/kz_mapping_record.h"
#include "controlpanel/midi/kz_midi_tables.h"
#include "controlpanel/tests/support/midi_records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Keys = std::array<std::uint32_t, 4>;

// Every key starts at 9, a value no case expects, so a key that GetEventKeys leaves unwritten
// shows up instead of passing as 0.
Keys KeysOf(std::uint32_t kind, std::uint32_t index) {
    Keys keys{9, 9, 9, 9};
    GetEventKeys(kind, index, keys.data());
    return keys;
}

// The second message defaults to none, for Single and continuous records.
KzMIDIMappingRecord MakeRecord(std::uint16_t kind, std::uint16_t part, std::uint16_t mode,
                               const Bytes& m1, const Bytes& m2 = {}) {
    return MakeMappingRecord(kind, 0, part, mode, m1, m2);
}

// Only the first length bytes of the entry's data form its message.
Bytes Message(const KzEventMapEntry& e) {
    return Bytes(e.data, e.data + e.length);
}

// Decodes a record into the four entries of its control; ok, when given, receives whether decoding
// succeeded.
std::array<KzEventMapEntry, 4> Decode(const KzMIDIMappingRecord& r, bool* ok = nullptr) {
    std::array<KzEventMapEntry, 4> entries{};
    const bool decoded = DecodeMappingRecord(&r, entries.data());
    if (ok != nullptr) {
        *ok = decoded;
    }
    return entries;
}

// Builds an entry of any type holding a copy of the message and its length; the rest of data stays
// zero.
KzEventMapEntry Entry(std::uint32_t type, const Bytes& message) {
    KzEventMapEntry e{};
    e.type = type;
    e.length = static_cast<std::uint32_t>(message.size());
    std::copy(message.begin(), message.end(), e.data);
    return e;
}

std::u16string Name(const KzMIDIMessageTemplate& row) {
    return row.name;
}

// Switch controls take four keys and continuous ones two, the other pair being 0. Footswitch n
// starts at 2 + 4n and button n at 32 + 4n, and their keys come as base, base + 2, base + 1, base
// + 3, so footswitch 3 gets 14, 16, 15, 17. Knob n takes 90 + 2n and 91 + 2n, so knob 7 gets 104
// and 105.
TEST(MidiEventKeys, EveryControlHasTheIndicesOfTheMapPlan) {
    struct Case {
        std::uint32_t kind, index;
        Keys keys;
    };
    const Case cases[] = {
        {KZ_CONTROL_FOOTSWITCH, 0, {2, 4, 3, 5}},
        {KZ_CONTROL_FOOTSWITCH, 3, {14, 16, 15, 17}},
        {KZ_CONTROL_BUTTON, 0, {32, 34, 33, 35}},
        {KZ_CONTROL_BUTTON, 7, {60, 62, 61, 63}},
        {KZ_CONTROL_SOUND_PREV, 5, {28, 30, 29, 31}},
        {KZ_CONTROL_SOUND_NEXT, 0, {24, 26, 25, 27}},
        {KZ_CONTROL_REWIND, 0, {64, 66, 65, 67}},
        {KZ_CONTROL_FORWARD, 0, {68, 70, 69, 71}},
        {KZ_CONTROL_PLAY, 0, {72, 74, 73, 75}},
        {KZ_CONTROL_STOP, 0, {76, 78, 77, 79}},
        {KZ_CONTROL_RECORD, 0, {80, 82, 81, 83}},
        {KZ_CONTROL_EXPRESSION, 0, {84, 85, 0, 0}},
        {KZ_CONTROL_PITCH_BEND, 0, {86, 87, 0, 0}},
        {KZ_CONTROL_MOD_WHEEL, 0, {88, 89, 0, 0}},
        {KZ_CONTROL_KNOB, 0, {90, 91, 0, 0}},
        {KZ_CONTROL_KNOB, 7, {104, 105, 0, 0}},
        // Beyond a kind's controls, or no kind at all: nothing.
        {KZ_CONTROL_FOOTSWITCH, 4, {0, 0, 0, 0}},
        {KZ_CONTROL_BUTTON, 8, {0, 0, 0, 0}},
        {KZ_CONTROL_KNOB, 8, {0, 0, 0, 0}},
        {0, 0, {0, 0, 0, 0}},
        {14, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeysOf(c.kind, c.index), c.keys) << "kind " << c.kind << " index " << c.index;
        if (c.keys[0] != 0) {
            // The ranges lead each control's first index back to it (single controls: index 0).
            const KzEventControl back = FindEventControl(c.keys[0]);
            EXPECT_EQ(back.kind, c.kind);
            const bool many = c.kind == KZ_CONTROL_FOOTSWITCH || c.kind == KZ_CONTROL_BUTTON ||
                              c.kind == KZ_CONTROL_KNOB;
            // Single controls ignore the index: Sound Prev asked with index 5 gets index 0's keys,
            // and its first key leads back to index 0.
            EXPECT_EQ(back.index, many ? c.index : 0u);
        }
    }
    // The special entries belong to no control.
    for (std::uint32_t special : {0u, 1u, 18u, 19u, 20u, 23u}) {
        EXPECT_EQ(FindEventControl(special).kind, 0u) << special;
    }
}

// Decoding places the messages by mode. Single puts message 1 in entries 0 and 2. Toggle puts
// message 1 in entry 0 and message 2 in entry 2. Momentary fills entries 0 to 3 with a, b, a, b.
// Empty entries get type NONE.
TEST(MidiMappingRecord, SwitchModesDecodeIntoTheirEntriesAndEncodeBack) {
    const Bytes a{0xB0, 0x40, 0x7F}, b{0xB0, 0x40, 0x00};
    struct Case {
        std::uint16_t mode;
        std::array<Bytes, 4> entries;
    };
    const Case cases[] = {
        {KZ_MAPMODE_SINGLE, {a, {}, a, {}}},
        {KZ_MAPMODE_MOMENTARY, {a, b, a, b}},
        {KZ_MAPMODE_TOGGLE, {a, {}, b, {}}},
    };
    // Encoding finds the control from its first key; 2 is footswitch 1, index 0.
    const std::uint32_t first = 2;  // footswitch 1
    for (const Case& c : cases) {
        const KzMIDIMappingRecord record =
            MakeRecord(KZ_CONTROL_FOOTSWITCH, KZ_MAPPART_MIDI_OUT, c.mode, a, b);
        const auto entries = Decode(record);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(Message(entries[i]), c.entries[i]) << "mode " << c.mode << " entry " << i;
            EXPECT_EQ(entries[i].type, c.entries[i].empty() ? KZ_EVENTRY_NONE : KZ_EVENTRY_MIDI);
        }
        KzMIDIMappingRecord back{};
        EncodeMappingRecord(&first, entries.data(), &back);
        EXPECT_EQ(back.kind, KZ_CONTROL_FOOTSWITCH);
        EXPECT_EQ(back.part, KZ_MAPPART_MIDI_OUT);
        EXPECT_EQ(back.mode, c.mode);
        EXPECT_EQ(Bytes(back.payload, back.payload + back.length1), a);
        // Single keeps only message 1, so length2 is 0; Toggle and Momentary keep b's 3 bytes.
        EXPECT_EQ(back.length2, c.mode == KZ_MAPMODE_SINGLE ? 0u : 3u);
    }
    // A toggle whose two messages are equal reads back as Single.
    const auto same =
        Decode(MakeRecord(KZ_CONTROL_BUTTON, KZ_MAPPART_ORBLY, KZ_MAPMODE_TOGGLE, a, a));
    EXPECT_EQ(same[0].type, KZ_EVENTRY_ORBLY);
    // The third button, index 2, starts at 32 + 4 * 2 = 40.
    const std::uint32_t button3 = 40;
    KzMIDIMappingRecord back{};
    EncodeMappingRecord(&button3, same.data(), &back);
    EXPECT_EQ(back.mode, KZ_MAPMODE_SINGLE);
    EXPECT_EQ(back.index, 2u);
    EXPECT_EQ(back.part, KZ_MAPPART_ORBLY);
    // Patterns of no mode keep Toggle without messages.
    const std::array<KzEventMapEntry, 4> odd{Entry(1, a), Entry(1, b), Entry(1, a), {}};
    EncodeMappingRecord(&first, odd.data(), &back);
    EXPECT_EQ(back.mode, KZ_MAPMODE_TOGGLE);
    // Entries a, b, a, empty fit none of the three layouts above.
    EXPECT_EQ(back.length1 + back.length2, 0);
}

// Continuous records keep their scaling in each entry. A 14-bit record splits into two 7-bit
// entries, the second carrying the record's maximum, and entries 2 and 3 stay empty.
TEST(MidiMappingRecord, ContinuousRecordsCarryTheirScaling) {
    // A 14-bit pair: the high part gets 7 bits, the low part 7.
    KzMIDIMappingRecord wide =
        MakeRecord(KZ_CONTROL_KNOB, KZ_MAPPART_MIDI_OUT, KZ_MAPMODE_CONTINUOUS, {0xB0, 0x07, 0xFF},
                   {0xB0, 0x27, 0xFE});
    wide.bits = 14;
    wide.maximum = 16383;
    wide.position = 2;
    auto entries = Decode(wide);
    EXPECT_EQ(GetEntryScaling(entries[0]).bits, 7);
    EXPECT_EQ(GetEntryScaling(entries[1]).bits, 7);
    EXPECT_EQ(GetEntryScaling(entries[1]).maximum, 16383);
    EXPECT_EQ(Message(entries[1]), (Bytes{0xB0, 0x27, 0xFE}));
    EXPECT_TRUE(IsEntryEmpty(entries[2]));
    EXPECT_EQ(entries[2].type, KZ_EVENTRY_NONE);
    // The scaling sits in the entry's last 8 bytes, little-endian.
    EXPECT_EQ(entries[0].data[248], 7);
    // Bits sit at byte 248 and the maximum at 252 and 253, with the position at 254; 16383 is
    // 0x3FFF, stored as FF then 3F.
    EXPECT_EQ(entries[0].data[252], 0xFF);
    EXPECT_EQ(entries[0].data[253], 0x3F);
    EXPECT_EQ(entries[0].data[254], 2);

    // One 7-bit message: its scaling as recorded, and back again.
    KzMIDIMappingRecord narrow = MakeRecord(KZ_CONTROL_EXPRESSION, KZ_MAPPART_ORBLY,
                                            KZ_MAPMODE_CONTINUOUS, {0xB0, 0x0B, 0xFF});
    narrow.bits = 7;
    narrow.maximum = 96;
    narrow.position = 2;
    entries = Decode(narrow);
    // 84 is the expression pedal's first key.
    const std::uint32_t first = 84;
    KzMIDIMappingRecord back{};
    EncodeMappingRecord(&first, entries.data(), &back);
    EXPECT_EQ(back.kind, KZ_CONTROL_EXPRESSION);
    EXPECT_EQ(back.mode, KZ_MAPMODE_CONTINUOUS);
    EXPECT_EQ(back.bits, 7);
    EXPECT_EQ(back.maximum, 96);
    EXPECT_EQ(back.position, 2);
    EXPECT_EQ(back.length1, 3);

    // Nothing mapped: the defaults of a continuous control.
    const std::array<KzEventMapEntry, 4> none{};
    EncodeMappingRecord(&first, none.data(), &back);
    EXPECT_EQ(back.mode, KZ_MAPMODE_CONTINUOUS);
    // Encoding four empty entries gives a continuous record with a maximum of 127 and no message.
    EXPECT_EQ(back.maximum, 127);
    EXPECT_EQ(back.length1, 0);
}

TEST(MidiMappingRecord, RecordsWhoseLengthsDoNotFitAreRefused) {
    // Switch messages may be up to 256 bytes long, but continuous ones only 248: the 256 bytes
    // less the 8 bytes of scaling at the end of the entry.
    const Bytes m248(248, 0xB0), m249(249, 0xB0), m256(256, 0xF0), m257(257, 0xF0);
    struct Case {
        const char* what;
        KzMIDIMappingRecord record;
        bool valid;
    };
    KzMIDIMappingRecord beyond = MakeRecord(KZ_CONTROL_BUTTON, 2, KZ_MAPMODE_TOGGLE, m256, m256);
    beyond.length2 = 257;  // 513 bytes named in a 512-byte payload
    const Case cases[] = {
        {"switch messages of 256 bytes",
         MakeRecord(KZ_CONTROL_BUTTON, 2, KZ_MAPMODE_TOGGLE, m256, m256), true},
        {"switch message of 257 bytes", MakeRecord(KZ_CONTROL_BUTTON, 2, KZ_MAPMODE_SINGLE, m257),
         false},
        {"lengths beyond the payload", beyond, false},
        {"continuous message of 248 bytes",
         MakeRecord(KZ_CONTROL_KNOB, 2, KZ_MAPMODE_CONTINUOUS, m248), true},
        {"continuous message of 249 bytes",
         MakeRecord(KZ_CONTROL_KNOB, 2, KZ_MAPMODE_CONTINUOUS, m249), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMappingRecordValid(c.record), c.valid) << c.what;
        bool ok = false;
        const auto entries = Decode(c.record, &ok);
        EXPECT_EQ(ok, c.valid) << c.what;
        // A refused record decodes to entries of length 0 in every slot.
        if (!c.valid) {
            for (const KzEventMapEntry& e : entries) {
                EXPECT_EQ(e.length, 0u) << c.what;
            }
        }
    }
}

TEST(MidiMappingRecord, EntryLengthsFromTheDeviceAreNotTrusted) {
    std::array<KzEventMapEntry, 4> entries{};
    entries[0] = Entry(KZ_EVENTRY_MIDI, {0x90, 0x3C, 0x7F});
    entries[2] = entries[0];
    entries[0].length = 0x10000;  // beyond the entry's data
    entries[2].length = 0x10000;
    const std::uint32_t first = 2;
    KzMIDIMappingRecord back{};
    // Lengths read from a device that run past the entry's data lead to no messages on encoding,
    // and such an entry does not compare equal to an empty one.
    EncodeMappingRecord(&first, entries.data(), &back);
    EXPECT_EQ(back.length1 + back.length2, 0);
    EXPECT_FALSE(EntriesEqual(entries[0], Entry(1, {})));
}

// The switch CC table has Custom at row 0, so controller n sits at row n + 1, for example 122 at
// row 123. The 7-bit continuous table holds controller n at row n, and its 14-bit pairs start at
// row 128, so row 143 is pair 15, controllers 19 and 51.
TEST(MidiTables, RowsHaveTheirNamesMessagesAndModes) {
    EXPECT_EQ(Name(KzSwitchCCTable[0]), u"Custom");
    EXPECT_EQ(Name(KzSwitchCCTable[1]), u"000 - Bank Select");
    EXPECT_EQ(Name(KzSwitchCCTable[4]), u"003 - CC 3");
    EXPECT_EQ(Name(KzSwitchCCTable[33]), u"032 - CC 32");  // named by number in the switch list
    EXPECT_EQ(Name(KzContinuousCCTable[32]), u"032 - Bank Select LSB");
    EXPECT_EQ(Name(KzSwitchCCTable[123]), u"122 - Local Control On Off");
    EXPECT_EQ(Name(KzContinuousCCTable[122]), u"122 - Local Control On/Off");
    EXPECT_EQ(Name(KzContinuousCCTable[127]), u"127 - Poly Mode On");
    EXPECT_EQ(Name(KzContinuousCCTable[128]), u"000/032 - Bank Select");
    EXPECT_EQ(Name(KzContinuousCCTable[143]), u"019/051 - General Ctrl 4");
    EXPECT_EQ(Name(KzSwitchTargetTable[27]), u"Track Rewind");
    EXPECT_EQ(Name(KzContinuousTargetTable[61]), u"Reverb - Pre-Delay");

    struct Mode {
        int controller;
        std::uint32_t mode;
        std::uint8_t selectable, length2;
    };
    // Controllers are checked at the edges of three spans: 0, 63, 70 and 119 have mode 4, and 64
    // and 69 have mode 3, all selectable with a 3-byte second message. 120 and 127 have mode 2,
    // are not selectable and have no second message. Byte 1 of message1 is the controller number.
    for (const Mode& m :
         {Mode{0, 4, 1, 3}, Mode{63, 4, 1, 3}, Mode{64, 3, 1, 3}, Mode{69, 3, 1, 3},
          Mode{70, 4, 1, 3}, Mode{119, 4, 1, 3}, Mode{120, 2, 0, 0}, Mode{127, 2, 0, 0}}) {
        const KzMIDIMessageTemplate& row = KzSwitchCCTable[m.controller + 1];
        EXPECT_EQ(row.mode, m.mode) << m.controller;
        EXPECT_EQ(row.selectable, m.selectable) << m.controller;
        EXPECT_EQ(row.length2, m.length2) << m.controller;
        EXPECT_EQ(row.message1[1], m.controller);
    }
    // SysEx rows: F0, the maker's three bytes, the body, F7.
    const KzMIDIMessageTemplate& bypass = KzSwitchTargetTable[15];
    EXPECT_EQ(bypass.length1, 8);
    EXPECT_EQ(bypass.message1[0], 0xF0);
    EXPECT_EQ(bypass.message1[4], 0x08);
    EXPECT_EQ(bypass.message1[7], 0xF7);
    // position is the index of the 0xFF byte in message1: 7 in row 2 and 6 in row 7.
    EXPECT_EQ(KzContinuousTargetTable[2].position, 7);
    EXPECT_EQ(KzContinuousTargetTable[2].message1[7], 0xFF);
    EXPECT_EQ(KzContinuousTargetTable[7].position, 6);
    EXPECT_EQ(KzContinuousTargetTable[7].message1[6], 0xFF);
    // The wide targets.
    const KzMIDIMessageTemplate& delay = KzContinuousTargetTable[44];
    // Row 44 is a 14-bit target, with a maximum of 16383, that is 2^14 - 1.
    EXPECT_EQ(delay.bits, 14);
    EXPECT_EQ(delay.maximum, 16383);
    EXPECT_EQ(delay.message2[1], 0x3E);
    EXPECT_EQ(delay.message2[2], 0xFE);
    EXPECT_EQ(KzContinuousTargetTable[25].maximum, 96);

    // The output types and their row lists.
    EXPECT_EQ(KzSwitchOutputTypes[1].rows, KzSwitchCCTable);
    // Switch output type 4 lists 6 rows. Continuous type 1 has the 128 seven-bit CC rows, and type
    // 2 starts at row 128 of the same table.
    EXPECT_EQ(KzSwitchOutputTypes[4].rowCount, 6u);
    EXPECT_EQ(KzContinuousOutputTypes[1].rowCount, 128u);
    EXPECT_EQ(KzContinuousOutputTypes[2].rows, KzContinuousCCTable + 128);
    EXPECT_EQ(std::u16string(KzContinuousOutputTypes[2].name), u"MIDI CC (14 bit)");
    // Program Change carries a channel and MMC does not.
    EXPECT_TRUE(IsChannelOutputType(KZ_MIDIOUT_PROGRAM));
    EXPECT_FALSE(IsChannelOutputType(KZ_MIDIOUT_MMC));
}

TEST(MidiTables, StoredMessagesFindTheirRows) {
    const Bytes b0_07_ff{0xB0, 0x07, 0xFF};
    // A control change matches on any channel when its other bytes agree, as B0 07 and B3 07 do. A
    // differing value byte or length breaks the match.
    EXPECT_FALSE(MidiMessagesMatch(b0_07_ff.data(), 3, Bytes{0xB3, 0x07, 0x40}.data(), 3));
    EXPECT_TRUE(MidiMessagesMatch(b0_07_ff.data(), 2, Bytes{0xB3, 0x07}.data(), 2));
    // Pitch bend and SysEx compare byte for byte, the channel included.
    EXPECT_FALSE(MidiMessagesMatch(Bytes{0xE0, 0, 0}.data(), 3, Bytes{0xE1, 0, 0}.data(), 3));
    EXPECT_FALSE(MidiMessagesMatch(b0_07_ff.data(), 3, Bytes{0xB3, 0x07}.data(), 2));

    struct Case {
        const char* what;
        const KzMIDIMessageTemplate* rows;
        int count;
        Bytes m1, m2;
        int row;
    };
    // Expected rows follow the table layouts. Sustain, controller 0x40 = 64 sent as B5 on channel
    // 6, is row 65, and channel volume (7) is row 8. All Sound Off, 0x78 = 120, is row 121.
    // Controller 11 is row 11 of the 7-bit table, and the 07/27 pair is row 6 of the 14-bit part.
    const Case cases[] = {
        {"sustain pedal, channel 6, by the fast path",
         KzSwitchCCTable,
         KZ_SWITCH_CC_ROWS,
         {0xB5, 0x40, 0x7F},
         {},
         65},
        {"channel volume pair",
         KzSwitchCCTable,
         KZ_SWITCH_CC_ROWS,
         {0xB3, 0x07, 0x7F},
         {0xB3, 0x07, 0x00},
         8},
        {"controller 102 with another value",
         KzSwitchCCTable,
         KZ_SWITCH_CC_ROWS,
         {0xB3, 0x66, 0x20},
         {},
         -1},
        {"all sound off alone", KzSwitchCCTable, KZ_SWITCH_CC_ROWS, {0xB0, 0x78, 0x7F}, {}, 121},
        {"seven-bit continuous",
         KzContinuousCCTable,
         KZ_CONTINUOUS_CC7_ROWS,
         {0xB2, 0x0B, 0xFF},
         {},
         11},
        {"fourteen-bit pair",
         KzContinuousCCTable + 128,
         16,
         {0xB0, 0x07, 0xFF},
         {0xB0, 0x27, 0xFE},
         6},
        {"bypass SysEx", KzSwitchTargetTable, KZ_SWITCH_TARGET_ROWS,
         Bytes(KzSwitchTargetTable[15].message1, KzSwitchTargetTable[15].message1 + 8),
         Bytes(KzSwitchTargetTable[15].message2, KzSwitchTargetTable[15].message2 + 8), 15},
        {"MMC fast forward without its stop",
         KzMMCTable,
         KZ_MMC_ROWS,
         {0xF0, 0x7F, 0x7F, 0x06, 0x04, 0xF7},
         {},
         6},
        {"MMC play/stop needs its second message",
         KzMMCTable,
         KZ_MMC_ROWS,
         {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7},
         {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7},
         2},
        {"nothing", KzSwitchCCTable, KZ_SWITCH_CC_ROWS, {}, {}, -1},
    };
    // FindTemplateRow answers -1 when no row matches, as for controller 102 with value 0x20 or for
    // empty messages; an empty second message is passed as null.
    for (const Case& c : cases) {
        EXPECT_EQ(
            FindTemplateRow(c.rows, c.count, c.m1.data(), static_cast<std::uint32_t>(c.m1.size()),
                            c.m2.empty() ? nullptr : c.m2.data(),
                            static_cast<std::uint32_t>(c.m2.size())),
            c.row)
            << c.what;
    }
}

}  // namespace
