// The clock's reads in each mode: virtual time stands still until the machine moves it, real time
// moves by itself, whichever mode came before. The reads of virtual time take no lock, so a mode
// change must reach them at once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/machine_wait.h"

namespace clock_modes_test {

class ClockModes : public ::testing::Test {
  protected:
    void TearDown() override { KzClockReset(); }

    static void WaitRealMs(int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

TEST_F(ClockModes, EachModeReadsItsOwnTimeAfterTheOther) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(KzClockGetMode(), KzClockMode::Virtual);
        const LONGLONG standing = KzClockNow();
        WaitRealMs(3);
        EXPECT_EQ(KzClockNow(), standing);  // nothing moved it
        KzRunForMs(5);
        EXPECT_EQ(KzClockNow(), standing + 5 * 10000);
        EXPECT_EQ(KeQueryInterruptTime(), static_cast<ULONGLONG>(standing + 5 * 10000));

        KzClockSetMode(KzClockMode::RealTime);
        EXPECT_EQ(KzClockGetMode(), KzClockMode::RealTime);
        const LONGLONG realStart = KzClockNow();
        EXPECT_GE(realStart, standing + 5 * 10000);
        WaitRealMs(3);
        const LONGLONG realLater = KzClockNow();
        EXPECT_GE(realLater - realStart, 3 * 10000);  // it runs by itself
        // A deadline from a time-out counts from the running time too.
        EXPECT_GE(KzClockDeadlineFromTimeout(-10000), realLater + 10000);

        KzClockSetMode(KzClockMode::Virtual);
        EXPECT_GE(KzClockNow(), realLater);  // the time line goes on from where it was
    }
}

TEST_F(ClockModes, VirtualTimeMovesOnToThePeriodsNextMultipleAndNeverBack) {
    constexpr LONGLONG kPeriod = 8 * 1250;  // a frame of eight microframes
    KzClockAdvanceToMultipleOf(kPeriod);
    const LONGLONG onPeriod = KzClockNow();
    EXPECT_EQ(onPeriod % kPeriod, 0);
    KzClockAdvanceToMultipleOf(kPeriod);
    EXPECT_EQ(KzClockNow(), onPeriod);  // on a multiple already: it stays
    for (LONGLONG past : {LONGLONG{1}, LONGLONG{1250}, kPeriod - 1}) {
        KzClockAdvanceVirtual(KzClockNow() + past);
        const LONGLONG before = KzClockNow();
        KzClockAdvanceToMultipleOf(kPeriod);
        EXPECT_EQ(KzClockNow(), before - before % kPeriod + kPeriod) << past;
    }
    const LONGLONG standing = KzClockNow();
    for (LONGLONG period : {LONGLONG{0}, LONGLONG{-kPeriod}}) {
        KzClockAdvanceToMultipleOf(period);  // no period: nothing moves
        EXPECT_EQ(KzClockNow(), standing);
    }

    KzClockSetMode(KzClockMode::RealTime);
    const LONGLONG running = KzClockNow();
    KzClockAdvanceToMultipleOf(LONGLONG{1} << 40);  // real time keeps its own course
    EXPECT_LT(KzClockNow() - running, LONGLONG{1} << 39);
}

}  // namespace clock_modes_test
