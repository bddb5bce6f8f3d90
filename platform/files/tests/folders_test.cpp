// Folders as a 32-bit and a 64-bit program make, list, move and remove them;
// temporary names and the shell's special folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/files/tests/support/files_fixture.h"

namespace {

// Every test below runs twice, once for a 32-bit and once for a 64-bit program, because the
// fixture takes the word size as its parameter; the instantiation at the end supplies 32 and 64.
class FoldersTest : public FilesFixture {};

// The names a search gives, in its order (empty when it finds nothing).
std::vector<std::u16string> List(const std::u16string& pattern, DWORD* error = nullptr) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    // On failure there is no search handle to close, so only the error is handed back, and only
    // when the caller asked for it.
    if (search == INVALID_HANDLE_VALUE) {
        if (error != nullptr) {
            *error = GetLastError();
        }
        return names;
    }
    do {
        names.emplace_back(data.cFileName);
    } while (FindNextFileW(search, &data));
    // The loop ends only when FindNextFileW fails, so this checks that it failed because the
    // listing ran out and not for some other reason that would cut the listing short unnoticed.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // The handle must be closed here, since the fixture fails any test whose process still holds a
    // handle at the end.
    EXPECT_TRUE(FindClose(search));
    return names;
}

TEST_P(FoldersTest, FoldersAreMadeAndRemovedAsWindowsDoes) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Tree", nullptr));
    // Names ignore case, so "tree" is the folder just made as "Tree".
    EXPECT_FALSE(CreateDirectoryW(u"C:\\tree", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\Sub", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Tree\\Sub\\", nullptr));  // a trailing separator is fine
    Write(u"C:\\Tree\\Sub\\file.txt", "f");

    // The removals are ordered so that each one hits a different refusal before the real clean-up:
    // a folder that is not empty, a file, a missing name and the drive's root.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Tree"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Tree\\Sub\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Tree\\None"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Deleting and removing through names in other cases checks that lookups ignore case down the
    // whole path.
    EXPECT_TRUE(DeleteFileW(u"C:\\tree\\sub\\FILE.TXT"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\tree\\sub"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\Tree"));
    // Checking the host folder shows the removal reached the real disk, not just the program's
    // view of it.
    EXPECT_FALSE(std::filesystem::exists(Host("C/Tree")));
}

