// Chunked documents: the container recognised from its first bytes, chunks
// found and read by id, and documents opened and saved on the program's disk.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "applib/docs/kz_doc.h"
#include "applib/docs/kz_doc_iff.h"
#include "applib/files/kz_ifile.h"
#include "applib/files/kz_memory_file.h"
#include "applib/tests/support/files_program_fixture.h"

namespace {

// Four bytes, most significant first, as FORM and MThd sizes are laid out; Big32(5) gives 00 00 00
// 05.
std::string Big32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
// Four bytes, least significant first, as the RIFF size and the reversed-tag cases below are laid
// out.
std::string Little32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

// Copies at most 12 bytes into a zeroed buffer, so TypeOfForm always reads 12 bytes and a shorter
// input ends in zeros.
std::uint32_t Classify(const std::string& first, int* order) {
    std::uint8_t bytes[12] = {};
    std::memcpy(bytes, first.data(), first.size() < 12 ? first.size() : 12);
    return KzDocIFF::TypeOfForm(bytes, order);
}

// Each case gives the first twelve bytes and the type and order value TypeOfForm is expected to
// answer; an unknown form type and plain junk both answer 0.
TEST(ChunkedDocuments, RecogniseTheFormTable) {
    struct Case {
        std::string first;
        std::uint32_t type;
        int order;
    } cases[] = {
        {"FORM" + Big32(4) + "AIFF", 0x100002, 1},
        {"FORM" + Big32(4) + "AIFC", 0x100002, 1},
        {"RIFF" + Little32(4) + "WAVE", 0x100003, 0},
        {"FFIR" + Little32(4) + "EVAW", 0x100003, 1},
        {"MROF" + Little32(4) + "wBzK", 0x400001, 0},
        {"FORM" + Big32(4) + "KzFS", 0x400002, 1},
        {"FORM" + Big32(4) + "KzAS", 0x400003, 1},
        {"FORM" + Big32(4) + "KzPA", 0x400005, 1},
        {"FORM" + Big32(4) + "KzBA", 0x410001, 1},
        {"FORM" + Big32(4) + "KzCO", 0x410002, 1},
        {"FORM" + Big32(4) + "KzP2", 0x410003, 1},
        {"FORM" + Big32(4) + "KzRB", 0x800000, 1},
        {"FORM" + Big32(4) + "SSLB", 0x2000003, 1},
        {"FORM" + Big32(4) + "QeFL", 0x2000004, 1},
        {"FORM" + Big32(4) + "KzFF", 0x2000005, 1},
        {"FORM" + Big32(4) + "KzFL", 0x2000005, 1},
        {"MThd" + Big32(6) + "xxxx", 0x2000002, 1},
        {"FORM" + Big32(4) + "ZZZZ", 0, 1},
        {"JUNKJUNKJUNK", 0, 0},
    };
    for (const Case& c : cases) {
        int order = -1;
        EXPECT_EQ(Classify(c.first, &order), c.type) << c.first;
        // Order is checked only for recognised forms; for type 0 its value is not part of the
        // expectation.
        if (c.type != 0) {
            EXPECT_EQ(order, c.order) << c.first;
        }
    }
}

// FORM, size, KzBw; chunks "HEAD" (5 bytes, padded), "DATA" (4), "DATA" (2).
std::string SampleForm() {
    // The body is 4 + 14 + 12 + 10 = 40 bytes, so the whole form is 48 and its size field holds
    // 40.
    std::string body = "KzBw";
    body += "HEAD" + Big32(5) + "hello" + std::string(1, '\0');
    body += "DATA" + Big32(4) + "abcd";
    body += "DATA" + Big32(2) + "xy";
    return "FORM" + Big32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(ChunkedDocuments, FindAndReadChunksById) {
    const std::string bytes = SampleForm();
    KzMemoryFileStatic file(bytes.data(), bytes.size());
    ASSERT_EQ(file.Open(true, 0, false, false), 0u);
    KzDocIFF iff;
    KzIFFChunk chunk;
    // Until ReadHeader has run, FindChunk fails with 0x80000002.
    EXPECT_EQ(iff.FindChunk(&file, KzFourCC("DATA"), 0, &chunk), 0x80000002u);  // no header yet
    std::uint32_t type = 0;
    ASSERT_EQ(iff.ReadHeader(&file, &type), 0u);
    EXPECT_EQ(type, 0x400001u);
    ASSERT_EQ(iff.Headers().size(), 1u);
    // The header size is the FORM size field, 48 - 8 = 40.
    EXPECT_EQ(iff.Headers()[0].size, bytes.size() - 8);
    char buffer[16] = {};
    ASSERT_EQ(iff.ReadChunk(&file, KzFourCC("HEAD"), 0, buffer, sizeof buffer, &chunk), 0u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Five data bytes are reported as 6, rounded up to even; the offset 12 counts from after the
    // FORM id and size: "KzBw" 4, "HEAD" 4, size 4.
    EXPECT_EQ(chunk.size, 6u);  // padded to even
    EXPECT_EQ(chunk.dataOffset, 12u);
    // The index counts chunks with the same id, so 1 picks the second DATA chunk, the one holding
    // "xy".
    ASSERT_EQ(iff.ReadChunk(&file, KzFourCC("DATA"), 1, buffer, sizeof buffer, &chunk), 0u);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    ASSERT_EQ(iff.FindChunk(&file, KzFourCC("DATA"), 0, &chunk), 0u);
    EXPECT_EQ(chunk.size, 4u);
    EXPECT_EQ(iff.FindChunk(&file, KzFourCC("NONE"), 0, &chunk), 0x8000101Bu);
    // A null buffer is refused with 0x80000002 before any data is read.
    EXPECT_EQ(iff.ReadChunk(&file, KzFourCC("DATA"), 0, nullptr, 4, &chunk), 0x80000002u);
    file.Close();

    // A chunk whose size reaches past the file: its data read short fails.
    std::string cut = "FORM" + Big32(0xFFFFFFFF) + "KzBw" + "DATA" + Big32(0xFFFFFFFF) + "ab";
    KzMemoryFileStatic shortFile(cut.data(), cut.size());
    ASSERT_EQ(shortFile.Open(true, 0, false, false), 0u);
    ASSERT_EQ(iff.ReadHeader(&shortFile, &type), 0u);
    EXPECT_EQ(iff.Headers()[0].size, 0x100000000ull);  // evened without wrapping
    // Only "ab" follows the DATA header, so reading its claimed length fails with 0x80001008,
    // while looking up an absent id still answers 0x8000101B.
    EXPECT_EQ(iff.ReadChunk(&shortFile, KzFourCC("DATA"), 0, buffer, sizeof buffer, &chunk),
              0x80001008u);
    EXPECT_EQ(iff.FindChunk(&shortFile, KzFourCC("NONE"), 0, &chunk), 0x8000101Bu);
    shortFile.Close();

    // Ten bytes cannot hold the twelve-byte FORM header, so ReadHeader fails with 0x80001019.
    const std::string tiny = "FORM123456";
    KzMemoryFileStatic tinyFile(tiny.data(), tiny.size());
    ASSERT_EQ(tinyFile.Open(true, 0, false, false), 0u);
    EXPECT_EQ(iff.ReadHeader(&tinyFile, &type), 0x80001019u);
    tinyFile.Close();
}

// A document of one text: Read takes the whole file, Write writes it.
class TextDoc : public KzDoc {
  public:
    // Sizes the text to the whole file and reads it in one call, narrowing the size to 32 bits; a
    // short read answers the file's LastError.
    KzResult Read(IKzFile* file) override {
        std::uint64_t size = 0;
        file->Size(&size);
        text.assign(size, '\0');
        return file->Read(text.data(), static_cast<std::uint32_t>(size)) == size
                   ? 0
                   : file->LastError();
    }
    KzResult Write(IKzFile* file) override {
        if (failWrite) {
            return 0x80001009;
        }
        // The base Write runs before the text is written, and its result is not checked.
        KzDoc::Write(file);
        return file->Write(text.data(), static_cast<std::uint32_t>(text.size())) == text.size()
                   ? 0
                   : file->LastError();
    }
    std::string text;
    bool failWrite = false;
};

using DocumentFiles = LibraryFilesTest;

// Runs once for each word size that KZ_LIBRARY_WORD_SIZES instantiates below.
TEST_P(DocumentFiles, OpenSaveAndSaveAs) {
    WriteBytes(u"C:\\doc.txt", "first");
    TextDoc doc;
    std::vector<float> progress;
    doc.SetProgress(
        [](const char*, float percent, void* context) {
            static_cast<std::vector<float>*>(context)->push_back(percent);
        },
        &progress);
    EXPECT_EQ(doc.Save(), 0x80001000u);  // no path: no file touched
    ASSERT_EQ(doc.Open(KzStringEx("C:\\doc.txt")), 0u);
    EXPECT_EQ(doc.text, "first");
    EXPECT_STREQ(doc.Path().CStr(), "C:\\doc.txt");
    // One Open reports progress twice, 0 then 100, through the callback and its context.
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 100.0f}));
    // A failed Open keeps the path of the document already open.
    EXPECT_NE(doc.Open(KzStringEx("C:\\missing.txt")), 0u);
    EXPECT_STREQ(doc.Path().CStr(), "C:\\doc.txt");

