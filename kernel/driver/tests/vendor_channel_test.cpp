// The vendor request channel on a started device: timed memory reads and
// writes against the simulated device's memory, a device busy beyond one
// second, a failed status, the one-request-at-a-time rule, a mutex wait
// that ends without the mutex, and surprise removal during a sequence.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>
#include <vector>

#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/kernel/machine_thread.h"
#include "shared/kz_device_ids.h"

namespace {

class VendorChannelTest : public UsbDeviceTest {
  protected:
    void StartCatrixQe() {
        ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIXQE));
        ASSERT_NE(nullptr, Device());
        Sim()->ClearLog();
    }
    KzVendorChannel& Channel() { return Device()->VendorChannel(); }
};

TEST_F(VendorChannelTest, TimedReadAndWriteMoveDeviceMemory) {
    StartCatrixQe();
    const std::vector<std::uint8_t> stored{1, 2, 3, 4, 5, 6, 7, 8};
    Sim()->WriteMemory(0x1234, stored);
    // The polls see 0xFF for the 100 ms busy time, one poll per USB frame.
    Sim()->SetBusyTimeMs(100);
    std::array<std::uint8_t, 8> read{};
    ASSERT_EQ(STATUS_SUCCESS, Channel().ReadMemory(0x1234, 8, read.data()));
    EXPECT_EQ(stored, std::vector<std::uint8_t>(read.begin(), read.end()));

    const std::vector<KzSimUsbRecord> requests = Sim()->VendorRequests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(0x40, requests.front().requestType);
    EXPECT_EQ(0x0821, requests.front().value);  // memory read, length 8
    EXPECT_EQ(0x1234, requests.front().index);
    EXPECT_EQ(0xC0, requests[1].requestType);
    EXPECT_EQ(0x0012, requests[1].value);  // busy status
    EXPECT_EQ(1, requests[1].length);
    EXPECT_EQ(0xC0, requests.back().requestType);
    EXPECT_EQ(0x0013, requests.back().value);  // memory data
    EXPECT_EQ(8, requests.back().length);

    Sim()->ClearLog();
    const std::array<std::uint8_t, 5> written{0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    const LONGLONG before = KzClockNow();
    ASSERT_EQ(STATUS_SUCCESS, Channel().WriteMemory(0x2000, 5, written.data()));
    // This model pauses 50 ms before a timed write.
    EXPECT_GE(KzClockNow() - before, 50 * 10000);
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()),
              Sim()->ReadMemory(0x2000, 5));
    const KzSimUsbRecord first = Sim()->VendorRequests().front();
    EXPECT_EQ(0x0022, first.value);
    EXPECT_EQ(0x2000, first.index);
    EXPECT_EQ(5, first.length);
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), first.data);
    FinishClean();
}

TEST_F(VendorChannelTest, BusyBeyondOneSecondTimesOutAndAFailedStatusFails) {
    StartCatrixQe();
    std::uint8_t byte = 0;
    Sim()->SetBusyTimeMs(3000);
    const std::uint32_t timeoutsBefore = KzStatisticsRead(KzStatTimedRequestFailed);
    const LONGLONG before = KzClockNow();
    EXPECT_EQ(STATUS_TIMEOUT, Channel().ReadMemory(0x10, 1, &byte));
    EXPECT_GE(KzClockNow() - before, 1000 * 10000);
    EXPECT_EQ(0u, CountVendor(0x0013));  // no data fetched
    EXPECT_EQ(STATUS_TIMEOUT, Channel().WriteMemory(0x10, 1, &byte));
    EXPECT_EQ(timeoutsBefore + 2, KzStatisticsRead(KzStatTimedRequestFailed));

    Sim()->SetBusyTimeMs(0);
    Sim()->SetSequenceFails(true);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Channel().ReadMemory(0x10, 1, &byte));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Channel().WriteMemory(0x10, 1, &byte));
    Sim()->SetSequenceFails(false);
    EXPECT_EQ(STATUS_SUCCESS, Channel().ReadMemory(0x10, 1, &byte));
    FinishClean();
}

