// A library test with a disk: the program fixture (program_fixture.h) and a
// sandbox in a temporary host folder, active while the test runs. The
// process's report at the end fails a test that leaves a file open.
#pragma once

#include <filesystem>
#include <string>

#include "applib/tests/support/program_fixture.h"
#include "platform/files/files.h"
#include "platform/files/sandbox.h"

class LibraryFilesTest : public LibraryProgramTest {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sandbox_.Open("", &why)) << why;
        KzFileSandboxSetActive(&sandbox_);
    }
    void TearDown() override {
        LibraryProgramTest::TearDown();
        KzFileSandboxSetActive(nullptr);
    }

    // The host path of a path under the sandbox's folder ("C/dir/x").
    std::filesystem::path Host(const std::string& relative) const {
        return std::filesystem::path(sandbox_.HostFolder()) / relative;
    }

    // Writes and reads whole files through the Win32 calls.
    void WriteBytes(const std::u16string& path, const std::string& bytes) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_TRUE(CloseHandle(file));
    }
    std::string ReadBytes(const std::u16string& path) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return {};
        }
        std::string bytes(GetFileSize(file, nullptr), '\0');
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr));
        bytes.resize(read);
        EXPECT_TRUE(CloseHandle(file));
        return bytes;
    }
    bool Exists(const std::u16string& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Declared after the program's members, so it goes first; files the
    // program left open keep what they need of it.
    KzFileSandbox sandbox_;
};
