// The file objects: the Win32 error maps, KzFile on the sandbox's files with
// and without windows, and KzMemoryFileStatic over a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "applib/files/kz_file.h"
#include "applib/files/kz_file_errors.h"
#include "applib/files/kz_memory_file.h"
#include "applib/tests/support/files_program_fixture.h"

namespace {

struct MapRow {
    DWORD win32;
    KzResult file;
    KzResult fileSystem;
};

TEST(KzFileErrorMapsTest, EveryWin32ErrorMapsAsTheTablesSay) {
    const MapRow rows[] = {
        {0, 0, 0},
        {2, 0x80001000, 0x80006000},
        {3, 0x80001000, 0x80006000},
        {4, 0x8000100E, 0x80006004},
        {5, 0x80001003, 0x80006004},
        {26, 0x80001003, 0x80006004},
        {32, 0x80001003, 0x80006004},
        {33, 0x80001003, 0x80006004},
        {82, 0x80001003, 0x80006004},
        {108, 0x80001003, 0x80006004},
        {148, 0x80001003, 0x80006004},
        {170, 0x80001003, 0x80006004},
        {1112, 0x80001003, 0x80006004},
        {6, 0x8000100F, 0x80000000},
        {8, 0x80001006, 0x80000000},
        {14, 0x80001006, 0x80000000},
        {15, 0x80001017, 0x80006001},
        {20, 0x80001017, 0x80006001},
        {111, 0x80001017, 0x80006001},
        {123, 0x80001017, 0x80006001},
        {144, 0x80001017, 0x80006001},
        {161, 0x80001017, 0x80006001},
        {206, 0x80001017, 0x80006001},
        {208, 0x80001017, 0x80006001},
        {267, 0x80001017, 0x80006001},
        {17, 0x80000000, 0x8000600B},
        {19, 0x80001007, 0x80006004},
        {21, 0x80001013, 0x80006003},
        {25, 0x80001010, 0x80006003},
        {27, 0x80001012, 0x80006003},
        {1005, 0x80001012, 0x80006003},
        {1006, 0x80001012, 0x80006003},
        {1392, 0x80001012, 0x80006003},
        {1393, 0x80001012, 0x80006003},
        {29, 0x80001009, 0x80006007},
        {30, 0x80001008, 0x80006006},
        {38, 0x8000100A, 0x80000000},
        {39, 0x80001005, 0x80006008},
        {80, 0x80001004, 0x80006005},
        {183, 0x80001004, 0x80006005},
        {110, 0x8000100B, 0x80006004},
        {131, 0x80001010, 0x80000000},
        {132, 0x80001010, 0x80006009},
        {145, 0x80000000, 0x8000600A},
        // Any other code.
        {1, 0x80000000, 0x80000000},
        {87, 0x80000000, 0x80000000},
        {112, 0x80000000, 0x80000000},
        {0xFFFFFFFF, 0x80000000, 0x80000000},
    };
    for (const MapRow& row : rows) {
        EXPECT_EQ(KzFileErrorFromWin32(row.win32), row.file) << row.win32;
        EXPECT_EQ(KzFileSystemErrorFromWin32(row.win32), row.fileSystem) << row.win32;
    }
}

class KzFileTest : public LibraryFilesTest {
  protected:
    // "0123456789abcdef..." : byte i is kDigits[i % 36].
    static std::string Pattern(std::size_t n) {
        static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = kDigits[i % 36];
        }
        return bytes;
    }
    std::string ReadAll(IKzFile& file, std::uint32_t count) {
        std::string bytes(count, '\0');
        bytes.resize(file.Read(bytes.data(), count));
        return bytes;
    }
};

