// Patch-stream decoding, command by command from small byte fixtures, in both encodings: frame
// recognition, field order and widths, the base slot and sections, the size tests and streams
// cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/variant/patch_stream.h"

namespace {

using Units = std::vector<std::uint8_t>;

// Records every command; answers as told.
class RecordingSink : public KzPatchSink {
  public:
    bool ExecutePatchCommand(const KzPatchCommand& c) override {
        commands.push_back(c);
        return answer;
    }
    std::uint32_t SelectPatchSection(std::uint32_t section) override {
        sections.push_back(section);
        return section * 10;  // section s starts at slot 10 s
    }
    std::vector<KzPatchCommand> commands;
    std::vector<std::uint32_t> sections;
    bool answer = true;
};

void Put16(Units& u, std::uint32_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        u.push_back(static_cast<std::uint8_t>((v >> shift) & 0xF));
    }
}
void Put32(Units& u, std::uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) {
        u.push_back(static_cast<std::uint8_t>((v >> shift) & 0xF));
    }
}

// F0, maker id, spare unit, command, fields, closing unit.
Units Frame(std::uint8_t command, const Units& fields) {
    Units u = {0xF0,   KZ_PATCH_MAKER_ID[0], KZ_PATCH_MAKER_ID[1], KZ_PATCH_MAKER_ID[2], 0x00,
               command};
    u.insert(u.end(), fields.begin(), fields.end());
    u.push_back(0xF7);
    return u;
}

// Two-byte encoding: each unit as a pair whose exclusive or is the unit, after 16 bytes that the
// decoder skips.
std::vector<std::uint8_t> Paired(const Units& units) {
    std::vector<std::uint8_t> bytes(KZ_PATCH_PAIRED_PREFIX, 0xF0);  // never read
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto mask = static_cast<std::uint8_t>(0x35 + 7 * i);
        bytes.push_back(mask);
        bytes.push_back(static_cast<std::uint8_t>(units[i] ^ mask));
    }
    return bytes;
}

std::uint32_t Apply(KzPatchSink& sink, const Units& bytes, std::uint32_t base = 0,
                    bool paired = false) {
    return KzApplyPatchStream(sink, base, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                              paired);
}

Units Cat(std::initializer_list<Units> parts) {
    Units all;
    for (const Units& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

Units ClearSlot(std::uint32_t slot) {
    Units f;
    Put16(f, slot);
    return Frame(0x42, f);
}

TEST(PatchStream, ClearSlotFrameInOneByteUnits) {
    RecordingSink sink;
    const Units bytes = {0xF0,
                         KZ_PATCH_MAKER_ID[0],
                         KZ_PATCH_MAKER_ID[1],
                         KZ_PATCH_MAKER_ID[2],
                         0x00,
                         0x42,
                         0x0,
                         0x0,
                         0x0,
                         0x2,
                         0xF7};
    EXPECT_EQ(Apply(sink, bytes), 0u);
    ASSERT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands[0].command, KZ_PATCH_CLEAR_SLOT);
    EXPECT_EQ(sink.commands[0].slot, 2u);
}

TEST(PatchStream, TwoByteUnitsAreExclusiveOrPairsAfterSixteenBytes) {
    RecordingSink sink;
    EXPECT_EQ(Apply(sink, Paired(ClearSlot(2)), 0, true), 0u);
    ASSERT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands[0].slot, 2u);

    // A paired stream of at most 16 bytes starts at byte 0 (here: too short for a frame).
    Units tiny;
    for (std::uint8_t u : ClearSlot(2)) {
        tiny.push_back(0);
        tiny.push_back(u);
    }
    tiny.resize(16);
    RecordingSink none;
    EXPECT_EQ(Apply(none, tiny, 0, true), 1u);  // 8 units: no frame fits
    EXPECT_TRUE(none.commands.empty());

    // The same frame without the leading 16 bytes is not recognised.
    RecordingSink shifted;
    std::vector<std::uint8_t> noPrefix = Paired(ClearSlot(2));
    noPrefix.erase(noPrefix.begin(), noPrefix.begin() + KZ_PATCH_PAIRED_PREFIX);
    EXPECT_EQ(Apply(shifted, noPrefix, 0, true), 0u);
    EXPECT_TRUE(shifted.commands.empty());
}

