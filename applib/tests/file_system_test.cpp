// KzFileSystem from a program with a disk: path kinds, full paths (long ones
// included), special folders, deleting, moving, folder searches and
// temporary names.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "applib/files/kz_file_results.h"
#include "applib/files/kz_file_system.h"
#include "applib/tests/support/files_program_fixture.h"

namespace {

// Each TEST_P case below builds the folders and files it needs itself, then checks the results
// through the shared KzFileSystem object.
class KzFileSystemTest : public LibraryFilesTest {
  protected:
    // A reference to the object that Instance() returns, so every case works on that same object.
    KzFileSystem& fs_ = KzFileSystem::Instance();
};

TEST(KzPathKindTest, TheRootsLengthOrNone) {
    struct {
        const char16_t* path;
        std::uint32_t kind;
    } cases[] = {
        {u"C:\\x", 3},
        {u"c:\\", 3},
        {u"\\\\srv\\share\\dir", 12},
        {u"\\\\s\\t\\", 6},
        {u"dir\\file", 0},
        {u"C:", 0},
        {u"C:x", 0},
        {u"1:\\x", 0},
        {u"\\\\srv\\share", 0},  // no backslash after the share
        {u"\\\\\\share\\", 0},   // no server
        {u"\\\\srv\\\\", 0},     // no share
        {u"\\\\s*v\\share\\", 0},
        {u"\\\\srv\\sh|re\\", 0},
        {u"\\\\?\\C:\\x", 0},
        {u"", 0},
    };
    for (const auto& c : cases) {
        // The failure message narrows each UTF-16 unit to a char, which reads correctly only
        // because every case is plain ASCII.
        EXPECT_EQ(KzFileSystem::PathKind(c.path), c.kind)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    // A null path answers 0, like the empty one.
    EXPECT_EQ(KzFileSystem::PathKind(nullptr), 0u);
}

TEST_P(KzFileSystemTest, FullPathsAreMadeStrippedAndChecked) {
    // Both folders exist before the loop, so IsFolder below can tell a real folder from one that
    // FullPath only named.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\a", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\a\\b", nullptr));
    struct {
        const char* in;
        bool strip;
        KzResult result;
        const char* out;
    } cases[] = {
        {"C:\\a\\b\\", true, 0, "C:\\a\\b"},
        {"C:\\a\\b\\", false, 0, "C:\\a\\b\\"},
        {"C:\\", true, 0, "C:\\"},
        {"a\\b", true, 0, "C:\\a\\b"},  // from the current folder
        {"C:/a/./b/../b", true, 0, "C:\\a\\b"},
        {"C:\\a\\missing\\", true, 0, "C:\\a\\missing"},
        {"C:\\a\\x?y", true, KZ_E_FS_INVALID_CHARACTER, nullptr},
        {"C:\\a\\x|y", true, KZ_E_FS_INVALID_CHARACTER, nullptr},
        {"\\\\?\\C:\\a", true, KZ_E_FS_BAD_PATH, nullptr},
        {"", true, KZ_E_FS_BAD_PATH, nullptr},
    };
    for (const auto& c : cases) {
        KzStringEx path(c.in);
        EXPECT_EQ(fs_.FullPath(path, c.strip), c.result) << c.in;
        if (c.out != nullptr) {
            EXPECT_STREQ(path.CStr(), c.out) << c.in;
        }
    }
    // FullPath only computes text: the missing folder it resolved was not created.
    EXPECT_TRUE(fs_.IsFolder("C:\\a\\b"));
    EXPECT_FALSE(fs_.IsFolder("C:\\a\\missing"));
}

TEST_P(KzFileSystemTest, LongPathsAreRefusedWholeNeverCut) {
    // A folder path of 240 characters, made one folder at a time.
    std::u16string folder = u"C:";
    // The path grows by a backslash and up to 40 'd's, with the last piece capped so the total
    // ends at exactly 240: 2, 43, 84, 125, 166, 207, then min(40, 239 − 207) = 32 more plus the
    // backslash. Each level is created in turn, because CreateDirectoryW makes only the last
    // folder of a path.
    while (folder.size() < 240) {
        folder += u"\\" + std::u16string(std::min<std::size_t>(40, 239 - folder.size()), u'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    // Narrowing by code unit is exact here, since the path is ASCII.
    const std::string folder8(folder.begin(), folder.end());
    // 240 + 1 + (258 − 240) = 259 characters, which FullPath accepts.
    KzStringEx exact((folder8 + "\\" + std::string(258 - folder8.size(), 'f')).c_str());
    EXPECT_EQ(exact.CharCount(), 259u);
    EXPECT_EQ(fs_.FullPath(exact, true), 0u);

    // One more 'f' makes 260 characters, which is refused.
    KzStringEx tooLong((folder8 + "\\" + std::string(259 - folder8.size(), 'f')).c_str());
    // This copy, taken before the call, shows afterwards that the failed call left the text
    // exactly as it was.
    const KzStringEx before(tooLong);
    EXPECT_EQ(fs_.FullPath(tooLong, true), KZ_E_FS_BAD_PATH);
    EXPECT_STREQ(tooLong.CStr(), before.CStr());

    // A short relative path whose full form is too long: GetFullPathNameW
    // answers the room it needs, which is refused rather than read.
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    // Resolved against the 240-character current folder, these 30 characters become 240 + 1 + 30 =
    // 271, past the limit. The call fails and the text stays as given.
    KzStringEx relative(std::string(30, 'r').c_str());
    EXPECT_EQ(fs_.FullPath(relative, true), KZ_E_FS_BAD_PATH);
    EXPECT_STREQ(relative.CStr(), std::string(30, 'r').c_str());
    KzStringEx name;
    // TempFileName resolves its folder the same way, so the same relative folder is refused with
    // the same error.
    EXPECT_EQ(fs_.TempFileName(relative, "kz", &name), KZ_E_FS_BAD_PATH);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));

    // A search whose pattern would pass the limit is refused, not cut to a
    // shorter folder.
    const std::string deep = folder8 + "\\" + std::string(258 - folder8.size(), 'g');
    // A callback that would accept every entry. It is never reached, because the search is refused
    // first.
    auto none = [](const KzStringEx&, const KzStringEx&, bool, void*) { return true; };
    EXPECT_EQ(fs_.FindFiles(deep.c_str(), false, none, nullptr), KZ_E_FS_BAD_PATH);
}

// For KZ_FOLDER_APP_DATA and KZ_FOLDER_DOCUMENTS, variant 1 gives the shared folder and variant 0
// the user's. Variant 7 of KZ_FOLDER_APP_DATA also gives the user's, while variant 2 of
// KZ_FOLDER_TEMPORARY fails. Only the user's temporary folder keeps a trailing separator. Kinds 3
// and −1 are unknown.
TEST_P(KzFileSystemTest, SpecialFoldersByKindAndVariant) {
    struct {
        int kind, variant;
        KzResult result;
        const char* path;
    } cases[] = {
        {KZ_FOLDER_TEMPORARY, 0, 0, "C:\\Users\\User\\AppData\\Local\\Temp\\"},
        {KZ_FOLDER_TEMPORARY, 1, 0, "C:\\Windows\\Temp"},
        {KZ_FOLDER_TEMPORARY, 2, KZ_E_FAIL, nullptr},
        {KZ_FOLDER_APP_DATA, 0, 0, "C:\\Users\\User\\AppData\\Roaming"},
        {KZ_FOLDER_APP_DATA, 1, 0, "C:\\ProgramData"},
        {KZ_FOLDER_APP_DATA, 7, 0, "C:\\Users\\User\\AppData\\Roaming"},
        {KZ_FOLDER_DOCUMENTS, 0, 0, "C:\\Users\\User\\Documents"},
        {KZ_FOLDER_DOCUMENTS, 1, 0, "C:\\Users\\Public\\Documents"},
        {3, 0, KZ_E_UNKNOWN_FOLDER_KIND, nullptr},
        {-1, 0, KZ_E_UNKNOWN_FOLDER_KIND, nullptr},
    };
    for (const auto& c : cases) {
        // The "unchanged" text shows that a failing call writes nothing to the output.
        KzStringEx path("unchanged");
        EXPECT_EQ(fs_.GetSpecialFolder(c.kind, c.variant, &path), c.result)
            << c.kind << "/" << c.variant;
        EXPECT_STREQ(path.CStr(), c.path != nullptr ? c.path : "unchanged");
        // Temporary folders are left out of the existence check. For every other kind, the folder
        // must exist once the call returns.
        if (c.path != nullptr && c.kind != KZ_FOLDER_TEMPORARY) {
            EXPECT_TRUE(fs_.IsFolder(path)) << c.path;  // made when missing
        }
    }
}

// DeleteFile removes plain and read-only files alike. It refuses a folder with KZ_E_FILE_BAD_NAME
// and leaves it in place, and it answers KZ_E_FS_NOT_FOUND for a file that is already gone.
TEST_P(KzFileSystemTest, DeletesFilesReadOnlyOrNotButNeverFolders) {
    WriteBytes(u"C:\\plain.txt", "p");
    WriteBytes(u"C:\\locked.txt", "l");
    // The read-only attribute is set so that the second delete has to get past it.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\locked.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Dir", nullptr));
    EXPECT_EQ(fs_.DeleteFile("C:\\plain.txt"), 0u);
    EXPECT_EQ(fs_.DeleteFile("C:\\locked.txt"), 0u);
    EXPECT_FALSE(Exists(u"C:\\plain.txt"));
    EXPECT_FALSE(Exists(u"C:\\locked.txt"));
    EXPECT_EQ(fs_.DeleteFile("C:\\Dir"), KZ_E_FILE_BAD_NAME);
    EXPECT_TRUE(fs_.IsFolder("C:\\Dir"));
    // Deleting the same file a second time must report it missing rather than succeed.
    EXPECT_EQ(fs_.DeleteFile("C:\\plain.txt"), KZ_E_FS_NOT_FOUND);

    // An open file cannot go (sharing), and says so.
    WriteBytes(u"C:\\open.txt", "o");
    // Share mode 0 opens the file without sharing, so a delete meets a sharing violation for as
    // long as this handle lives.
    HANDLE open = CreateFileW(u"C:\\open.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fs_.DeleteFile("C:\\open.txt"), KZ_E_FS_ACCESS);
    // The handle is closed only after the check, so the file stays locked during the delete
    // attempt.
    CloseHandle(open);
}

// MoveToFolder keeps the file's name and places it in the folder, here across drives C: and D:.
// The folder is given first without and then with a trailing separator. An existing target is
// never replaced: the call answers KZ_E_FS_EXISTS and both files keep their contents.
TEST_P(KzFileSystemTest, MovesAFileIntoAFolderWithoutReplacing) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"D:\\out", nullptr));
    WriteBytes(u"C:\\t\\x.tmp", "first");
    EXPECT_EQ(fs_.MoveToFolder("C:\\t\\x.tmp", "D:\\out"), 0u);
    EXPECT_FALSE(Exists(u"C:\\t\\x.tmp"));
    EXPECT_EQ(ReadBytes(u"D:\\out\\x.tmp"), "first");