TEST_P(KzFileTest, ReadsWritesSeeksAndEndsAFile) {
    KzFile file("C:\\data.bin");
    EXPECT_EQ(file.Kind(), KZ_FILE_KIND_WIN32);
    EXPECT_EQ(file.Open(true, 0, false, false), KZ_E_FILE_NOT_FOUND);
    EXPECT_EQ(file.Open(false, 0, false, false), KZ_E_FILE_NOT_FOUND);  // not asked to create
    ASSERT_EQ(file.Open(false, 0, true, false), 0u);
    EXPECT_EQ(file.Write("hello world", 11), 11u);
    EXPECT_EQ(file.LastError(), 0u);
    std::uint64_t value = 0;
    EXPECT_EQ(file.Tell(&value), 0u);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(file.Seek(6, KZ_SEEK_START), 0u);
    EXPECT_EQ(ReadAll(file, 100), "world");
    EXPECT_EQ(file.Seek(0, KZ_SEEK_START), 0u);
    EXPECT_EQ(file.Seek(5, KZ_SEEK_CURRENT), 0u);
    EXPECT_EQ(file.Truncate(), 0u);
    EXPECT_EQ(file.Size(&value), 0u);
    EXPECT_EQ(value, 5u);
    // Past the end of the data, or a distance that would wrap: refused, the
    // position kept.
    EXPECT_EQ(file.Seek(6, KZ_SEEK_START), KZ_E_FILE_SEEK);
    EXPECT_EQ(file.Seek(~std::uint64_t{0}, KZ_SEEK_CURRENT), KZ_E_FILE_SEEK);
    EXPECT_EQ(file.Seek(0, 2), KZ_E_FILE_SEEK);
    EXPECT_EQ(file.Tell(&value), 0u);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(file.Seek(5, KZ_SEEK_START), 0u);  // the end itself is a place
    EXPECT_EQ(file.Close(), 0u);
    EXPECT_EQ(ReadBytes(u"C:\\data.bin"), "hello");

    // Closed: every operation says so.
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.LastError(), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Write(&byte, 1), 0u);
    EXPECT_EQ(file.LastError(), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Seek(0, KZ_SEEK_START), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Size(&value), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Truncate(), KZ_E_FILE_NOT_OPEN);

    // Opened at an offset, with truncation: that offset is position 0 and
    // the file ends there.
    ASSERT_EQ(file.Open(false, 2, false, true), 0u);
    EXPECT_EQ(file.Size(&value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(file.Write("LP!", 3), 3u);
    EXPECT_EQ(file.Tell(&value), 0u);
    EXPECT_EQ(value, 3u);
    file.Close();
    EXPECT_EQ(ReadBytes(u"C:\\data.bin"), "heLP!");
    KzStringEx name;
    EXPECT_TRUE(file.Name(&name));
    EXPECT_STREQ(name.CStr(), "C:\\data.bin");
}

TEST_P(KzFileTest, SharingFollowsTheOpenMode) {
    WriteBytes(u"C:\\shared.txt", "abc");
    KzFile reader("C:\\shared.txt");
    KzFile second("C:\\shared.txt");
    KzFile writer("C:\\shared.txt");
    ASSERT_EQ(reader.Open(true, 0, false, false), 0u);
    EXPECT_EQ(second.Open(true, 0, false, false), 0u);  // readers share
    EXPECT_EQ(writer.Open(false, 0, false, false), KZ_E_FILE_ACCESS);
    reader.Close();
    second.Close();
    ASSERT_EQ(writer.Open(false, 0, false, false), 0u);
    EXPECT_EQ(reader.Open(true, 0, false, false), KZ_E_FILE_ACCESS);  // a writer shares nothing
    EXPECT_EQ(reader.Write("x", 1), 0u);
    writer.Close();
}

TEST_P(KzFileTest, PathsThatAreNoFileAreRefusedNeverCut) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Folder", nullptr));
    EXPECT_EQ(KzFile("C:\\Folder").Open(true, 0, false, false), KZ_E_FILE_BAD_NAME);
    EXPECT_EQ(KzFile("").Open(false, 0, true, false), KZ_E_FILE_BAD_NAME);
    EXPECT_EQ(KzFile("C:\\Folder\\a?b").Open(false, 0, true, false), KZ_E_FILE_BAD_NAME);

    // 259 characters is the longest path the calls take; one more is refused
    // and the shorter path it would be cut to is not made either.
    const std::string folder = "C:\\Folder\\";
    const std::string longest = folder + std::string(259 - folder.size(), 'n');
    KzFile fits(longest.c_str());
    ASSERT_EQ(fits.Open(false, 0, true, false), 0u);
    fits.Close();
    const std::string tooLong = folder + std::string(260 - folder.size(), 'm');
    EXPECT_EQ(KzFile(tooLong.c_str()).Open(false, 0, true, false), KZ_E_FILE_BAD_NAME);
    EXPECT_FALSE(Exists(std::u16string(u"C:\\Folder\\") + std::u16string(249, u'm')));

    // Non-ASCII names are whole characters; a text that is not whole UTF-8
    // would convert to a shorter name, so it is refused.
    KzFile accented("C:\\Folder\\caf\xC3\xA9.txt");
    ASSERT_EQ(accented.Open(false, 0, true, false), 0u);
    accented.Close();
    EXPECT_TRUE(Exists(u"C:\\Folder\\caf\u00E9.txt"));
    EXPECT_EQ(KzFile("C:\\Folder\\caf\xC3").Open(false, 0, true, false), KZ_E_FILE_BAD_NAME);
    EXPECT_EQ(KzFile("C:\\Folder\\x\xC0\x80y").Open(false, 0, true, false), KZ_E_FILE_BAD_NAME);
    EXPECT_FALSE(Exists(u"C:\\Folder\\caf"));
    EXPECT_FALSE(Exists(u"C:\\Folder\\x"));
}

