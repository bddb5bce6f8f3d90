// A burst of the keyboard's octave moves on the controller-event pipe: the reader sends the device
// one vendor request for each move, in order, each waited for (one a frame), and gives every one
// of them back to the pool once its ring is empty and the last request answered.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/driver/adapter/kz_adapter.h"
#include "kernel/driver/controls/kz_control_event_reader.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "kernel/driver/usb/kz_vendor_request.h"
#include "platform/kernel/pool.h"
#include "sim/usb/sim_usb_models.h"

namespace octave_burst_test {

constexpr std::uint16_t kEventRequest = KZ_VREQ_CONTROL | KZ_CONTROL_EVENT_REQUEST << 8;
// One bit per octave: bit 3 for octave 0, bit 4 for octave 1.
constexpr std::uint16_t kOctaveZero = 1u << 3;
constexpr std::uint16_t kOctaveOne = 1u << 4;
constexpr int kReports = 16;  // four events each: up, down, up, down

class OctaveBurstTest : public UsbDeviceTest {
  protected:
    std::vector<KzSimUsbRecord> EventRequests() {
        std::vector<KzSimUsbRecord> requests;
        for (const KzSimUsbRecord& record : Sim()->VendorRequests()) {
            if (record.value == kEventRequest) {
                requests.push_back(record);
            }
        }
        return requests;
    }
};

TEST_F(OctaveBurstTest, EveryMoveIsSentOneAFrameAndGivenBack) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_OCHRE));
    KzControlEventReader* reader = Device()->Adapter()->EventReader();
    ASSERT_NE(nullptr, reader);
    KzRunUntilIdle();
    Sim()->ClearLog();
    const ULONGLONG mark = KzPoolMark();
    for (int i = 0; i < kReports; ++i) {
        Sim()->PushIn(KZ_SIM_EP_EVENTS,
                      std::vector<std::uint8_t>{0xC1, 0, 0xC3, 0, 0xC1, 0, 0xC3, 0});
    }
    constexpr std::size_t kMoves = kReports * 4;
    ASSERT_TRUE(
        WaitUntil([&] { return reader->Buffered() == 0 && EventRequests().size() >= kMoves; }));
    ASSERT_TRUE(WaitUntil([&] { return KzPoolOutstandingSince(mark).empty(); }, 50))
        << KzPoolLeakReport(mark);

    const std::vector<KzSimUsbRecord> requests = EventRequests();
    ASSERT_EQ(kMoves, requests.size());
    for (std::size_t i = 0; i < kMoves; ++i) {
        EXPECT_EQ(i % 2 == 0 ? kOctaveOne : kOctaveZero, requests[i].index) << "move " << i;
        if (i != 0) {
            EXPECT_LT(requests[i - 1].timeMs, requests[i].timeMs) << "move " << i;
        }
    }
    FinishClean();
}

}  // namespace octave_burst_test