TEST_F(VendorChannelTest, LengthsOutsideTheFetchAreHandledBeforeOrAfterTheSequence) {
    StartCatrixQe();
    std::array<std::uint8_t, 16> buffer{};
    // Nine bytes: the read runs and polls, then the fetch is refused.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Channel().ReadMemory(0x40, 9, buffer.data()));
    EXPECT_EQ(1u, CountVendor(0x0921));
    EXPECT_GE(CountVendor(0x0012), 1u);
    EXPECT_EQ(0u, CountVendor(0x0013));
    Sim()->ClearLog();
    // Nothing goes out for these.
    EXPECT_EQ(STATUS_SUCCESS, Channel().ReadMemory(0x40, 0, nullptr));
    EXPECT_EQ(STATUS_SUCCESS, Channel().WriteMemory(0x40, 0, nullptr));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Channel().ReadMemory(0x40, 1, nullptr));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Channel().WriteMemory(0x40, 1, nullptr));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Channel().ReadMemory(0x40, 256, buffer.data()));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Channel().WriteMemory(0x40, 256, buffer.data()));
    EXPECT_TRUE(Sim()->VendorRequests().empty());
    FinishClean();
}

TEST_F(VendorChannelTest, TwoConcurrentRequestsOnlyOneReachesTheDevice) {
    StartCatrixQe();
    Sim()->SetNeverAnswers(true);
    NTSTATUS first = STATUS_PENDING;
    KzMachineThread sender([&] { first = Channel().SendControl(0x04); });
    ASSERT_TRUE(WaitUntil([&] { return Channel().InFlight() == 1; }));
    ASSERT_TRUE(
        WaitUntil([&] { return Bus().Host().PendingTransfers(Sim()->PhysicalDevice(), 0) == 1; }));
    // The second request fails at once and is never sent.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Channel().SendControl(0x05));
    Sim()->SetNeverAnswers(false);
    sender.Join();
    EXPECT_EQ(STATUS_SUCCESS, first);
    EXPECT_EQ(1u, CountVendor(0x0401));
    EXPECT_EQ(0u, CountVendor(0x0501));
    EXPECT_EQ(0, Channel().InFlight());
    EXPECT_EQ(STATUS_SUCCESS, Channel().SendControl(0x05));
    FinishClean();
}

TEST_F(VendorChannelTest, AMutexWaitThatEndsWithoutTheMutexReleasesNothing) {
    StartCatrixQe();
    std::uint8_t byte = 0;
    // An alertable wait ended by an alert: not the owner, so no release (a
    // release by a thread that does not own the mutex stops the machine).
    KzVendorMutexFailNextWaitForTesting(STATUS_ALERTED);
    EXPECT_NE(STATUS_SUCCESS, Channel().ReadMemory(0x10, 1, &byte));
    KzVendorMutexFailNextWaitForTesting(STATUS_USER_APC);
    EXPECT_NE(STATUS_SUCCESS, Channel().WriteMemory(0x10, 1, &byte));
    EXPECT_TRUE(Sim()->VendorRequests().empty());
    EXPECT_FALSE(KzVendorTimedSequenceActive());
    // The mutex is free and works as before.
    EXPECT_EQ(STATUS_SUCCESS, Channel().ReadMemory(0x10, 1, &byte));
    FinishClean();
}

