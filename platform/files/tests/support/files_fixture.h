// A simulated program with a disk: a sandbox in a temporary host folder,
// active, and a 32- or 64-bit process (the test's parameter) that the test
// thread runs in. The process's report is checked clean at the end, so a
// test that leaves a handle open fails.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/files.h"
#include "platform/files/sandbox.h"
#include "platform/files/shell_folders.h"
#include "platform/io/process.h"
#include "platform/win32/user_report.h"

class FilesFixture : public ::testing::TestWithParam<unsigned> {
  protected:
    FilesFixture()
        : process_(GetParam() == 32 ? u"files32.exe" : u"files64.exe", GetParam()),
          scope_(&process_) {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(sandbox_.Open("", &why)) << why;
        KzFileSandboxSetActive(&sandbox_);
    }
    void TearDown() override {
        const KzWinProcessReport report = KzWinReportProcess(process_);
        EXPECT_TRUE(report.Clean()) << report.Describe();
        KzFileSandboxSetActive(nullptr);
    }

    // The host path of a path under the sandbox's folder ("C/dir/x").
    std::filesystem::path Host(const std::string& relative) const {
        return std::filesystem::path(sandbox_.HostFolder()) / relative;
    }

    // Writes a whole file through the calls under test.
    void Write(const std::u16string& path, const std::string& bytes) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
        EXPECT_TRUE(CloseHandle(file));
    }

    // Reads a whole file through the calls under test ("" when it does not open).
    std::string Read(const std::u16string& path) {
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

    KzFileSandbox sandbox_;  // outlives the process, whose exit closes its handles
    KzProcess process_;
    KzProcessScope scope_;
};

inline std::string WordSizeName(const ::testing::TestParamInfo<unsigned>& info) {
    return info.param == 32 ? "Program32" : "Program64";
}