TEST_P(KzFileTest, AWindowLimitsReadsWritesSeeksAndTheSize) {
    WriteBytes(u"C:\\win.bin", Pattern(100));
    // Base 10, length 50, opened at 0: a read of 100 gives the 50 bytes, a
    // second read nothing.
    KzFile window("C:\\win.bin", 10, 50);
    ASSERT_EQ(window.Open(true, 0, false, false), 0u);
    EXPECT_EQ(ReadAll(window, 100), Pattern(60).substr(10));
    EXPECT_EQ(ReadAll(window, 100), "");
    EXPECT_EQ(window.LastError(), 0u);
    std::uint64_t value = 0;
    EXPECT_EQ(window.Size(&value), 0u);
    EXPECT_EQ(value, 50u);
    EXPECT_EQ(window.Seek(50, KZ_SEEK_START), 0u);
    EXPECT_EQ(window.Seek(51, KZ_SEEK_START), KZ_E_FILE_SEEK);
    EXPECT_EQ(window.Seek(45, KZ_SEEK_START), 0u);
    EXPECT_EQ(window.Seek(6, KZ_SEEK_CURRENT), KZ_E_FILE_SEEK);
    EXPECT_EQ(window.Tell(&value), 0u);
    EXPECT_EQ(value, 45u);
    window.Close();

    // Opened at an offset inside the window: what is left of it.
    ASSERT_EQ(window.Open(true, 20, false, false), 0u);
    EXPECT_EQ(window.Size(&value), 0u);
    EXPECT_EQ(value, 30u);
    EXPECT_EQ(ReadAll(window, 100), Pattern(60).substr(30));
    window.Close();

    // A window at base 0 is a window too, and one with length 0 reaches to
    // the end of the file wherever it starts.
    KzFile whole("C:\\win.bin");
    auto first = whole.SubFile(0, 40);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->Open(true, 0, false, false), 0u);
    EXPECT_EQ(ReadAll(*first, 100), Pattern(40));
    first->Close();
    auto tail = whole.SubFile(90, KZ_FILE_TO_END);
    ASSERT_NE(tail, nullptr);
    ASSERT_EQ(tail->Open(true, 0, false, false), 0u);
    EXPECT_EQ(ReadAll(*tail, 100), Pattern(100).substr(90));
    tail->Close();

    // Writes stop at the window's end; the bytes after it stay.
    KzFile writable("C:\\win.bin", 96, 2);
    ASSERT_EQ(writable.Open(false, 0, false, false), 0u);
    EXPECT_EQ(writable.Write("WXYZ", 4), 2u);
    EXPECT_EQ(writable.Write("Q", 1), 0u);
    writable.Close();
    EXPECT_EQ(ReadBytes(u"C:\\win.bin").substr(94),
              Pattern(100).substr(94, 2) + "WX" + Pattern(100).substr(98));
}

