// A test that runs the library as a program of the simulated machine: a
// process of the parameter's word size (32 or 64 bits) that the test thread
// runs in, with the machine's object namespace for named objects. At the end
// the library's thread table is ended and the process is checked for what it
// left behind.
#pragma once

#include <gtest/gtest.h>

#include "applib/threads/kz_thread_manager.h"
#include "platform/io/object_namespace.h"
#include "platform/io/process.h"
#include "platform/win32/user_report.h"

class LibraryProgramTest : public ::testing::TestWithParam<unsigned> {
  protected:
    LibraryProgramTest()
        : process_(GetParam() == 32 ? u"taliq32.exe" : u"taliq64.exe", GetParam()),
          scope_(&process_) {
        KzNamespaceSetActive(&namespace_);
    }
    ~LibraryProgramTest() override { KzNamespaceSetActive(nullptr); }
    void TearDown() override {
        KzThreadManager::DestroyAll();
        const KzWinProcessReport report = KzWinReportProcess(process_);
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }

    KzObjectNamespace namespace_;  // outlives the process, whose exit closes its objects
    KzProcess process_;
    KzProcessScope scope_;
};

// Both word sizes, named for the test's output.
#define KZ_LIBRARY_WORD_SIZES(suite)                                                  \
    INSTANTIATE_TEST_SUITE_P(WordSizes, suite, ::testing::Values(32u, 64u),           \
                             [](const ::testing::TestParamInfo<unsigned>& info) {     \
                                 return info.param == 32 ? "Program32" : "Program64"; \
                             })