    doc.text = "second";
    doc.SetDirty(true);
    // Taken before Save, so the stamped write time, in whole seconds, must fall between this and
    // the time read after Save.
    const auto before = static_cast<unsigned>(std::time(nullptr));
    ASSERT_EQ(doc.Save(), 0u);
    EXPECT_FALSE(doc.Dirty());
    EXPECT_EQ(ReadBytes(u"C:\\doc.txt"), "second");
    const unsigned stamped = std::stoul(doc.MetaData().Get(KZ_META_WRITE_TIME));
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, static_cast<unsigned>(std::time(nullptr)));

    // A failed write leaves the file and the dirty flag.
    doc.text = "third";
    doc.SetDirty(true);
    doc.failWrite = true;
    // Write fails before writing any bytes, and Save passes 0x80001009 on, so the file still holds
    // "second" and the dirty flag stays set.
    EXPECT_EQ(doc.Save(), 0x80001009u);
    EXPECT_TRUE(doc.Dirty());
    EXPECT_EQ(ReadBytes(u"C:\\doc.txt"), "second");
    doc.failWrite = false;

    // SaveAs to the current path is a Save; to another path moves the document.
    ASSERT_EQ(doc.SaveAs(KzStringEx("C:\\doc.txt"), true), 0u);
    EXPECT_EQ(ReadBytes(u"C:\\doc.txt"), "third");
    doc.text = "fourth";
    ASSERT_EQ(doc.SaveAs(KzStringEx("C:\\other.txt"), true), 0u);
    EXPECT_STREQ(doc.Path().CStr(), "C:\\other.txt");
    EXPECT_EQ(ReadBytes(u"C:\\other.txt"), "fourth");
    // doc.txt is no longer the document's path after the move, and Revert on it answers
    // 0x80000005.
    EXPECT_EQ(doc.Revert(KzStringEx("C:\\doc.txt")), 0x80000005u);
}

// Instantiates the parameterised suite for each word size.
KZ_LIBRARY_WORD_SIZES(DocumentFiles);

}  // namespace
