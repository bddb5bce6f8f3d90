// Preset files: the chunk layout of a known preset, reading edge cases and
// malformed files in memory, and the files themselves in the preset folder
// (written, listed, read back, deleted; names that are paths refused).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "controlpanel/midi/kz_preset_files.h"
#include "controlpanel/tests/support/midi_records.h"
#include "controlpanel/tests/support/sandbox_program.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Adds the bytes of `more` at the end of `out`.
void Append(Bytes* out, const Bytes& more) {
    out->insert(out->end(), more.begin(), more.end());
}

// Big-endian, high byte first. For example, 0x52 gives 00 00 00 52 and 22 gives 00 00 00 16.
Bytes Be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The first four characters only, with no terminator.
Bytes Tag(const char* tag) {
    return Bytes(tag, tag + 4);
}

// FORM with a size of 0, form type KzPR, then a HEAD chunk of `headSize` holding version 1 and
// `headSize - 4` filler bytes of 0xEE. Header() is 24 bytes and Header(12) is 32. The reading
// cases succeed with the size left at 0, so reading does not check it against the file.
Bytes Header(std::uint32_t headSize = 4) {
    Bytes b = Tag("FORM");
    Append(&b, Be32(0));
    Append(&b, Tag("KzPR"));
    Append(&b, Tag("HEAD"));
    Append(&b, Be32(headSize));
    Append(&b, Be32(1));
    b.resize(b.size() + (headSize > 4 ? headSize - 4 : 0), 0xEE);
    return b;
}

// A CMAP chunk: the declared size, the eleven fields, and `payload` bytes.
Bytes Cmap(std::uint32_t size, std::uint16_t kind, std::uint16_t length1, std::uint16_t length2,
           const Bytes& payload) {
    // The declared size is taken as given and is not derived from the payload, so chunks can claim
    // more or fewer bytes than they carry. Of the eleven fields, kind is first and the two lengths
    // are sixth and seventh; the others are fixed at 0, 2, 4, 0 and trailing zeros.
    Bytes b = Tag("CMAP");
    Append(&b, Be32(size));
    const std::uint16_t fields[11] = {kind, 0, 2, 4, 0, length1, length2, 0, 0, 0, 0};
    for (std::uint16_t f : fields) {
        b.push_back(static_cast<std::uint8_t>(f >> 8));
        b.push_back(static_cast<std::uint8_t>(f));
    }
    Append(&b, payload);
    return b;
}

// A consistent chunk: its size counts the 22 field bytes plus the payload. For a three-byte m1 and
// no m2, the size is 25, length1 is 3 and length2 is 0.
Bytes Cmap(std::uint16_t kind, const Bytes& m1, const Bytes& m2 = {}) {
    Bytes payload = m1;
    Append(&payload, m2);
    return Cmap(static_cast<std::uint32_t>(22 + payload.size()), kind,
                static_cast<std::uint16_t>(m1.size()), static_cast<std::uint16_t>(m2.size()),
                payload);
}

// With stopAfter left at SIZE_MAX, the callback never asks to stop.
struct Collected {
    std::vector<KzMIDIMappingRecord> records;
    std::size_t stopAfter = SIZE_MAX;
};

// Returns false on the record that brings the count to stopAfter. With stopAfter 1, the very first
// record stops the read.
bool Collect(KzMIDIMappingRecord* record, void* context) {
    auto* c = static_cast<Collected*>(context);
    c->records.push_back(*record);
    return c->records.size() < c->stopAfter;
}

// Reads from an in-memory copy of the file, so the format cases need no disk.
bool ReadBytes(const Bytes& file, Collected* out) {
    KzPresetMemorySource source(file.data(), static_cast<std::uint32_t>(file.size()));
    return ReadPresetStream(source, &Collect, out);
}

