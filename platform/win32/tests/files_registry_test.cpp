// The registry from user mode, driver files' version resources and the
// system answers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class FilesRegistryTest : public Win32Fixture {};

TEST_F(FilesRegistryTest, RegistryValuesReadAsANarrowProgramReadsThem) {
    // Values are set through the registry's native path; the program then reaches them through
    // HKEY_LOCAL_MACHINE.
    registry_.SetString(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kz", u"Text", u"4.1.1.104");
    registry_.SetDword(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kz", u"Number", 7);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &key),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // Key names match regardless of case, so the lowercase path opens the key created as
    // SOFTWARE\Kz.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\kz", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // A null data buffer asks only for the type and size.
    ASSERT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 10u);  // nine characters and the terminator
    char text[10];
    // 4 bytes is too small, so the call answers ERROR_MORE_DATA and rewrites size to the 10
    // needed, which the next call reuses.
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "4.1.1.104");
    DWORD number = 0;
    size = sizeof number;
    ASSERT_EQ(
        RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 7u);
    // A missing value answers ERROR_FILE_NOT_FOUND, the same code as a missing key.
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // A value without data reads as zero bytes (nothing is copied from its empty store).
    registry_.SetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kz", u"Empty",
                       KzRegistryValue{REG_BINARY, {}});
    size = sizeof text;
    ASSERT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 0u);
    registry_.SetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Kz", u"EmptyText",
                       KzRegistryValue{REG_SZ, {}});
    size = sizeof text;
    ASSERT_EQ(
        RegQueryValueExA(key, "EmptyText", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    // The empty REG_SZ store is read as a string that has its terminator, so 1 byte is answered.
    EXPECT_EQ(size, 1u);  // read as terminated
    EXPECT_STREQ(text, "");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The first close ended the handle, so a second close finds it invalid.
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesRegistryTest, FileVersionsComeFromTheFixedVersionResource) {
    char windows[64];
    // 10 is the directory's length without its terminator.
    ASSERT_EQ(GetWindowsDirectoryA(windows, sizeof windows), 10u);
    const std::string path = std::string(windows) + "\\System32\\Drivers\\Test.sys";
    files_.AddFile(path, 2, 8, 9, 1);
    files_.AddFileWithoutVersion("C:\\Plain.sys");
    DWORD handle = 1;
    // handle is passed on unchanged to GetFileVersionInfoA along with the size.
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_NE(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), handle, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020008u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00090001u);
    // Only the fixed part is present, so a query for string information fails.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo", reinterpret_cast<void**>(&fixed),
                                &length));
    // A file with no version resource and a file that does not exist fail with different errors.
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Plain.sys", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Missing.sys", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FilesRegistryTest, VersionAndWordSizeAnswers) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    // The machine defaults to Windows 6 or later, so the answer is 6.1.
    EXPECT_EQ(info.dwMajorVersion, 6u);
    // Major 4 selects the older family's platform id.
    KzWinSetVersion(4, 10);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 4u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    // Resets the override so later tests see the machine's version again.
    KzWinResetVersion();
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_FALSE(wow64);  // the fixture's default program is 64-bit
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(GetModuleHandleA(nullptr)), 0x140000000ull);
}

}  // namespace
