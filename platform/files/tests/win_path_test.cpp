// Windows path rules as text: full paths, file paths, names and patterns,
// against the answers Windows gives.
#include <gtest/gtest.h>

#include "platform/files/win_path.h"
#include "platform/io/unicode_string.h"

namespace {

struct FullCase {
    std::u16string_view path;
    std::u16string_view expected;
};

TEST(WinPathTest, FullPathsFollowWindowsRules) {
    // Relative, rooted and drive-relative inputs are resolved against this folder on drive C.
    const std::u16string_view current = u"C:\\Work\\Dir";
    const FullCase cases[] = {
        {u"C:\\a\\b", u"C:\\a\\b"},
        {u"C:/a/b", u"C:\\a\\b"},                      // forward slashes
        {u"C:\\a\\\\b//c", u"C:\\a\\b\\c"},            // runs of separators
        {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},          // . and ..
        {u"C:\\..\\..\\x", u"C:\\x"},                  // never above the root
        {u"C:\\a\\b\\", u"C:\\a\\b\\"},                // a trailing separator stays
        {u"C:\\a\\file.txt. . ", u"C:\\a\\file.txt"},  // trailing periods and spaces
        {u"C:\\a.\\b", u"C:\\a\\b"},                   // one period ends a name: gone
        {u"C:\\a..\\b", u"C:\\a..\\b"},
        {u"C:\\a \\b", u"C:\\a \\b"},  // spaces inside the path stay
        {u"C:\\a\\...", u"C:\\a\\"},
        {u"x.txt", u"C:\\Work\\Dir\\x.txt"},  // relative
        {u"..\\x", u"C:\\Work\\x"},
        {u"\\x", u"C:\\x"},                    // rooted: the current drive
        {u"/etc/passwd", u"C:\\etc\\passwd"},  // a host path is a rooted path
        {u"C:x", u"C:\\Work\\Dir\\x"},         // drive-relative on the current drive
        {u"D:x", u"D:\\x"},                    // another drive: its root
        {u"C:", u"C:\\Work\\Dir"},
        {u"C:\\dir\\NUL", u"\\\\.\\NUL"},  // device names
        {u"com1.txt", u"\\\\.\\com1"},
        {u"C:\\dir\\console", u"C:\\dir\\console"},
        {u"\\\\server\\share\\a\\..\\..\\b", u"\\\\server\\share\\b"},
        {u"\\\\.\\PCI860", u"\\\\.\\PCI860"},
        {u"\\\\?\\C:\\a\\..\\b.", u"\\\\?\\C:\\a\\..\\b."},  // verbatim: as it stands
    };
    for (const FullCase& c : cases) {
        const KzWinFullPath full = KzWinGetFullPath(c.path, current);
        EXPECT_EQ(full.error, ERROR_SUCCESS);
        // The input path is printed so that a failure shows which case broke.
        EXPECT_EQ(full.path, c.expected) << KzToUtf8(c.path);
    }
    // Empty input has no full path and fails as an invalid name.
    EXPECT_EQ(KzWinGetFullPath(u"", current).error, ERROR_INVALID_NAME);
    // Where the last name starts: none after a trailing separator.
    EXPECT_EQ(KzWinGetFullPath(u"C:\\a\\file", current).filePart, 5u);
    EXPECT_EQ(KzWinGetFullPath(u"C:\\a\\", current).filePart, std::u16string::npos);
}

// The target kind is checked only for cases expected to succeed.
struct ParseCase {
    std::u16string path;
    DWORD error;
    KzWinTarget target;
};

TEST(WinPathTest, FilePathsRefuseWhatTheFileSystemRefuses) {
    // A name of 255 characters is the longest allowed; 256 is one too many.
    const std::u16string longName(255, u'n');
    const std::u16string tooLong(256, u'n');
    // 3 + 256 characters: the longest path without the prefix, then one more.
    const std::u16string longest =
        u"C:\\" + std::u16string(246, u'a') + u"\\" + std::u16string(9, u'b');
    // 260 characters: one past the limit.
    const std::u16string past = longest + u"b";
    // The verbatim prefix lifts the whole-path limit (this path is over 260 characters) but, as
    // the last case shows, not the limit on each name.
    const std::u16string verbatim = u"\\\\?\\" + past + u"\\" + longName;
    const ParseCase cases[] = {
        {u"C:\\ok\\name.txt", ERROR_SUCCESS, KzWinTarget::File},
        {u"C:\\a<b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"C:\\a|b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"C:\\a\"b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"C:\\a*b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"C:\\a?b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"C:\\a\tb", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"C:\\file:stream", ERROR_INVALID_NAME, KzWinTarget::File},  // no alternate streams
        {u"C:\\file::$DATA", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"\\\\?\\C:\\a\\..\\b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"\\\\?\\C:\\a\\.\\b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"\\\\?\\C:\\a\\\\b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"\\\\?\\C:\\a/b", ERROR_INVALID_NAME, KzWinTarget::File},
        {u"\\\\?\\C:\\name.", ERROR_SUCCESS, KzWinTarget::File},
        {u"\\\\?\\usb#vid_1234&pid_0001#5&1#{a5dcbf10}", ERROR_SUCCESS, KzWinTarget::Device},
        {u"\\\\?\\UNC\\server\\share", ERROR_SUCCESS, KzWinTarget::Network},
        {u"\\\\.\\PCI860", ERROR_SUCCESS, KzWinTarget::Device},
        {u"C:\\dir\\aux.log", ERROR_SUCCESS, KzWinTarget::Device},
        {u"\\\\server\\share\\x", ERROR_SUCCESS, KzWinTarget::Network},
        {longest, ERROR_SUCCESS, KzWinTarget::File},
        {past, ERROR_FILENAME_EXCED_RANGE, KzWinTarget::File},
        {verbatim, ERROR_SUCCESS, KzWinTarget::File},
        {u"C:\\" + longName, ERROR_SUCCESS, KzWinTarget::File},
        {u"\\\\?\\C:\\" + tooLong, ERROR_INVALID_NAME, KzWinTarget::File},
    };
    for (const ParseCase& c : cases) {
        // Every case is parsed against "C:\" as the current folder.
        const KzWinFilePath parsed = KzWinParseFilePath(c.path, u"C:\\");
        EXPECT_EQ(parsed.error, c.error) << KzToUtf8(c.path);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(parsed.target, c.target) << KzToUtf8(c.path);
        }
    }
    // This ties the limit constant to the 259 characters of "longest".
    ASSERT_EQ(longest.size(), KZ_WIN_MAX_FILE_PATH);
    const std::u16string beyondLongest =
        u"\\\\?\\C:\\" + std::u16string(KZ_WIN_MAX_LONG_PATH, u'a');
    // Even with the verbatim prefix, a path past KZ_WIN_MAX_LONG_PATH is too long.
    EXPECT_EQ(KzWinParseFilePath(beyondLongest, u"C:\\").error, ERROR_FILENAME_EXCED_RANGE);
    KzWinPathRules folder;
    folder.maxLength = KZ_WIN_MAX_FOLDER_PATH;
    // With the folder rules, the 259-character path that a file may have is already too long, so
    // the folder limit is lower.
    EXPECT_EQ(KzWinParseFilePath(longest, u"C:\\", folder).error, ERROR_FILENAME_EXCED_RANGE);

    // The lower-case drive letter comes back as 'D', forward slashes split the names, and the
    // final slash adds no empty name but sets trailingSeparator.
    const KzWinFilePath parsed = KzWinParseFilePath(u"d:/Some/Dir/", u"C:\\");
    EXPECT_EQ(parsed.drive, u'D');
    EXPECT_EQ(parsed.names, (std::vector<std::u16string>{u"Some", u"Dir"}));
    EXPECT_TRUE(parsed.trailingSeparator);
    // wildcardsInLast allows "*" and "?" in the last name only, so a wildcard in a folder name
    // still fails.
    KzWinPathRules find;
    find.wildcardsInLast = true;
    EXPECT_EQ(KzWinParseFilePath(u"C:\\dir\\*.lang", u"C:\\", find).error, ERROR_SUCCESS);
    EXPECT_EQ(KzWinParseFilePath(u"C:\\d*r\\x", u"C:\\", find).error, ERROR_INVALID_NAME);
}

TEST(WinPathTest, NamesCompareWithoutCase) {
    EXPECT_TRUE(KzWinSameName(u"Data.TXT", u"data.txt"));
    EXPECT_TRUE(KzWinSameName(u"\u00E9t\u00E9", u"\u00C9T\u00C9"));  // Latin-1
    EXPECT_TRUE(
        KzWinSameName(u"\u0444\u0430\u0439\u043B", u"\u0424\u0410\u0419\u041B"));  // Cyrillic
    EXPECT_TRUE(KzWinSameName(u"\u03C3\u03C2", u"\u03A3\u03A3"));                  // both sigmas
    // A trailing space is part of the name here, unlike in full paths, where trailing spaces are
    // dropped.
    EXPECT_FALSE(KzWinSameName(u"a.txt", u"a.txt "));
    EXPECT_TRUE(KzWinIsDeviceName(u"nul"));
    // A device name stays a device despite a space and an extension after it, while only the
    // single digits 1 to 9 count, so com10 is an ordinary name.
    EXPECT_TRUE(KzWinIsDeviceName(u"Com9 .txt"));
    EXPECT_FALSE(KzWinIsDeviceName(u"com10"));
    EXPECT_FALSE(KzWinIsDeviceName(u"nullable"));
}

struct PatternCase {
    std::u16string_view pattern;
    std::u16string_view name;
    bool matches;
};

TEST(WinPathTest, PatternsMatchAsFindFirstFileDoes) {
    const PatternCase cases[] = {
        {u"*", u"anything.at.all", true},
        {u"*.*", u"noextension", true},  // "*.*" is every name
        {u"*.*", u".hidden", true},
        {u"*.lang", u"strings.LANG", true},  // without case
        {u"*.lang", u"strings.lang.bak", false},
        {u"*.lang", u"a.b.lang", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"???", u"ab", true},        // "?" is nothing at the end
        {u"a?.txt", u"a.txt", true},  // ...and before a period
        {u"a?.txt", u"abc.txt", false},
        {u"a*", u"ABC", true},
        {u"*x*y", u"axxby", true},
        {u"file.txt", u"FILE.TXT", true},
        {u"file.txt", u"file.txt2", false},
    };
    // Both the pattern and the name are printed so that a failing pair can be identified.
    for (const PatternCase& c : cases) {
        EXPECT_EQ(KzWinMatchPattern(c.pattern, c.name), c.matches)
            << KzToUtf8(c.pattern) << " / " << KzToUtf8(c.name);
    }
}

}  // namespace
