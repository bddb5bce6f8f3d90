// KzLevelRamp against a started device: a clip hold jumps to the top entry,
// holds, then walks down; a walk sends every entry between; the reset sends
// entry 0; a removed ramp sends nothing. Each step is an indexed control
// (operation 0x02) whose wValue high byte and wIndex come from the table.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "kernel/driver/usb/kz_level_ramp.h"
#include "shared/kz_device_ids.h"

namespace {

using Sent = std::pair<std::uint8_t, std::uint8_t>;  // {wValue high byte, wIndex}

std::vector<Sent> One(Sent step) {
    return {step};
}

class LevelRampTest : public UsbDeviceTest {
  protected:
    void SetUp() override {
        UsbDeviceTest::SetUp();
        ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_BRENLOW));
        ramp_.SetDevice(&Device()->Lower());
        Sim()->ClearLog();
    }
    // The steps the device received since the last call.
    std::vector<Sent> TakeSteps() {
        std::vector<Sent> steps;
        for (const KzSimUsbRecord& record : Sim()->VendorRequests()) {
            EXPECT_EQ(0x40, record.requestType);
            EXPECT_EQ(0x02, record.value & 0xFF);
            steps.emplace_back(static_cast<std::uint8_t>(record.value >> 8),
                               static_cast<std::uint8_t>(record.index));
        }
        Sim()->ClearLog();
        return steps;
    }
    KzLevelRamp ramp_;
};

TEST_F(LevelRampTest, AClipHoldJumpsHoldsAndThenWalksDown) {
    ramp_.target = 16;
    ramp_.holdCount = ramp_.holdTicks;
    ramp_.Tick();
    EXPECT_EQ(One({0x26, 0x00}), TakeSteps());  // entry 16 at once
    for (int i = 0; i < 8; ++i) {
        ramp_.Tick();
    }
    EXPECT_TRUE(TakeSteps().empty());  // the hold
    ramp_.Tick();                      // its last tick lowers the target
    EXPECT_EQ(15u, ramp_.target);
    EXPECT_EQ(One({0x26, 0x0A}), TakeSteps());  // entry 15
    EXPECT_EQ(0u, ramp_.holdCount);
    FinishClean();
}

TEST_F(LevelRampTest, AWalkSendsEveryEntryOnTheWay) {
    ramp_.current = 7;
    ramp_.target = 0;
    for (int i = 0; i < 9; ++i) {
        ramp_.Tick();  // the last two find the target reached
    }
    const std::vector<Sent> expected{{0x1C, 0x20}, {0x15, 0x22}, {0x0F, 0x26}, {0x0A, 0x26},
                                     {0x06, 0x26}, {0x03, 0x26}, {0x00, 0x26}};
    EXPECT_EQ(expected, TakeSteps());
    EXPECT_EQ(0u, ramp_.current);

    ramp_.target = 40;  // outside the table: only table entries go out
    ramp_.stepUp = 100;
    ramp_.Tick();
    EXPECT_EQ(One({0x26, 0x00}), TakeSteps());
    EXPECT_EQ(16u, ramp_.current);
    FinishClean();
}

TEST_F(LevelRampTest, ResetSendsEntryZeroAndARemovedRampSendsNothing) {
    ramp_.current = 12;
    ramp_.target = 9;
    ramp_.holdCount = 3;
    EXPECT_EQ(STATUS_SUCCESS, ramp_.ResetLevel());
    EXPECT_EQ(One({0x00, 0x26}), TakeSteps());
    EXPECT_EQ(0u, ramp_.current);
    EXPECT_EQ(0u, ramp_.target);
    EXPECT_EQ(0u, ramp_.holdCount);

    // A step whose mutex wait ends without the mutex sends nothing and
    // releases nothing.
    KzVendorMutexFailNextWaitForTesting(STATUS_ALERTED);
    ramp_.target = 1;
    ramp_.Tick();
    EXPECT_TRUE(TakeSteps().empty());

    ramp_.MarkRemoved();
    EXPECT_EQ(STATUS_DEVICE_REMOVED, ramp_.SendStep(0x26, 0x00));
    EXPECT_EQ(STATUS_SUCCESS, ramp_.WaitIdle(1000));
    EXPECT_TRUE(TakeSteps().empty());

    KzLevelRamp unbound;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, unbound.ResetLevel());
    FinishClean();
}

}  // namespace
