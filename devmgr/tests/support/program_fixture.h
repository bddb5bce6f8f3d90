// A test that runs as a user program without a machine: a simulated process
// the test thread runs in, checked for leftovers at the end.
#pragma once

#include <gtest/gtest.h>

#include "platform/io/process.h"
#include "platform/win32/user_report.h"

class ProgramTest : public ::testing::Test {
  protected:
    ProgramTest() : process_(u"program.exe", 32), scope_(&process_) {}
    void TearDown() override {
        const KzWinProcessReport report = KzWinReportProcess(process_);
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }

    KzProcess process_;
    KzProcessScope scope_;
};