TEST_F(VendorChannelTest, FailuresAreCountedAndTheFirmwareStatusIsRead) {
    StartCatrixQe();
    Sim()->SetFirmwareStatus(0x0207, 3);
    KzFirmwareStatus firmware{};
    ASSERT_EQ(STATUS_SUCCESS, Channel().ReadFirmwareStatus(&firmware));
    EXPECT_EQ(0x0207, firmware.version);
    EXPECT_EQ(3, firmware.state);

    const std::uint32_t failedBefore = KzStatisticsRead(KzStatVendorFailed);
    Sim()->SetStall(0, true);
    const NTSTATUS status = Channel().SendControl(0x04);
    Sim()->SetStall(0, false);
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_EQ(failedBefore + 1, KzStatisticsRead(KzStatVendorFailed));
    EXPECT_EQ(static_cast<std::uint32_t>(status), KzStatisticsRead(KzStatLastVendorStatus));
    EXPECT_NE(0u, KzStatisticsRead(KzStatLastVendorUrbStatus));
    FinishClean();
}

TEST_F(VendorChannelTest, ControlSendersBuildTheirRequests) {
    StartCatrixQe();
    struct Case {
        std::function<NTSTATUS()> send;
        std::uint16_t value;
        std::uint16_t index;
    };
    const Case cases[] = {
        {[&] { return Channel().SendControl(0x04); }, 0x0401, 0},
        {[&] { return Channel().SendControlIndexed(0x26, 0x1E); }, 0x2602, 0x1E},
        {[&] { return Channel().SetSwitchA(true); }, 0x0D01, 0},
        {[&] { return Channel().SetSwitchA(false); }, 0x0C01, 0},
        {[&] { return Channel().SendLeds(0x05); }, 0x0201, 0x05},
        {[&] { return Channel().SendMeterBytes(0x12, 0x34); }, 0x0601, 0x3412},
        {[&] { return Channel().SendEventRequest(0x0102); }, 0x0701, 0x0102},
        {[&] { return Channel().SendKeyboardInit(0x0003); }, 0x0E01, 0x0003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Sim()->ClearLog();
        ASSERT_EQ(STATUS_SUCCESS, c.send());
        const std::vector<KzSimUsbRecord> requests = Sim()->VendorRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(0x40, requests[0].requestType);
        EXPECT_EQ(c.value, requests[0].value);
        EXPECT_EQ(c.index, requests[0].index);
        EXPECT_EQ(0, requests[0].length);
    }
    FinishClean();
}

TEST_F(UsbDeviceTest, SwitchAOfAModelWithTheMidiInReaderGoesToItsModelControl) {
    // The eight-input control sends it as a device message; the Catrix Z5 has no switch A.
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_TAWNY));
    Sim()->ClearLog();
    EXPECT_EQ(STATUS_SUCCESS, Device()->VendorChannel().SetSwitchA(true));
    EXPECT_TRUE(Sim()->VendorRequests().empty());
    EXPECT_EQ(1, Sim()->DeviceMessageState().switchA);
    UnloadClean();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_CATRIX_Z5));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Device()->VendorChannel().SetSwitchA(true));
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Device()->VendorChannel().SetSwitchA(true));  // no control now
    FinishClean();
}

TEST_F(VendorChannelTest, SurpriseRemovalDuringATimedSequenceEndsIt) {
    StartCatrixQe();
    Sim()->SetNeverAnswers(true);  // the sequence's first request stays on the wire
    NTSTATUS sequence = STATUS_PENDING;
    KzMachineThread reader([&] {
        std::uint8_t byte = 0;
        sequence = Channel().ReadMemory(0x10, 1, &byte);
    });
    ASSERT_TRUE(
        WaitUntil([&] { return KzVendorTimedSequenceActive() && Channel().InFlight() == 1; }));
    KzUsbDevice* device = Device();
    // The plug is pulled (the pending request is cancelled), then the
    // machine reports the surprise removal.
    KzSimUsbPlugged plugged{Sim(), Node()};
    Sim()->Unplug();
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(plugged.node));
    reader.Join();
    EXPECT_FALSE(NT_SUCCESS(sequence));
    EXPECT_FALSE(KzVendorTimedSequenceActive());
    EXPECT_EQ(0, device->VendorChannel().InFlight());
    EXPECT_EQ(STATUS_DEVICE_REMOVED, device->VendorChannel().SendControl(0x04));
    FinishClean();
}

}  // namespace