// Gathers everything written in memory so a whole preset can be compared byte for byte.
class MemorySink : public KzPresetSink {
  public:
    bool Write(const void* buffer, std::uint32_t count) override {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), b, b + count);
        return true;
    }
    // Overwrites bytes 4 to 7, the FORM size, in place. This needs at least eight bytes to have
    // been written first.
    bool PatchFormSize(std::uint32_t size) override {
        const Bytes be = Be32(size);
        std::copy(be.begin(), be.end(), bytes.begin() + 4);
        return true;
    }
    Bytes bytes;
};

// Builds a record through MakeMappingRecord. The arguments are in the field order seen in the
// chunk fields: kind, index, part, mode, then the two messages.
KzMIDIMappingRecord Record(std::uint16_t kind, std::uint16_t index, std::uint16_t part,
                           std::uint16_t mode, const Bytes& m1, const Bytes& m2 = {}) {
    return MakeMappingRecord(kind, index, part, mode, m1, m2);
}

using Source = MappingRecordList;
// Hands out the list's records in turn. Tests that write the same list again reset its `next` to 0
// first.
constexpr auto Next = &MappingRecordList::Next;

TEST(PresetFormat, AKnownPresetHasItsChunkLayout) {
    Source source;
    source.records.push_back(Record(1, 1, 2, 4, {0xB0, 0x16, 0x7F}, {0xB0, 0x16, 0x00}));
    source.records.push_back(Record(7, 3, 1, 0, {}));
    MemorySink sink;
    ASSERT_TRUE(WritePresetStream(sink, Next, &source));
    // The 90 bytes are the 12-byte FORM header, the 12-byte HEAD chunk, a first CMAP of 8 + 22 + 6
    // = 36 and a second of 8 + 22 = 30. The patched FORM size is 90 - 8 = 82, or 0x52.
    const Bytes expected = {
        'F',  'O',  'R',  'M',  0,    0,    0, 0x52, 'K', 'z', 'P', 'R',  // 90 bytes in all
        'H',  'E',  'A',  'D',  0,    0,    0, 4,    0,   0,   0,   1,    //
        'C',  'M',  'A',  'P',  0,    0,    0, 28,                        // 22 + 6 payload bytes
        0,    1,    0,    1,    0,    2,    0, 4,    0,   0,   0,   3,
        0,    3,    0,    0,    0,    0,    0, 0,    0,   0,  //
        0xB0, 0x16, 0x7F, 0xB0, 0x16, 0x00,                   //
        'C',  'M',  'A',  'P',  0,    0,    0, 22,            //
        0,    7,    0,    3,    0,    1,    0, 0,    0,   0,   0,   0,
        0,    0,    0,    0,    0,    0,    0, 0,    0,   0,
    };
    EXPECT_EQ(sink.bytes, expected);

    Collected read;
    ASSERT_TRUE(ReadBytes(sink.bytes, &read));
    ASSERT_EQ(read.records.size(), 2u);
    // The whole record structure is compared, so reading back restores every byte of what was
    // written.
    EXPECT_EQ(0, std::memcmp(&read.records[0], &source.records[0], sizeof(KzMIDIMappingRecord)));
    EXPECT_EQ(0, std::memcmp(&read.records[1], &source.records[1], sizeof(KzMIDIMappingRecord)));

    // A record naming more bytes than its payload holds is not written.
    Source bad;
    bad.records.push_back(Record(1, 0, 2, 4, {}));
    // Lengths of 300 each claim 600 message bytes, beyond anything the reading cases below accept,
    // which keep at most 256 per message.
    bad.records[0].length1 = 300;
    bad.records[0].length2 = 300;
    MemorySink refused;
    EXPECT_FALSE(WritePresetStream(refused, Next, &bad));
}

