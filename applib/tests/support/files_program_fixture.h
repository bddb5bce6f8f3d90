// A library test with a disk: the program fixture (program_fixture.h) and a
// sandbox in a temporary host folder, active while the test runs. The
// process's report at the end fails a test that leaves a file open.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "applib/tests/support/program_fixture.h"
#include "platform/files/files.h"
#include "platform/files/sandbox.h"
#include "platform/files/tests/support/whole_files.h"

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
        KzTestWriteWholeFile(path, bytes);
    }
    std::string ReadBytes(const std::u16string& path) { return KzTestReadWholeFile(path); }
    bool Exists(const std::u16string& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Declared after the program's members, so it goes first; files the
    // program left open keep what they need of it.
    KzFileSandbox sandbox_;
};