TEST(PatchStream, WrongMakerIdFailsTheFrameAndSkipsFiveUnits) {
    RecordingSink sink;
    Units bad = ClearSlot(2);
    bad[2] ^= 0x01;
    EXPECT_EQ(Apply(sink, bad), 1u);
    EXPECT_TRUE(sink.commands.empty());
    // After a bad header of five units, a good frame right behind it is read.
    const Units badHeader = {0xF0, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(Apply(sink, Cat({badHeader, ClearSlot(7)})), 0u);
    ASSERT_EQ(sink.commands.size(), 1u);
    EXPECT_EQ(sink.commands[0].slot, 7u);
    // The answer is that of the last frame.
    EXPECT_EQ(Apply(sink, Cat({ClearSlot(1), badHeader})), 1u);
}

TEST(PatchStream, EveryCommandReadsItsFieldsInOrder) {
    RecordingSink sink;
    Units setParam, command, enable, link1, link4, link0, remove, shape, source;
    Put16(setParam, 3);
    Put16(setParam, 0x0405);
    Put32(setParam, 0x3F800000);
    Put16(command, 0x0102);
    Put32(command, 0xDEADBEEF);
    Put16(enable, 4);
    enable.push_back(0);
    Put16(link1, 5);
    Put16(link1, 9);
    link1.insert(link1.end(), {1, 2, 3});  // kind 1: sources a, b
    Put16(link4, 5);
    Put16(link4, 9);
    link4.insert(link4.end(), {4, 2, 3, 11});  // kind 4: sources a, b, c
    Put16(link0, 5);
    Put16(link0, 9);
    link0.insert(link0.end(), {0, 6});  // kind 0: source a only
    Put16(remove, 6);
    Put16(remove, 0x0801);
    Put16(shape, 1);
    Put16(shape, 2);
    shape.push_back(8);
    Put32(shape, 0x40490FDB);
    shape.push_back(1);
    Put16(source, 2);
    source.insert(source.end(), {11, 0x7F});

    const Units stream = Cat({Frame(0x40, setParam), Frame(0x41, command), Frame(0x44, enable),
                              Frame(0x45, link1), Frame(0x45, link4), Frame(0x45, link0),
                              Frame(0x46, remove), Frame(0x47, shape), Frame(0x48, source)});
    EXPECT_EQ(Apply(sink, stream, 100), 0u);
    ASSERT_EQ(sink.commands.size(), 9u);
    const auto& c = sink.commands;
    EXPECT_EQ(c[0].slot, 103u);
    EXPECT_EQ(c[0].number, 0x0405u);
    EXPECT_EQ(c[0].value, 0x3F800000u);
    EXPECT_EQ(c[1].number, 0x0102u + 100);  // n + base
    EXPECT_EQ(c[1].value, 0xDEADBEEFu);
    EXPECT_EQ(c[2].slot, 104u);
    EXPECT_EQ(c[2].unit, 0u);
    EXPECT_EQ(c[3].unit, 1u);
    EXPECT_EQ(c[3].sources[0], 2u);
    EXPECT_EQ(c[3].sources[1], 3u);
    EXPECT_EQ(c[3].sources[2], 0u);
    EXPECT_EQ(c[4].unit, 4u);
    EXPECT_EQ(c[4].sources[2], 11u);
    EXPECT_EQ(c[5].sources[0], 6u);
    EXPECT_EQ(c[5].sources[1], 0u);
    EXPECT_EQ(c[6].slot, 106u);
    EXPECT_EQ(c[6].number, 0x0801u);
    EXPECT_EQ(c[7].unit, 8u);
    EXPECT_EQ(c[7].value, 0x40490FDBu);
    EXPECT_EQ(c[7].flag, 1u);
    EXPECT_EQ(c[8].slot, 102u);
    EXPECT_EQ(c[8].unit, 11u);
    EXPECT_EQ(c[8].flag, 0x7Fu);

    // The same stream in the two-byte encoding decodes to the same commands.
    RecordingSink paired;
    EXPECT_EQ(Apply(paired, Paired(stream), 100, true), 0u);
    ASSERT_EQ(paired.commands.size(), 9u);
    EXPECT_EQ(paired.commands[7].value, 0x40490FDBu);
    EXPECT_EQ(paired.commands[4].sources[2], 11u);
}

TEST(PatchStream, SectionsMoveTheBaseOnlyForABaseOfZero) {
    Units s3, s20;
    Put16(s3, 3);
    Put16(s20, 20);
    {
        RecordingSink sink;
        EXPECT_EQ(Apply(sink, Cat({Frame(0x43, s3), ClearSlot(2)})), 0u);
        EXPECT_EQ(sink.sections, std::vector<std::uint32_t>{3});
        ASSERT_EQ(sink.commands.size(), 1u);
        EXPECT_EQ(sink.commands[0].slot, 32u);
    }
    {
        RecordingSink sink;  // a non-zero base slot stays
        EXPECT_EQ(Apply(sink, Cat({Frame(0x43, s3), ClearSlot(2)}), 5), 0u);
        EXPECT_EQ(sink.commands[0].slot, 7u);
    }
    {
        RecordingSink sink;  // section 20 does not exist
        EXPECT_EQ(Apply(sink, Frame(0x43, s20)), 1u);
        EXPECT_TRUE(sink.sections.empty());
    }
}

TEST(PatchStream, FailuresOfTheSinkAndUnknownCommandsFailTheFrame) {
    RecordingSink sink;
    sink.answer = false;
    EXPECT_EQ(Apply(sink, ClearSlot(1)), 1u);
    sink.answer = true;
    EXPECT_EQ(Apply(sink, Frame(0x49, {0, 0, 0, 0})), 1u);
    EXPECT_EQ(Apply(sink, Cat({Frame(0x3F, {}), ClearSlot(1)})), 0u);
    EXPECT_EQ(sink.commands.size(), 2u);
}

TEST(PatchStream, FramesCutShortFailWithoutReadingPastTheEnd) {
    // Each command's frame cut one unit before its end, and before its minimum size.
    Units full[9];
    Put16(full[0], 1);
    Put16(full[0], 1);
    Put32(full[0], 1);
    Put16(full[1], 1);
    Put32(full[1], 1);
    Put16(full[2], 1);
    Put16(full[3], 1);
    Put16(full[4], 1);
    full[4].push_back(0);
    Put16(full[5], 1);
    Put16(full[5], 1);
    full[5].insert(full[5].end(), {4, 1, 2, 3});
    Put16(full[6], 1);
    Put16(full[6], 1);
    Put16(full[7], 1);
    Put16(full[7], 1);
    full[7].push_back(0);
    Put32(full[7], 1);
    full[7].push_back(1);
    Put16(full[8], 1);
    full[8].insert(full[8].end(), {1, 1});
    for (std::uint8_t cmd = 0x40; cmd <= 0x48; ++cmd) {
        const Units frame = Frame(cmd, full[cmd - 0x40]);
        for (std::size_t cut = 7; cut < frame.size(); ++cut) {
            // An exact-size heap copy, so that ASan sees any read past the end.
            std::vector<std::uint8_t> bytes(frame.begin(), frame.begin() + cut);
            RecordingSink sink;
            std::uint32_t answer = Apply(sink, bytes);
            const bool executed = !sink.commands.empty() || !sink.sections.empty();
            if (cut < frame.size() - 1) {
                EXPECT_EQ(answer, 1u) << std::hex << int(cmd) << " cut " << cut;
                EXPECT_FALSE(executed) << std::hex << int(cmd) << " cut " << cut;
            }
            RecordingSink pairedSink;
            Apply(pairedSink, Paired(bytes), 0, true);
            std::vector<std::uint8_t> odd = Paired(bytes);
            odd.pop_back();  // half a unit at the end
            Apply(pairedSink, odd, 0, true);
        }
    }
}

TEST(PatchStream, EmptyAndShortStreamsReadNoFrame) {
    RecordingSink sink;
    EXPECT_EQ(KzApplyPatchStream(sink, 0, nullptr, 10, false), 0u);
    const Units four = {0xF0, KZ_PATCH_MAKER_ID[0], KZ_PATCH_MAKER_ID[1], KZ_PATCH_MAKER_ID[2]};
    EXPECT_EQ(Apply(sink, four), 0u);
    EXPECT_TRUE(sink.commands.empty());
}

}  // namespace