TEST_P(KzFileTest, SubWindowsStayInsideTheirWindow) {
    WriteBytes(u"C:\\nest.bin", Pattern(100));
    KzFile outer("C:\\nest.bin", 10, 50);
    struct {
        std::uint64_t offset, length;
        std::uint64_t base, windowLength;  // windowLength 0: none made
    } cases[] = {
        {5, 10, 15, 10},
        {5, 0, 15, 45},  // the rest of the window
        {5, KZ_FILE_TO_END, 15, 45},
        {40, 20, 50, 10},  // cut at the window's end
        {49, 1, 59, 1},
        {50, 1, 0, 0},  // at the end: nothing left
        {~std::uint64_t{0}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        auto sub = outer.SubFile(c.offset, c.length);
        if (c.windowLength == 0) {
            EXPECT_EQ(sub, nullptr) << c.offset;
            continue;
        }
        ASSERT_NE(sub, nullptr) << c.offset;
        const auto* file = static_cast<const KzFile*>(sub.get());
        EXPECT_EQ(file->WindowBase(), c.base) << c.offset;
        EXPECT_EQ(file->WindowLength(), c.windowLength) << c.offset;
    }
    // Without a window, only an offset that would wrap makes nothing.
    KzFile far("C:\\nest.bin", 10, 0);
    EXPECT_EQ(far.SubFile(~std::uint64_t{0} - 5, 0), nullptr);
    auto past = far.SubFile(1000, 0);
    ASSERT_NE(past, nullptr);
    ASSERT_EQ(past->Open(true, 0, false, false), 0u);
    std::uint64_t size = 1;
    EXPECT_EQ(past->Size(&size), 0u);
    EXPECT_EQ(size, 0u);
    char byte = 0;
    EXPECT_EQ(past->Read(&byte, 1), 0u);
    past->Close();
    // An open offset that would wrap past the base is refused.
    KzFile high("C:\\nest.bin", 10, 0);
    EXPECT_EQ(high.Open(true, ~std::uint64_t{0} - 5, false, false), KZ_E_FILE_SEEK);
}

KZ_LIBRARY_WORD_SIZES(KzFileTest);

TEST(KzMemoryFileTest, ReadsTheBufferAndRefusesEveryWrite) {
    const char data[] = "0123456789";
    KzMemoryFileStatic file(data, 10);
    EXPECT_EQ(file.Kind(), KZ_FILE_KIND_MEMORY);
    char out[8] = {};
    EXPECT_EQ(file.Read(out, 4), 0u);
    EXPECT_EQ(file.LastError(), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Write(out, 1), 0u);
    EXPECT_EQ(file.LastError(), KZ_E_FILE_NOT_OPEN);
    std::uint64_t value = 7;
    EXPECT_EQ(file.Tell(&value), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(file.Size(&value), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Seek(0, KZ_SEEK_START), KZ_E_FILE_NOT_OPEN);
    EXPECT_EQ(file.Truncate(), KZ_E_FILE_NOT_OPEN);

    EXPECT_EQ(file.Open(false, 0, false, false), KZ_E_FILE_ACCESS);
    EXPECT_EQ(file.Open(true, 0, false, true), KZ_E_FILE_ACCESS);
    ASSERT_EQ(file.Open(true, 0, false, false), 0u);
    EXPECT_EQ(file.Open(true, 0, false, false), KZ_E_FILE_ALREADY_OPEN);
    // 10 bytes read 4 at a time: 4, 4, 2, then 0 at the end.
    const std::uint32_t expected[] = {4, 4, 2, 0};
    for (std::uint32_t n : expected) {
        EXPECT_EQ(file.Read(out, 4), n);
    }
    EXPECT_EQ(file.LastError(), KZ_E_FILE_END);
    EXPECT_EQ(file.Read(out, 0), 0u);
    EXPECT_EQ(file.LastError(), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.LastError(), KZ_E_MEMORY_FILE_WRITE);
    EXPECT_EQ(file.Truncate(), KZ_E_FILE_ACCESS);
    EXPECT_EQ(std::memcmp(data, "0123456789", 10), 0);

    // Seeks are not bounded, reads are; a relative seek does not wrap.
    EXPECT_EQ(file.Seek(8, KZ_SEEK_START), 0u);
    EXPECT_EQ(file.Seek(1, KZ_SEEK_CURRENT), 0u);
    EXPECT_EQ(file.Seek(3, 5), 0u);  // another origin leaves the position
    EXPECT_EQ(file.Tell(&value), 0u);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(file.Read(out, 4), 1u);
    EXPECT_EQ(file.Seek(100, KZ_SEEK_START), 0u);
    EXPECT_EQ(file.Read(out, 4), 0u);
    EXPECT_EQ(file.Seek(~std::uint64_t{0}, KZ_SEEK_CURRENT), 0u);
    EXPECT_EQ(file.Tell(&value), 0u);
    EXPECT_EQ(value, ~std::uint64_t{0});
    EXPECT_EQ(file.Read(out, 4), 0u);
    EXPECT_EQ(file.Size(&value), 0u);
    EXPECT_EQ(value, 10u);
    KzStringEx name("x");
    EXPECT_FALSE(file.Name(&name));
    EXPECT_TRUE(name.IsEmpty());
    file.Close();

    // Opened at an offset: reading starts there.
    ASSERT_EQ(file.Open(true, 7, false, false), 0u);
    EXPECT_EQ(file.Read(out, 8), 3u);
    EXPECT_EQ(std::string(out, 3), "789");
}

TEST(KzMemoryFileTest, SubFilesNeverReachPastTheBuffer) {
    const char data[] = "abcdefghij";
    KzMemoryFileStatic file(data, 10);
    struct {
        std::uint64_t offset, length;
        std::string bytes;
    } cases[] = {
        {2, 3, "cde"}, {2, 0, "cdefghij"}, {2, KZ_FILE_TO_END, "cdefghij"}, {8, 5, "ij"},
        {10, 1, ""},   {50, 1, ""},        {~std::uint64_t{0}, 4, ""},
    };
    for (const auto& c : cases) {
        auto sub = file.SubFile(c.offset, c.length);
        ASSERT_NE(sub, nullptr);
        std::uint64_t size = 0;
        EXPECT_EQ(sub->Size(&size), KZ_E_FILE_NOT_OPEN);  // made closed
        ASSERT_EQ(sub->Open(true, 0, false, false), 0u);
        char out[16] = {};
        const std::uint32_t n = sub->Read(out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.bytes) << c.offset;
    }
}

}  // namespace