    WriteBytes(u"C:\\t\\x.tmp", "second");
    EXPECT_EQ(fs_.MoveToFolder("C:\\t\\x.tmp", "D:\\out\\"), KZ_E_FS_EXISTS);
    EXPECT_EQ(ReadBytes(u"D:\\out\\x.tmp"), "first");
    EXPECT_EQ(ReadBytes(u"C:\\t\\x.tmp"), "second");

    // An empty source or an empty folder is refused as a bad name, and nothing is moved.
    EXPECT_EQ(fs_.MoveToFolder("", "D:\\out"), KZ_E_FILE_BAD_NAME);
    EXPECT_EQ(fs_.MoveToFolder("C:\\t\\x.tmp", ""), KZ_E_FILE_BAD_NAME);
    // A path ending in a separator counts as its own file name, which no
    // folder can hold.
    EXPECT_EQ(fs_.MoveToFolder("C:\\t\\", "D:\\out"), KZ_E_FS_BAD_PATH);
    // A missing target folder and a missing source file both answer KZ_E_FS_NOT_FOUND.
    EXPECT_EQ(fs_.MoveToFolder("C:\\t\\x.tmp", "D:\\none"), KZ_E_FS_NOT_FOUND);
    EXPECT_EQ(fs_.MoveToFolder("C:\\t\\gone.tmp", "D:\\out"), KZ_E_FS_NOT_FOUND);
}

