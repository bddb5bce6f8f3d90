// A thread that does not stop in time is left, never terminated: the caller
// gets the time-out, the process report names the thread until it returns,
// the machine goes on, and a process's end waits a bounded time for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kernel/machine_wait.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class LeftThreadsTest : public Win32Fixture {
  protected:
    LeftThreadsTest() : Win32Fixture(32) {}
};

// A thread that ignores its stop event and returns only when released.
struct Stubborn {
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Stubborn() {
        CloseHandle(stop);
        CloseHandle(release);
    }
};

DWORD IgnoreTheStop(LPVOID parameter) {
    WaitForSingleObject(static_cast<Stubborn*>(parameter)->release, INFINITE);
    return 5;
}

DWORD ReturnAtOnce(LPVOID) {
    return 0;
}

TEST_F(LeftThreadsTest, AThreadThatDoesNotStopInTimeIsLeftReportedAndGoneWhenItReturns) {
    Stubborn stubborn;
    HANDLE thread = CreateThread(nullptr, 0, IgnoreTheStop, &stubborn, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(SetEvent(stubborn.stop));
    const DWORD before = GetTickCount();
    EXPECT_EQ(KzWinWaitOrLeaveThread(thread, 300, "the test's stop"), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount() - before, 300u);
    EXPECT_TRUE(CloseHandle(thread));  // the thread keeps its own object

    const KzWinProcessReport report = KzWinReportProcess(process_);
    EXPECT_EQ(report.liveThreads, 1u);
    EXPECT_NE(report.Describe().find("(left running after a time-out in the test's stop)\n"),
              std::string::npos)
        << report.Describe();

    // The machine goes on: other threads start, wait and end.
    HANDLE quick = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
    EXPECT_EQ(KzWinWaitOrLeaveThread(quick, 1000, "the test's stop"), WAIT_OBJECT_0);
    CloseHandle(quick);
    Sleep(5000);

    ASSERT_TRUE(SetEvent(stubborn.release));
    EXPECT_TRUE(KzRunUntil([this] { return KzWinReportProcess(process_).liveThreads == 0; }, 1000));
    EXPECT_EQ(KzWinWaitOrLeaveThread(stubborn.stop, 0, "the test"), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Sleeps 2 s, long after its caller has given up on it.
DWORD ReturnLate(LPVOID) {
    Sleep(2000);
    return 0;
}

TEST_F(LeftThreadsTest, AProcessEndWaitsForALeftThreadThatReturns) {
    auto ending = std::make_unique<KzProcess>(u"ending.exe", 32);
    {
        KzProcessScope scope(ending.get());
        HANDLE thread = CreateThread(nullptr, 0, ReturnLate, nullptr, 0, nullptr);
        EXPECT_EQ(KzWinWaitOrLeaveThread(thread, 100, "the test's stop"), WAIT_TIMEOUT);
        CloseHandle(thread);
    }
    const DWORD before = GetTickCount();
    testing::internal::CaptureStderr();
    ending.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("process ending.exe"), std::string::npos) << said;
    EXPECT_NE(said.find("ends while 1 of its threads still run"), std::string::npos) << said;
    EXPECT_EQ(GetTickCount() - before, 1900u);
}

DWORD NeverReturn(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

// A thread that never returns keeps its process from ending: that stops the
// program with a message naming the thread, not with a machine deadlock.
TEST(LeftThreadsDeathTest, AProcessWhoseThreadNeverReturnsStopsWithAMessageNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KzProcess stuck(u"stuck.exe", 32);
            KzProcessScope scope(&stuck);
            HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            HANDLE thread = CreateThread(nullptr, 0, NeverReturn, never, 0, nullptr);
            KzWinWaitOrLeaveThread(thread, 100, "the test's stop");
            CloseHandle(thread);
        },
        "user thread [0-9]+ \\(left running after a time-out in the test's stop\\) of process "
        "stuck.exe still runs 10000 ms after its process ended");
}

}  // namespace