TEST(PresetFormat, ReadingTakesWhatAWellFormedFileHolds) {
    const Bytes m{0xB0, 0x07, 0x7F};
    Bytes long600(600);
    for (std::size_t i = 0; i < long600.size(); ++i) {
        long600[i] = static_cast<std::uint8_t>(i);
    }
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::uint16_t> kinds;  // of the records read, in order
    };
    Bytes headerOnly = Header();
    Bytes emptyPayload = Header();
    // Header plus a CMAP of exactly its 22 field bytes: one record with empty messages.
    Append(&emptyPayload, Cmap(22, 5, 0, 0, {}));
    Bytes longPayload = Header();
    // It declares 22 + 600 bytes, but the lengths name only 256 + 256 = 512. The reader has to
    // skip the other 88 bytes to land on the kind-9 chunk.
    Append(&longPayload, Cmap(622, 6, 256, 256, long600));
    Append(&longPayload, Cmap(9, m));
    // The unknown chunk's size is odd (5), with no pad byte after it, and the CMAP after it is
    // still found.
    Bytes otherChunks = Header();
    Append(&otherChunks, Cmap(1, m));
    Append(&otherChunks, Tag("JUNK"));
    Append(&otherChunks, Be32(5));
    Append(&otherChunks, Bytes(5, 0x55));
    Append(&otherChunks, Cmap(2, m));
    // The second CMAP loses its last two bytes. The read still succeeds, keeping only the complete
    // first record.
    Bytes truncated = Header();
    Append(&truncated, Cmap(3, m));
    Bytes cut = Cmap(4, m);
    cut.resize(cut.size() - 2);
    Append(&truncated, cut);
    // The HEAD chunk carries 8 bytes past its version, which must be skipped.
    Bytes longHead = Header(12);
    Append(&longHead, Cmap(8, m));
    const Case cases[] = {
        {"header only", headerOnly, {}},
        {"CMAP of exactly 22 bytes", emptyPayload, {5}},
        {"600 payload bytes, then another chunk", longPayload, {6, 9}},
        {"other chunks between", otherChunks, {1, 2}},
        {"a truncated last chunk", truncated, {3}},
        {"a longer HEAD chunk", longHead, {8}},
    };
    // Every case must succeed and yield exactly these kinds in file order.
    for (const Case& c : cases) {
        Collected read;
        EXPECT_TRUE(ReadBytes(c.file, &read)) << c.what;
        std::vector<std::uint16_t> kinds;
        for (const auto& r : read.records) {
            kinds.push_back(r.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
    // The long chunk kept its first 512 bytes.
    Collected read;
    ASSERT_TRUE(ReadBytes(longPayload, &read));
    // These 512 bytes are what the two 256-byte lengths name.
    EXPECT_TRUE(std::equal(long600.begin(), long600.begin() + 512, read.records[0].payload));
    // The next record has length 3, so reading resumed at the next chunk and not inside the long
    // one.
    EXPECT_EQ(read.records[1].length1, 3);
}

TEST(PresetFormat, MalformedFilesAreRefused) {
    const Bytes m{0xB0, 0x07, 0x7F};
    struct Case {
        const char* what;
        Bytes file;
        std::size_t recordsBefore;
    };
    // Joins a header and chunks into one file.
    auto with = [](const Bytes& header, std::initializer_list<Bytes> chunks) {
        Bytes b = header;
        for (const Bytes& c : chunks) {
            Append(&b, c);
        }
        return b;
    };
    // Bytes 8 to 11 are the form type.
    Bytes notKzpr = Header();
    std::copy_n("RIFF", 4, notKzpr.begin() + 8);
    // Bytes 12 to 15 are the third tag.
    Bytes notHead = Header();
    std::copy_n("HEAX", 4, notHead.begin() + 12);
    // Byte 19 is the low byte of the HEAD size, now 3: too small for the 4-byte version.
    Bytes headTooSmall = Header();
    headTooSmall[19] = 3;
    // Keeps the first 16 bytes, through the HEAD tag, then declares a HEAD of 0x80000000 bytes
    // with only a version behind it.
    Bytes hugeHead = Header();
    hugeHead.resize(16);
    Append(&hugeHead, Be32(0x80000000));
    Append(&hugeHead, Be32(1));
    // An unknown chunk claiming 0xFFFFFFF0 bytes, far beyond what follows.
    Bytes huge = Tag("JUNK");
    Append(&huge, Be32(0xFFFFFFF0));
    // recordsBefore counts the records delivered before the read fails. For example, a good CMAP
    // ahead of a bad chunk gives 1. A CMAP declaring 25 bytes but lengths 3 + 9 fails with none.
    const Case cases[] = {
        {"form type not KzPR", notKzpr, 0},
        {"third tag not HEAD", notHead, 0},
        {"HEAD smaller than its version", headTooSmall, 0},
        {"a HEAD size far too large", hugeHead, 0},
        {"a file of four bytes", Tag("FORM"), 0},
        {"CMAP smaller than its fields", with(Header(), {Cmap(1, m), Cmap(21, 2, 0, 0, {})}), 1},
        {"a chunk size far too large", with(Header(), {Cmap(1, m), huge}), 1},
        {"lengths beyond the chunk's payload", with(Header(), {Cmap(25, 1, 3, 9, m)}), 0},
        {"a message too long for an entry", with(Header(), {Cmap(22 + 300, 1, 300, 0, Bytes(300))}),
         0},
    };
    for (const Case& c : cases) {
        Collected read;
        EXPECT_FALSE(ReadBytes(c.file, &read)) << c.what;
        EXPECT_EQ(read.records.size(), c.recordsBefore) << c.what;
    }
    // A callback that stops the read fails it, after the records it took.
    Collected stopped;
    // The callback returns false on the first record, so the second CMAP is never delivered and
    // the whole read reports failure.
    stopped.stopAfter = 1;
    EXPECT_FALSE(ReadBytes(with(Header(), {Cmap(1, m), Cmap(2, m)}), &stopped));
    EXPECT_EQ(stopped.records.size(), 1u);
}

// The preset folder on the sandbox's disk.
class PresetFiles : public SandboxProgram {
  protected:
    // The names are sorted so comparisons do not depend on listing order. The lambda returns true
    // to keep listing.
    static std::vector<std::u16string> List() {
        std::vector<std::u16string> names;
        EnumPresetFiles(
            [](const WCHAR* name, void* context) {
                static_cast<std::vector<std::u16string>*>(context)->push_back(name);
                return true;
            },
            &names);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PresetFiles, PresetsAreWrittenListedReadBackAndDeleted) {
    ASSERT_TRUE(GetPresetFolder());
    // The folder ends in a backslash, so file names are appended directly.
    EXPECT_EQ(PresetFolder(), u"C:\\Users\\Public\\Documents\\Kezmar\\Orbly\\MIDI Presets\\");
    EXPECT_EQ(List(), std::vector<std::u16string>{});

    Source source;
    source.records.push_back(Record(1, 0, 1, 4, {0xB0, 0x16, 0x7F}, {0xB0, 0x16, 0x00}));
    source.records.push_back(Record(1, 0, 2, 2, {0xB2, 0x40, 0x7F}));
    // Names are kept as given: "Live rig" gets no extension, and "Studio.kzp" keeps its own.
    ASSERT_TRUE(WritePresetFile(u"Live rig", Next, &source));
    // Rewinds the list so the second file gets both records again.
    source.next = 0;
    ASSERT_TRUE(WritePresetFile(u"Studio.kzp", Next, &source));
    // Folders and hidden files of the folder are not presets.
    const std::u16string folder = PresetFolder();
    // A subfolder and a hidden preset are added, and the listing below must leave out both.
    ASSERT_TRUE(CreateDirectoryW((folder + u"sub").c_str(), nullptr));
    ASSERT_TRUE(WritePresetFile(u"hidden", Next, &source));
    ASSERT_TRUE(SetFileAttributesW((folder + u"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(List(), (std::vector<std::u16string>{u"Live rig", u"Studio.kzp"}));

    // Record 1's first message starts with 0xB2. Record 0's second message is 3 bytes long.
    Collected read;
    ASSERT_TRUE(ReadPresetFile(u"Live rig", &Collect, &read));
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[1].payload[0], 0xB2);
    EXPECT_EQ(read.records[0].length2, 3);

    EXPECT_TRUE(DeletePresetFile(u"Live rig"));
    // Deleting, reading or listing a removed preset all show it gone.
    EXPECT_FALSE(DeletePresetFile(u"Live rig"));
    EXPECT_FALSE(ReadPresetFile(u"Live rig", &Collect, &read));
    EXPECT_EQ(List(), std::vector<std::u16string>{u"Studio.kzp"});

    // A preset written again replaces the old one.
    Source one;
    // Replacing Studio.kzp with a single record leaves only that record on reading back.
    one.records.push_back(Record(8, 2, 2, 2, {0xC0, 0xFF}));
    ASSERT_TRUE(WritePresetFile(u"Studio.kzp", Next, &one));
    Collected again;
    ASSERT_TRUE(ReadPresetFile(u"Studio.kzp", &Collect, &again));
    ASSERT_EQ(again.records.size(), 1u);
    EXPECT_EQ(again.records[0].kind, 8);
}

TEST_F(PresetFiles, NamesThatAreNotBareFileNamesAreRefused) {
    ASSERT_TRUE(GetPresetFolder());
    Source source;
    source.records.push_back(Record(1, 0, 1, 2, {0xB0, 0x16, 0x7F}));
    // A file beside the folder that a path-like name would reach.
    ASSERT_TRUE(WritePresetFile(u"x", Next, &source));
    // Moves the preset to the folder's parent, where "..\\x" would reach it.
    const std::u16string outside = u"C:\\Users\\Public\\Documents\\Kezmar\\Orbly\\x";
    ASSERT_TRUE(MoveFileW((PresetFolder() + u"x").c_str(), outside.c_str()));

    // One character past the limit must be refused. The file actually written is 100 under the
    // limit, while the full-length name is checked only through IsValidPresetName.
    const std::u16string tooLong(KZ_PRESET_NAME_MAX_CHARS + 1, u'a');
    const std::u16string longest(KZ_PRESET_NAME_MAX_CHARS - 100, u'a');
    // Relative, drive-relative and absolute paths, dot names, the empty name, reserved device
    // names even with an extension, a trailing dot or space, a wildcard, a control character and
    // an overlong name.
    for (const std::u16string& name :
         {std::u16string(u"..\\x"), std::u16string(u"../x"), std::u16string(u"C:x"),
          std::u16string(u"C:\\Windows\\x"), std::u16string(u".."), std::u16string(u"."),
          std::u16string(u""), std::u16string(u"CON"), std::u16string(u"com1.txt"),
          std::u16string(u"name."), std::u16string(u"name "), std::u16string(u"a*b"),
          std::u16string(u"a\tb"), tooLong}) {
        // Rewinds so each attempt would have records to write.
        source.next = 0;
        Collected read;
        EXPECT_FALSE(WritePresetFile(name.c_str(), Next, &source))
            << std::string(name.begin(), name.end());
        EXPECT_FALSE(ReadPresetFile(name.c_str(), &Collect, &read));
        EXPECT_FALSE(DeletePresetFile(name.c_str()));
        EXPECT_FALSE(IsValidPresetName(name));
    }
    // The outside file still exists and the folder is still empty, so no refused name deleted or
    // wrote anything.
    EXPECT_NE(GetFileAttributesW(outside.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(List(), std::vector<std::u16string>{});
    // A long name that fits is taken whole.
    EXPECT_TRUE(IsValidPresetName(std::u16string(KZ_PRESET_NAME_MAX_CHARS, u'a')));
    source.next = 0;
    EXPECT_TRUE(WritePresetFile(longest.c_str(), Next, &source));
    EXPECT_EQ(List(), std::vector<std::u16string>{longest});
}

}  // namespace
