// The multimedia timer: timeGetTime on the machine's clock, and the period
// requests counted per process.
#include <gtest/gtest.h>

#include "platform/win32/tests/support/win32_fixture.h"

namespace {

class MmTimeTest : public Win32Fixture {};

// The multimedia time is KzClockNowMs cut to a DWORD, and it equals GetTickCount. The exact
// equalities show that Sleep and a timed-out wait move the clock by exactly their length: 250 ms,
// then 250 + 1500 = 1750 ms.
TEST_F(MmTimeTest, TimeGetTimeFollowsTheMachinesClock) {
    const DWORD start = timeGetTime();
    EXPECT_EQ(start, static_cast<DWORD>(KzClockNowMs()));
    Sleep(250);
    EXPECT_EQ(timeGetTime() - start, 250u);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 1500), WAIT_TIMEOUT);
    EXPECT_EQ(timeGetTime() - start, 1750u);
    EXPECT_EQ(timeGetTime(), GetTickCount());
    CloseHandle(event);
}

// An end with no matching begin is refused, as are periods 0 and KZ_TIMER_PERIOD_MAX + 1. Two
// begins of 1 ms need two ends of 1 ms. An end of 5 ms, or an end from another process, does not
// count against them.
TEST_F(MmTimeTest, PeriodsAreCountedPerProcessAndAnUnmatchedEndIsRefused) {
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(KZ_TIMER_PERIOD_MAX + 1), TIMERR_NOCANDO);
    ASSERT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    ASSERT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(5), TIMERR_NOCANDO);  // another period
    {
        KzProcess other(u"other.exe", 32);
        KzProcessScope scope(&other);
        EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);  // another process's begins
    }
    // A begin still open shows in the process report.
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    const KzWinProcessReport report = KzWinReportProcess(process_);
    ASSERT_EQ(report.items.size(), 1u);
    // After two begins and one end, one begin is still open, which the report words as 1 time(s).
    EXPECT_EQ(report.items[0], "timer period 1 ms begun 1 time(s) more than ended");
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    // Both begins are now matched, so a third end is refused.
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
}

}  // namespace
