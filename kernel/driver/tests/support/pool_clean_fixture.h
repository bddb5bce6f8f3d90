// Base fixture for tests of driver objects that live in pool: every test must give back what it
// allocated and end at PASSIVE_LEVEL with no lock held; failure injection is cleared after it.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

class KzPoolCleanTest : public ::testing::Test {
  protected:
    void SetUp() override { mark_ = KzPoolMark(); }
    void TearDown() override {
        KzPoolFailNthAllocation(0);
        KzPoolFailAllAllocations(false);
        EXPECT_EQ(KzPoolLeakReport(mark_), "");
        EXPECT_TRUE(KzVerifierIsPassiveAndUnlocked()) << KzVerifierDescribeThreadState();
    }

  private:
    ULONGLONG mark_ = 0;
};