// What a search reports: "folder|name" with "/" after a folder's name.
struct Found {
    // The entries, in the order the callback received them.
    std::vector<std::string> entries;
    std::size_t stopAfter = 0;  // 0: never stop
};

// This is the search callback. Its context must point to a Found, and its answer decides whether
// the search goes on.
bool Collect(const KzStringEx& folder, const KzStringEx& name, bool isFolder, void* context) {
    auto* found = static_cast<Found*>(context);
    found->entries.push_back(std::string(folder.CStr()) + "|" + name.CStr() +
                             (isFolder ? "/" : ""));
    // Returns false once stopAfter entries are recorded. With stopAfter 3, the third push makes
    // the size 3, and 3 < 3 is false.
    return found->stopAfter == 0 || found->entries.size() < found->stopAfter;
}

// The hidden folder and the system file are both skipped, and so is the hidden folder's content:
// h.lang never appears. A search that is not recursive reports only direct entries, with folders
// marked.
TEST_P(KzFileSystemTest, FindsFilesAndFoldersSkippingHiddenAndSystemOnes) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Root", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Root\\Sub", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Root\\Sub\\Deep", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Root\\Hidden", nullptr));
    WriteBytes(u"C:\\Root\\a.lang", "a");
    WriteBytes(u"C:\\Root\\sys.bin", "s");
    WriteBytes(u"C:\\Root\\Sub\\b.lang", "b");
    WriteBytes(u"C:\\Root\\Sub\\Deep\\c.lang", "c");
    WriteBytes(u"C:\\Root\\Hidden\\h.lang", "h");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Root\\sys.bin", FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Root\\Hidden", FILE_ATTRIBUTE_HIDDEN));

    Found flat;
    EXPECT_EQ(fs_.FindFiles("C:\\Root", false, Collect, &flat), 0u);
    EXPECT_EQ(flat.entries, (std::vector<std::string>{"C:\\Root|a.lang", "C:\\Root|Sub/"}));

    Found all;
    // The top folder is reported as given, trailing separator included. Subfolders are joined
    // without doubling it, as C:\Root\Sub.
    EXPECT_EQ(fs_.FindFiles("C:\\Root\\", true, Collect, &all), 0u);
    EXPECT_EQ(all.entries, (std::vector<std::string>{
                               "C:\\Root\\|a.lang",
                               "C:\\Root\\|Sub/",
                               "C:\\Root\\Sub|b.lang",
                               "C:\\Root\\Sub|Deep/",
                               "C:\\Root\\Sub\\Deep|c.lang",
                           }));

    // A callback that refuses the first entry: one call, then stopped; a stop
    // inside a sub-search stops the whole search.
    Found first{{}, 1};
    // With stopAfter 1, the first callback returns false, so the search answers
    // KZ_E_SEARCH_STOPPED after exactly one entry.
    EXPECT_EQ(fs_.FindFiles("C:\\Root", true, Collect, &first), KZ_E_SEARCH_STOPPED);
    EXPECT_EQ(first.entries.size(), 1u);
    Found inner{{}, 3};
    // The third entry, b.lang, comes from inside Sub. Its stop ends the whole search, so nothing
    // from Deep is reported.
    EXPECT_EQ(fs_.FindFiles("C:\\Root", true, Collect, &inner), KZ_E_SEARCH_STOPPED);
    EXPECT_EQ(inner.entries.back(), "C:\\Root\\Sub|b.lang");

    Found missing;
    // A missing folder fails before the callback is ever called.
    EXPECT_EQ(fs_.FindFiles("C:\\Nowhere", true, Collect, &missing), KZ_E_FS_NOT_FOUND);
    EXPECT_TRUE(missing.entries.empty());
    // Without a callback, the search fails with KZ_E_FAIL.
    EXPECT_EQ(fs_.FindFiles("C:\\Root", true, nullptr, nullptr), KZ_E_FAIL);
}

