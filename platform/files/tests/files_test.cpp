// Files as a 32-bit and a 64-bit program open, read, write, seek and share
// them, named by Windows path rules, and the sandbox's edge.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/host_path.h"
#include "platform/files/tests/support/files_fixture.h"
#include "platform/io/unicode_string.h"

namespace {

// Each test runs once as a 32-bit and once as a 64-bit process (see the instantiation at the end).
// The fixture supplies Write, Read and Host, as well as the sandbox_ and process_ members used
// below.
class FilesTest : public FilesFixture {};

// CreateFileW with no security attributes and no template. On failure it returns
// INVALID_HANDLE_VALUE, and the reason is left in GetLastError.
HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
}

TEST_P(FilesTest, DispositionsCreateOpenAndTruncateAsWindowsDoes) {
    HANDLE file = Open(u"C:\\new.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A 32-bit program keeps handles in 32-bit slots, so the handle value must lie below 2^32.
    if (GetParam() == 32) {
        EXPECT_LT(reinterpret_cast<ULONG_PTR>(file), 0x100000000ull);  // a token of the process
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
    // A closed handle stays invalid, so closing it a second time fails rather than reaching
    // another object.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    struct Case {
        DWORD disposition;
        HANDLE expected;  // null: opens
        DWORD lastError;
        DWORD sizeAfter;
    };
    // Each row starts from the 10-byte file rewritten below. A null `expected` means the open
    // succeeds. The sizes show that CREATE_ALWAYS truncates to 0 while OPEN_ALWAYS keeps all 10
    // bytes, and both report ERROR_ALREADY_EXISTS when they succeed.
    const Case existing[] = {
        {CREATE_NEW, INVALID_HANDLE_VALUE, ERROR_FILE_EXISTS, 10},
        {OPEN_EXISTING, nullptr, ERROR_SUCCESS, 10},
        {OPEN_ALWAYS, nullptr, ERROR_ALREADY_EXISTS, 10},
        {CREATE_ALWAYS, nullptr, ERROR_ALREADY_EXISTS, 0},
    };
    for (const Case& c : existing) {
        // The file is rewritten on every pass because the CREATE_ALWAYS row empties it. The handle
        // from the previous pass was closed, so its share mode of 0 does not block this write.
        Write(u"C:\\new.bin", "0123456789");
        file = Open(u"C:\\new.bin", GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(GetLastError(), c.lastError) << c.disposition;
        if (c.expected == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        } else {
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetFileSize(file, nullptr), c.sizeAfter) << c.disposition;
            CloseHandle(file);
        }
    }
    file = Open(u"C:\\new.bin", GENERIC_WRITE, 0, TRUNCATE_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);
    // TRUNCATE_EXISTING without write access, and a disposition that is none.
    EXPECT_EQ(Open(u"C:\\new.bin", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 9 is outside the CREATE_NEW to TRUNCATE_EXISTING range (1 to 5), so it is not a disposition.
    EXPECT_EQ(Open(u"C:\\new.bin", GENERIC_READ, 0, 9), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Missing: the file, or a folder on the way.
    EXPECT_EQ(Open(u"C:\\none.bin", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // OPEN_ALWAYS creates only the file, never a missing folder above it.
    EXPECT_EQ(Open(u"C:\\none\\x.bin", GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(u"C:\\new.bin\\x", GENERIC_READ, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);  // a file is no folder
    // A folder is not opened as a file; a separator after a file's name is refused.
    EXPECT_EQ(Open(u"C:\\Windows", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(u"C:\\new.bin\\", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_P(FilesTest, ReadWriteSeekSizeAndTruncate) {
    HANDLE file = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "abcdefghij", 10, &done, nullptr));
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "cde");
    // Reading "cde" from position 2 left the position at 5, so moving back 1 gives 4. Moving 2
    // back from the end of a 10-byte file gives 8.
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_CURRENT), 4u);
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 8u);
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "ij");  // a short read at the end
    // The previous read ended at the end of the file, so this one succeeds with 0 bytes.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);  // at the end: success with nothing

    // Before the start: refused, the position unchanged.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // 7 is not FILE_BEGIN, FILE_CURRENT or FILE_END.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LARGE_INTEGER position{};
    ASSERT_TRUE(SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 10);

    // Past the end: writing there fills the gap with zeros.
    LONG high = 1;  // 4 GiB + 4: positions beyond 32 bits need the high half
    EXPECT_EQ(SetFilePointer(file, 4, &high, FILE_BEGIN), 4u);
    EXPECT_EQ(high, 1);
    // Without a high-half pointer, a position beyond 32 bits cannot be reported, so the query
    // fails.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LARGE_INTEGER distance{};
    distance.QuadPart = 20;
    // The file is 10 bytes long. Writing one byte at 20 makes it 21 bytes, with bytes 10 to 19
    // filled with zeros.
    ASSERT_TRUE(SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(file, "z", 1, &done, nullptr));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 21);

    // Truncate at the position, then grow again by moving and ending there.
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    // SetEndOfFile cuts the 21-byte file at the current position 5, leaving "abcde".
    ASSERT_TRUE(SetEndOfFile(file));
    // The high half is preset to 7 to show that GetFileSize overwrites it with 0.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Read(u"C:\\data.bin"), "abcde");

    // What a handle was opened for is what it may do.
    file = Open(u"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(file));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // ReadFile with no count pointer and no OVERLAPPED fails as an invalid parameter before any
    // read is attempted.
    EXPECT_FALSE(ReadFile(file, buffer, 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(file);
    EXPECT_FALSE(ReadFile(file, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_P(FilesTest, NamesKeepTheirCaseAndCompareWithoutIt) {
    Write(u"C:\\Mixed Case.TXT", "one");
    EXPECT_EQ(Read(u"c:\\MIXED CASE.txt"), "one");
    // One file, however it is spelt: CREATE_NEW finds it, CREATE_ALWAYS keeps its name.
    EXPECT_EQ(Open(u"C:\\mixed case.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // CREATE_ALWAYS on an existing file keeps the spelling it was created with, so the host still
    // holds only "Mixed Case.TXT".
    Write(u"C:\\MIXED CASE.TXT", "two");
    EXPECT_TRUE(std::filesystem::exists(Host("C/Mixed Case.TXT")));
    EXPECT_FALSE(std::filesystem::exists(Host("C/MIXED CASE.TXT")));
    EXPECT_EQ(Read(u"C:\\Mixed Case.TXT"), "two");
    // Non-ASCII names fold too, and land on the host as UTF-8.
    Write(u"C:\\\u00C9t\u00E9.txt", "summer");
    EXPECT_EQ(Read(u"C:\\\u00E9T\u00C9.TXT"), "summer");
    // On the host, the name appears as the UTF-8 form of the spelling it was first written with,
    // not the spelling used to read it.
    EXPECT_TRUE(std::filesystem::exists(Host("C/\xC3\x89t\xC3\xA9.txt")));
}

TEST_P(FilesTest, PathsFollowWindowsRules) {
    Write(u"C:\\rules.txt", "r");
    struct Case {
        std::u16string path;
        DWORD error;  // of GetFileAttributesW
    };
    // 255 characters is the longest name that is accepted. One more character is refused as
    // ERROR_INVALID_NAME, even with the "\\?\" prefix.
    const std::u16string longName(255, u'n');
    // `deep` is "C:\" plus 200 characters, 203 in all. Adding "\" and 55 characters makes 259,
    // which fits under MAX_PATH (260 with the terminator). Adding 56 characters makes 260, which
    // is refused unless the "\\?\" prefix lifts the limit.
    const std::u16string deep = u"C:\\" + std::u16string(200, u'd');
    const Case cases[] = {
        {u"C:/rules.txt", ERROR_SUCCESS},
        {u"C:\\\\rules.txt", ERROR_SUCCESS},
        {u"C:\\rules.txt. . .", ERROR_SUCCESS},  // trailing periods and spaces
        {u"C:\\Windows\\..\\rules.txt", ERROR_SUCCESS},
        {u"\\rules.txt", ERROR_SUCCESS},  // rooted on the current drive
        {u"rules.txt", ERROR_SUCCESS},    // the current folder is C:\ at first
        {u"\\\\?\\C:\\rules.txt", ERROR_SUCCESS},
        {u"\\\\?\\C:\\rules.txt.", ERROR_FILE_NOT_FOUND},  // verbatim: the period is the name's
        {u"\\\\?\\C:\\Windows\\..\\rules.txt", ERROR_INVALID_NAME},
        {u"C:\\rules?.txt", ERROR_INVALID_NAME},
        {u"C:\\rules.txt:stream", ERROR_INVALID_NAME},
        {u"C:\\rules.txt\\", ERROR_INVALID_NAME},
        {u"C:\\" + longName, ERROR_FILE_NOT_FOUND},
        {u"\\\\?\\C:\\" + longName + u"n", ERROR_INVALID_NAME},
        {deep + u"\\" + std::u16string(55, u'x'), ERROR_PATH_NOT_FOUND},  // 259 characters
        {deep + u"\\" + std::u16string(56, u'x'), ERROR_FILENAME_EXCED_RANGE},
        {u"\\\\?\\" + deep + u"\\" + std::u16string(56, u'x'), ERROR_PATH_NOT_FOUND},
        {u"Q:\\rules.txt", ERROR_PATH_NOT_FOUND},  // no such drive
        {u"\\\\server\\share\\rules.txt", ERROR_BAD_NETPATH},
        {u"C:\\dir\\NUL", ERROR_FILE_NOT_FOUND},  // a device, not a file
        {u"", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        const DWORD attributes = GetFileAttributesW(c.path.c_str());
        // A successful lookup records ERROR_SUCCESS and does not read GetLastError, which a
        // success may leave stale.
        const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        EXPECT_EQ(error, c.error) << KzToUtf8(c.path);
    }
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Long paths: a folder's limit is MAX_PATH - 12; "\\?\" goes past MAX_PATH.
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW((deep + u"\\" + std::u16string(48, u'y')).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // The "\\?\" prefix, 203 characters, a separator and a 200-character name make 408 characters,
    // well past MAX_PATH, yet the file can be written, read and deleted.
    const std::u16string longFile = u"\\\\?\\" + deep + u"\\" + std::u16string(200, u'z');
    Write(longFile, "far");
    EXPECT_EQ(Read(longFile), "far");
    EXPECT_TRUE(DeleteFileW(longFile.c_str()));
    // The folder is empty again after the delete, so RemoveDirectoryW succeeds.
    EXPECT_TRUE(RemoveDirectoryW(deep.c_str()));
}

TEST_P(FilesTest, NothingReachesOutsideTheSandbox) {
    // "..", however many, stops at the drive's root.
    Write(u"C:\\..\\..\\..\\escape.txt", "kept");
    EXPECT_TRUE(std::filesystem::exists(Host("C/escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(Host("../escape.txt")));
    // A host path is a path of the current drive.
    EXPECT_EQ(GetFileAttributesW(u"/etc/passwd"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder beside the sandbox's host folder, which is the target of the links made below.
    const std::string outside = sandbox_.HostFolder() + "-outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "/secret.txt") << "secret";
    // Links the host put inside are neither followed nor listed.
    std::filesystem::create_directory_symlink(outside, Host("C/link"));
    std::filesystem::create_symlink(outside + "/secret.txt", Host("C/secret.txt"));
    EXPECT_EQ(Open(u"C:\\link\\secret.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(u"C:\\secret.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A case-folded match on a link is refused as well, so CREATE_ALWAYS cannot replace the link
    // or write through it.
    EXPECT_EQ(Open(u"C:\\SECRET.TXT", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"C:\\secret.txt"));
    WIN32_FIND_DATAW found{};
    // Link entries are left out of listings, so the pattern matches nothing.
    EXPECT_EQ(FindFirstFileW(u"C:\\*link*", &found), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A host name that no Windows name gives is not there at all.
    std::ofstream(Host("C/a:b")) << "x";
    EXPECT_EQ(FindFirstFileW(u"C:\\a*", &found), INVALID_HANDLE_VALUE);
    std::filesystem::remove_all(outside);
    EXPECT_EQ(KzFilesHostPath(u"C:\\escape.txt"), Host("C/escape.txt").string());
    // For a link, the host path is empty and ERROR_ACCESS_DENIED is left as the last error.
    EXPECT_EQ(KzFilesHostPath(u"C:\\link"), "");
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_P(FilesTest, DevicePathsGoToDevicesAndNarrowNamesAreUtf8) {
    // No device of the machine has these names.
    for (const char16_t* device :
         {u"\\\\.\\PCI860", u"C:\\dir\\com1.txt", u"\\\\?\\usb#vid_1234&pid_0001#5&1#{a5dcbf10}"}) {
        EXPECT_EQ(Open(device, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(std::filesystem::exists(Host("C/dir")));
    }
    // CreateFileA reads narrow names as UTF-8, so this file is found afterwards by its wide,
    // upper-case name.
    HANDLE file = CreateFileA("C:\\\xC3\xA9t\xC3\xA9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_NE(GetFileAttributesW(u"C:\\\u00C9T\u00C9.TXT"), INVALID_FILE_ATTRIBUTES);
    // The byte 0xFF never occurs in UTF-8, so the narrow name cannot be converted and is refused.
    EXPECT_EQ(CreateFileA("C:\\\xFF.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// One pairing of two opens of the same file: each open's access and share mode, and whether the
// second open succeeds.
struct ShareCase {
    DWORD firstAccess;
    DWORD firstShare;
    DWORD secondAccess;
    DWORD secondShare;
    bool opens;
};

TEST_P(FilesTest, ShareModesAreCheckedAcrossHandles) {
    Write(u"C:\\shared.bin", "s");
    constexpr DWORD R = GENERIC_READ;
    constexpr DWORD W = GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ;
    constexpr DWORD SW = FILE_SHARE_WRITE;
    // The second open succeeds only when its access is within the first open's share mode and the
    // first open's access is within the second's share mode. An open asking for no data access
    // takes no part in this check. For example, {R, SR, W, SR|SW} fails because the first open
    // shares reading only.
    const ShareCase cases[] = {
        {R, SR, R, SR, true},            // two readers sharing reading
        {R, SR, R, 0, false},            // the second does not let the first read
        {R, 0, R, SR, false},            // the first does not let the second read
        {R | W, 0, R, SR | SW, false},   // a writer without sharing: nobody else
        {R, SR | SW, W, SR | SW, true},  // a writer the reader allows
        {R, SR, W, SR | SW, false},     {W, SW, R, SR | SW, false},
        {0, 0, R | W, 0, true},  // an open without data access does not count
        {R | W, 0, 0, 0, true},
    };
    for (const ShareCase& c : cases) {
        HANDLE first = Open(u"C:\\shared.bin", c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(u"C:\\shared.bin", c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens)
            << std::hex << c.firstAccess << " " << c.firstShare << " / " << c.secondAccess << " "
            << c.secondShare;
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        } else {
            // Every refused open must fail for sharing, not for any other reason.
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        CloseHandle(first);
    }

    // Deleting needs the open handles' leave; with FILE_SHARE_DELETE the name goes at once
    // and the handle reads on.
    HANDLE reader = Open(u"C:\\shared.bin", R, SR, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileW(u"C:\\shared.bin"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileW(u"C:\\shared.bin", u"C:\\moved.bin"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(reader);
    // With FILE_SHARE_DELETE the name disappears at once. The handle still reads the single byte
    // "s" written at the start of the test.
    reader = Open(u"C:\\shared.bin", R, SR | FILE_SHARE_DELETE, OPEN_EXISTING);
    EXPECT_TRUE(DeleteFileW(u"C:\\shared.bin"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\shared.bin"), INVALID_FILE_ATTRIBUTES);
    char byte = 0;
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(reader, &byte, 1, &read, nullptr));
    EXPECT_EQ(byte, 's');
    CloseHandle(reader);
}

TEST_P(FilesTest, AProcessThatEndsClosesItsFiles) {
    {
        // A second process with the same word size. The scope makes it the caller of the file
        // calls in this block, and leaving the block ends the process.
        KzProcess other(u"other.exe", GetParam());
        KzProcessScope scope(&other);
        HANDLE file = Open(u"C:\\held.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The first open shares nothing, so even a reader that shares everything is refused.
        EXPECT_EQ(
            Open(u"C:\\held.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
        // Its exit closes the handle it left open.
    }
    // The open with share mode 0 succeeds only because the ended process no longer holds its
    // handle.
    HANDLE again = Open(u"C:\\held.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_P(FilesTest, ThreadsRacingToCreateOneNameMakeOneFile) {
    // Each name is taken by exactly one of the threads that race for it with
    // CREATE_NEW, and each open without sharing shuts the others out.
    constexpr int kThreads = 4;
    constexpr int kNames = 20;
    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // All the threads act as the same process, so they compete on names only and not on
            // process state.
            KzProcessScope scope(&process_);
            for (int n = 0; n < kNames; ++n) {
                const std::u16string name = u"C:\\race" + KzToU16(std::to_string(n));
                HANDLE file = Open(name, GENERIC_WRITE, 0, CREATE_NEW);
                if (file != INVALID_HANDLE_VALUE) {
                    created += 1;
                    CloseHandle(file);
                } else if (GetLastError() == ERROR_FILE_EXISTS ||
                           GetLastError() == ERROR_SHARING_VIOLATION) {
                    refused += 1;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(created.load(), kNames);
    // Each of the 20 names has 3 losers, which is 60 refusals.
    EXPECT_EQ(refused.load(), (kThreads - 1) * kNames);
}

TEST_P(FilesTest, AttributesAndReadOnlyFilesAreHonoured) {
    Write(u"C:\\plain.txt", "12345");
    // A newly written file carries only the archive bit. Folders, including a drive's root, carry
    // only the folder bit.
    EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\plain.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    // FILE_ATTRIBUTE_NORMAL, set alone, reads back as itself rather than as 0.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\plain.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"), FILE_ATTRIBUTE_NORMAL);

    ASSERT_TRUE(
        SetFileAttributesW(u"C:\\plain.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\plain.txt"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // A read-only file refuses write opens, refuses CREATE_ALWAYS even when only read access is
    // asked for, and refuses deletion, all with ERROR_ACCESS_DENIED.
    EXPECT_EQ(Open(u"C:\\plain.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(u"C:\\plain.txt", GENERIC_READ, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"C:\\plain.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(u"C:\\plain.txt"), "12345");  // reading is allowed
    // A hidden file is overwritten only by a caller that says it is hidden.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\plain.txt", FILE_ATTRIBUTE_HIDDEN));
    // The caller leaves FILE_ATTRIBUTE_HIDDEN out of the attributes of its CREATE_ALWAYS open, so
    // overwriting the hidden file is refused.
    EXPECT_EQ(Open(u"C:\\plain.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    HANDLE file = Open(u"C:\\plain.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(DeleteFileW(u"C:\\plain.txt"));
    EXPECT_FALSE(DeleteFileW(u"C:\\plain.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // DeleteFileW on a folder fails with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DeleteFileW(u"C:\\Windows"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A new file made read-only can still be written through the handle that made it.
    file = Open(u"C:\\ro.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "ro", 2, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
}

TEST_P(FilesTest, FullAndLongPathNamesAndTheCurrentFolder) {
    WCHAR buffer[MAX_PATH];
    LPWSTR filePart = nullptr;
    EXPECT_EQ(GetFullPathNameW(u"dir\\..\\x.txt", MAX_PATH, buffer, &filePart), 8u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\x.txt");
    EXPECT_EQ(std::u16string(filePart), u"x.txt");
    // Too small a buffer: the size it needs, with the terminator.
    EXPECT_EQ(GetFullPathNameW(u"x.txt", 4, buffer, &filePart), 9u);
    EXPECT_EQ(filePart, nullptr);

    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\work\\"));
    // The current folder keeps the caller's spelling "C:\work" without the trailing separator (7
    // characters), while files land in the host's "Work" folder.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\work");
    Write(u"relative.txt", "r");
    EXPECT_TRUE(std::filesystem::exists(Host("C/Work/relative.txt")));
    // The full path "C:\work\relative.txt" is 7 + 1 + 12 = 20 characters.
    EXPECT_EQ(GetFullPathNameW(u"relative.txt", MAX_PATH, buffer, nullptr), 20u);
    EXPECT_FALSE(SetCurrentDirectoryW(u"relative.txt"));
    // Setting the current folder to a file fails with ERROR_DIRECTORY. Setting it to a missing
    // folder fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Missing"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A relative name that exists is returned unchanged: 12 characters.
    EXPECT_EQ(GetLongPathNameW(u"relative.txt", buffer, MAX_PATH), 12u);
    EXPECT_EQ(std::u16string(buffer), u"relative.txt");
    EXPECT_EQ(GetLongPathNameW(u"C:\\Work\\none.txt", buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(DeleteFileW(u"relative.txt"));
    // "\" returns this process to the drive's root.
    ASSERT_TRUE(SetCurrentDirectoryW(u"\\"));

    char narrow[MAX_PATH];
    // "C:\Windows" is 10 characters, and the narrow and wide forms report the same count.
    EXPECT_EQ(GetWindowsDirectoryA(narrow, sizeof narrow), 10u);
    EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), 10u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
}

// Runs every test with the parameter 32 and then 64. WordSizeName names each run.
INSTANTIATE_TEST_SUITE_P(WordSizes, FilesTest, ::testing::Values(32u, 64u), WordSizeName);

}  // namespace