TEST_P(FoldersTest, ListingsMatchPatternsInTheFileSystemsOrder) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Lang", nullptr));
    for (const char16_t* name : {u"b.lang", u"A.LANG", u"c.txt", u"d.lang.bak"}) {
        Write(std::u16string(u"C:\\Lang\\") + name, "x");
    }
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Lang\\Sub", nullptr));
    Write(u"C:\\Lang\\hidden.lang", "h");
    // The hidden file still appears in the "*" listing above; hiding does not filter a search.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Lang\\hidden.lang", FILE_ATTRIBUTE_HIDDEN));

    // A folder below a root lists itself and its parent first, then by name without case.
    EXPECT_EQ(List(u"C:\\Lang\\*"),
              (std::vector<std::u16string>{u".", u"..", u"A.LANG", u"b.lang", u"c.txt",
                                           u"d.lang.bak", u"hidden.lang", u"Sub"}));
    // Forward slashes and a lower-case folder name are accepted, and "*.LANG" ignores case, while
    // "d.lang.bak" is left out because its extension is "bak".
    EXPECT_EQ(List(u"C:/lang/*.LANG"),
              (std::vector<std::u16string>{u"A.LANG", u"b.lang", u"hidden.lang"}));
    // "?" stands for one character here, so c.txt and hidden.lang drop out.
    EXPECT_EQ(List(u"C:\\Lang\\?.lang"), (std::vector<std::u16string>{u"A.LANG", u"b.lang"}));
    EXPECT_EQ(List(u"C:\\Lang\\c.txt"), (std::vector<std::u16string>{u"c.txt"}));
    // A drive's root has no "." or "..".
    const std::vector<std::u16string> root = List(u"C:\\*");
    EXPECT_EQ(root.front(), u"Lang");

    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"C:\\Lang\\h*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // SetFileAttributesW replaced FILE_ATTRIBUTE_NORMAL, so hidden is the only bit left.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    // One byte, the "h" written above.
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_EQ(data.cAlternateFileName[0], 0);
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    // A handle that is already closed is refused the second time.
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    DWORD error = 0;
    EXPECT_TRUE(List(u"C:\\Lang\\*.none", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(List(u"C:\\None\\*", &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    // A trailing separator leaves no name to match, which counts as a missing file rather than a
    // missing path.
    EXPECT_TRUE(List(u"C:\\Lang\\", &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    if (GetParam() == 32) {
        search = FindFirstFileW(u"C:\\Lang\\*", &data);
        // For a 32-bit program the search handle must fit in 32 bits, i.e. lie below 2^32.
        EXPECT_LT(reinterpret_cast<ULONG_PTR>(search), 0x100000000ull);
        EXPECT_TRUE(CloseHandle(search));  // CloseHandle ends a search too
    }
}

TEST_P(FoldersTest, MovesRenameReplaceAndRefuse) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\t", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"D:\\out", nullptr));
    Write(u"C:\\t\\x.tmp", "moved");
    // Into another folder, on another drive, without overwriting.
    ASSERT_TRUE(MoveFileExW(u"C:\\t\\x.tmp", u"D:\\out\\x.tmp", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Read(u"D:\\out\\x.tmp"), "moved");
    EXPECT_EQ(GetFileAttributesW(u"C:\\t\\x.tmp"), INVALID_FILE_ATTRIBUTES);
    Write(u"C:\\t\\x.tmp", "again");
    // Without MOVEFILE_REPLACE_EXISTING, a target that differs only in case still counts as the
    // existing file.
    EXPECT_FALSE(MoveFileExW(u"C:\\t\\x.tmp", u"D:\\OUT\\X.TMP", MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Replacing takes the new name as given.
    ASSERT_TRUE(MoveFileExW(u"C:\\t\\x.tmp", u"D:\\OUT\\X.TMP", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(u"D:\\out\\x.tmp"), "again");
    // On the host the file takes the spelling of the target name, "X.TMP", and the old spelling is
    // gone.
    EXPECT_TRUE(std::filesystem::exists(Host("D/out/X.TMP")));
    EXPECT_FALSE(std::filesystem::exists(Host("D/out/x.tmp")));
    // A change of case alone renames the file.
    ASSERT_TRUE(MoveFileW(u"D:\\out\\X.TMP", u"D:\\out\\Final.tmp"));
    // The source is found as "final.tmp" although it is stored as "Final.tmp", and the target then
    // changes only the case.
    ASSERT_TRUE(MoveFileW(u"D:\\out\\final.tmp", u"D:\\out\\FINAL.tmp"));
    EXPECT_EQ(List(u"D:\\out\\f*"), (std::vector<std::u16string>{u"FINAL.tmp"}));

    // What a move may not do.
    Write(u"C:\\t\\a.txt", "a");
    Write(u"C:\\t\\ro.txt", "ro");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\t\\ro.txt", FILE_ATTRIBUTE_READONLY));
    // MOVEFILE_REPLACE_EXISTING does not override a read-only target.
    EXPECT_FALSE(MoveFileExW(u"C:\\t\\a.txt", u"C:\\t\\ro.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(MoveFileExW(u"C:\\t\\a.txt", u"D:\\out", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a folder is never replaced
    EXPECT_FALSE(MoveFileW(u"C:\\t\\none.txt", u"C:\\t\\b.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(u"C:\\t\\a.txt", u"C:\\none\\b.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Moving a folder into itself is refused with a sharing violation.
    EXPECT_FALSE(MoveFileW(u"C:\\t", u"C:\\t\\inside"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Deferred moves are not offered at all.
    EXPECT_FALSE(MoveFileExW(u"C:\\t\\a.txt", u"C:\\t\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // A read-only file may still be renamed, and folders move whole.
    ASSERT_TRUE(MoveFileW(u"C:\\t\\ro.txt", u"C:\\t\\ro2.txt"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\t\\ro2.txt"), FILE_ATTRIBUTE_READONLY);
    // The whole folder, with a.txt and ro2.txt, crosses to drive D under a new name.
    ASSERT_TRUE(MoveFileW(u"C:\\t", u"D:\\moved"));
    EXPECT_EQ(Read(u"D:\\moved\\a.txt"), "a");
}

TEST_P(FoldersTest, TemporaryNamesAreUniqueFiles) {
    WCHAR path[MAX_PATH];
    ASSERT_EQ(GetTempPathW(MAX_PATH, path), 33u);
    EXPECT_EQ(std::u16string(path), u"C:\\Users\\User\\AppData\\Local\\Temp\\");
    EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_DIRECTORY);
    // When the buffer is too small, the call returns the size it needs including the terminator:
    // 33 + 1 = 34.
    EXPECT_EQ(GetTempPathW(3, path), 34u);

    std::set<std::u16string> names;
    for (int i = 0; i < 3; ++i) {
        WCHAR name[MAX_PATH];
        const UINT number =
            GetTempFileNameW(u"C:\\Users\\User\\AppData\\Local\\Temp", u"temporary", 0, name);
        ASSERT_NE(number, 0u);
        const std::u16string text(name);
        EXPECT_EQ(text.rfind(u"C:\\Users\\User\\AppData\\Local\\Temp\\tem", 0), 0u);
        EXPECT_EQ(text.substr(text.size() - 4), u".TMP");
        // With 0 as the number, each call creates an empty file, so the attribute is ARCHIVE and
        // not INVALID.
        EXPECT_EQ(GetFileAttributesW(name), FILE_ATTRIBUTE_ARCHIVE);  // created, empty
        names.insert(text);
    }
    // Three distinct names show that each call picked a fresh number rather than reusing one.
    EXPECT_EQ(names.size(), 3u);
    // A number given: the name only, in upper-case hexadecimal.
    WCHAR name[MAX_PATH];
    // A given number is returned as is and spelled in hex, 0xABC giving "kzABC.TMP".
    EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp\\", u"kz", 0xABC, name), 0xABCu);
    EXPECT_EQ(std::u16string(name), u"C:\\Windows\\Temp\\kzABC.TMP");
    // With a given number no file is created, so nothing exists at that name.
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
    // A folder that does not exist is reported as ERROR_DIRECTORY.
    EXPECT_EQ(GetTempFileNameW(u"C:\\NoSuchFolder", u"kz", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // A folder name of 3 + 244 = 247 characters is expected to leave no room for the generated
    // name.
    const std::u16string tooLong = u"C:\\" + std::u16string(244, u'f');
    EXPECT_EQ(GetTempFileNameW(tooLong.c_str(), u"kz", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    // The created files are removed.
    for (const std::u16string& made : names) {
        EXPECT_TRUE(DeleteFileW(made.c_str()));
    }
}

TEST_P(FoldersTest, SpecialFoldersAreMadeOnDemand) {
    constexpr HRESULT kOk = 0;
    constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
    constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057);
    struct Case {
        int csidl;
        std::u16string_view path;
    };
    const Case cases[] = {
        {CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"},
        {CSIDL_APPDATA, u"C:\\Users\\User\\AppData\\Roaming"},
        {CSIDL_LOCAL_APPDATA, u"C:\\Users\\User\\AppData\\Local"},  // there: it holds Temp
        {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
        {CSIDL_PERSONAL, u"C:\\Users\\User\\Documents"},
    };
    for (const Case& c : cases) {
        // The buffer starts as "x", so a call that left it untouched could not pass the path check
        // below.
        WCHAR path[MAX_PATH] = {u'x', 0};
        // Of these folders only the local application data exists at the start, since it holds the
        // temporary folder.
        const bool there = c.csidl == CSIDL_LOCAL_APPDATA;
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, 0, path), there ? kOk : kFail);
        // CSIDL_FLAG_DONT_VERIFY returns the path without checking that the folder exists.
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, 0, path),
                  kOk);
        EXPECT_EQ(std::u16string(path), c.path);
        // CSIDL_FLAG_CREATE makes the missing folder, which the attribute check then confirms.
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, 0, path), kOk);
        EXPECT_EQ(GetFileAttributesW(path), FILE_ATTRIBUTE_DIRECTORY);
    }
    // A folder number outside the known set fails as an invalid argument, even with a null buffer.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, nullptr), kInvalidArgument);

    // The preset folder's way: the common documents with its folders below made one by one.
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\Users\\Public\\Documents"));
    WCHAR documents[MAX_PATH];
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, documents, CSIDL_COMMON_DOCUMENTS, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, documents, CSIDL_COMMON_DOCUMENTS, TRUE));
    std::u16string folder(documents);
    // Each level is created separately because CreateDirectoryW makes only one level (a missing
    // parent fails, as the first test shows).
    for (const char16_t* name : {u"\\Maker", u"\\App", u"\\Presets"}) {
        folder += name;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    EXPECT_TRUE(std::filesystem::is_directory(Host("C/Users/Public/Documents/Maker/App/Presets")));
    // A file in the way of a special folder fails it.
    Write(u"C:\\Users\\User\\Documents.tmp", "");
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\Users\\User\\Documents"));
    ASSERT_TRUE(MoveFileW(u"C:\\Users\\User\\Documents.tmp", u"C:\\Users\\User\\Documents"));
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path),
              static_cast<HRESULT>(0x800700B7));  // HRESULT of ERROR_ALREADY_EXISTS
}

// WordSizeName turns the parameters into the test names Program32 and Program64.
INSTANTIATE_TEST_SUITE_P(WordSizes, FoldersTest, ::testing::Values(32u, 64u), WordSizeName);

}  // namespace