// Neither link appears in the result, nor anything behind them. The search cannot loop back
// through up or leave the tree through out, and secret.txt is never reported.
TEST_P(KzFileSystemTest, ASearchNeverFollowsALink) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Loop", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Loop\\Sub", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Outside", nullptr));
    WriteBytes(u"C:\\Outside\\secret.txt", "s");
    WriteBytes(u"C:\\Loop\\Sub\\f.txt", "f");
    // Links the host put there: back up the tree, and out to another folder.
    std::filesystem::create_directory_symlink(Host("C/Loop"), Host("C/Loop/Sub/up"));
    std::filesystem::create_directory_symlink(Host("C/Outside"), Host("C/Loop/out"));
    Found found;
    // Exactly two entries are reported: the real subfolder and its file.
    EXPECT_EQ(fs_.FindFiles("C:\\Loop", true, Collect, &found), 0u);
    EXPECT_EQ(found.entries, (std::vector<std::string>{"C:\\Loop|Sub/", "C:\\Loop\\Sub|f.txt"}));
}

// An empty folder falls back to the same text that GetSpecialFolder gives for KZ_FOLDER_TEMPORARY
// variant 0. The name begins with the prefix, ends in .TMP, and the file exists afterwards.
TEST_P(KzFileSystemTest, TemporaryNamesAreMadeInAnExistingFolder) {
    KzStringEx name;
    ASSERT_EQ(fs_.TempFileName("", "kzt", &name), 0u);
    const std::string made = name.CStr();
    const std::string temp = "C:\\Users\\User\\AppData\\Local\\Temp\\kzt";
    EXPECT_EQ(made.substr(0, temp.size()), temp);
    EXPECT_EQ(made.substr(made.size() - 4), ".TMP");
    EXPECT_TRUE(Exists(std::u16string(made.begin(), made.end())));

    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    KzStringEx second;
    ASSERT_EQ(fs_.TempFileName("Work\\", "abcdef", &second), 0u);  // made full first
    const std::string inWork = second.CStr();
    EXPECT_EQ(inWork.substr(0, 11), "C:\\Work\\abc");
    KzStringEx third;
    ASSERT_EQ(fs_.TempFileName("C:\\Work", "abcdef", &third), 0u);
    // A second call with the same folder and prefix does not repeat the name of the file the
    // earlier call made.
    EXPECT_STRNE(third.CStr(), second.CStr());

    // The folder must exist and must be a valid path. These calls compare only results, not the
    // name.
    EXPECT_EQ(fs_.TempFileName("C:\\Missing", "kz", &name), KZ_E_FS_NOT_FOUND);
    EXPECT_EQ(fs_.TempFileName("C:\\Work\\a?", "kz", &name), KZ_E_FS_INVALID_CHARACTER);
    EXPECT_EQ(fs_.TempFileName("C:\\Work\\", "kz", &name), 0u);  // a trailing separator is fine
}

// Runs each KzFileSystemTest case once for every word size that the macro lists.
KZ_LIBRARY_WORD_SIZES(KzFileSystemTest);

}  // namespace
