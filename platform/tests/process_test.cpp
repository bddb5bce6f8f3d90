// IoIs32bitProcess per simulated process and per request, and the
// Windows-version answer of IoIsWdmVersionAvailable.
#include <gtest/gtest.h>

#include <thread>

#include "platform/io/irp.h"
#include "platform/io/process.h"

namespace {

TEST(ProcessTest, WordSizeFollowsTheCallingProcess) {
    KzProcess host32(u"host32.exe", 32);
    KzProcess host64(u"host64.exe", 64);
    // A null IRP asks about the caller; with no KzProcessScope active this thread counts as a
    // system thread.
    EXPECT_FALSE(IoIs32bitProcess(nullptr));  // a system thread
    {
        KzProcessScope as32(&host32);
        EXPECT_TRUE(IoIs32bitProcess(nullptr));
        {
            KzProcessScope as64(&host64);
            EXPECT_FALSE(IoIs32bitProcess(nullptr));
        }
        EXPECT_TRUE(IoIs32bitProcess(nullptr));
        // The current process belongs to this thread only.
        bool otherThread32 = true;
        // A new host thread starts with no current process, so it reads as 64-bit.
        std::thread([&] { otherThread32 = IoIs32bitProcess(nullptr); }).join();
        EXPECT_FALSE(otherThread32);
    }
    EXPECT_EQ(nullptr, KzGetCurrentProcess());
}

TEST(ProcessTest, RequestKeepsTheProcessThatIssuedIt) {
    KzProcess host32(u"host32.exe", 32);
    PIRP fromUser = nullptr;
    {
        KzProcessScope as32(&host32);
        // An IRP records the process that is current when it is allocated.
        fromUser = IoAllocateIrp(1, FALSE);
    }
    PIRP fromSystem = IoAllocateIrp(1, FALSE);
    ASSERT_NE(nullptr, fromUser);
    ASSERT_NE(nullptr, fromSystem);
    EXPECT_TRUE(IoIs32bitProcess(fromUser));  // asked later, from a system thread
    EXPECT_FALSE(IoIs32bitProcess(fromSystem));
    IoFreeIrp(fromUser);
    IoFreeIrp(fromSystem);
}

TEST(ProcessTest, WdmVersionAnswersPerMachineSetting) {
    struct Case {
        bool sixOrLater;
        UCHAR major;
        UCHAR minor;
        bool available;
    };
    // Traced: on version 6 or later, 6.0 and 1.30 are available and 6.1 is not; before version 6,
    // 6.0 is not available while 1.30 and 1.20 are.
    const Case cases[] = {
        {true, 6, 0, true},   {true, 1, 0x30, true},  {true, 6, 1, false},
        {false, 6, 0, false}, {false, 1, 0x30, true}, {false, 1, 0x20, true},
    };
    for (const Case& c : cases) {
        KzSetWindowsVersion6OrLater(c.sixOrLater);
        EXPECT_EQ(c.available, IoIsWdmVersionAvailable(c.major, c.minor) != 0)
            << c.sixOrLater << " " << int(c.major) << "." << int(c.minor);
    }
    // Leaves the setting true for the tests that follow.
    KzSetWindowsVersion6OrLater(true);
}

}  // namespace
