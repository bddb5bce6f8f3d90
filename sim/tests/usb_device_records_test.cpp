// A simulated device that keeps no records of what the driver did answers exactly as one that
// does: the records are for tests to read, never for the device's own answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared/kz_device_ids.h"
#include "shared/kz_device_message.h"
#include "sim/usb/sim_usb_device.h"
#include "sim/usb/sim_usb_device_messages.h"
#include "sim/usb/sim_usb_models.h"

namespace sim_device_records {

using Bytes = std::vector<std::uint8_t>;

// A command message as the driver builds it, framed.
Bytes Command(std::uint32_t command, std::uint32_t arg, std::uint8_t mode) {
    const std::uint32_t words[] = {KzDevMsgHeader(3, KZ_DEVMSG_KIND_COMMAND, KZ_DEVMSG_CLASS_AUX),
                                   KzDevMsgWord1(mode), command, arg};
    Bytes message(sizeof words);
    std::memcpy(message.data(), words, sizeof words);
    return KzSimFrameDeviceMessage(message);
}

// What one step of the driver's got back: the outcome and the bytes it read.
struct Answer {
    KzUsbOutcome::Kind kind;
    ULONG length;
    USBD_STATUS status;
    Bytes read;
    bool operator==(const Answer&) const = default;
};

Answer Control(KzSimUsbDevice& device, UCHAR requestType, UCHAR request, USHORT value, USHORT index,
               Bytes data) {
    USB_SETUP_PACKET setup{};
    setup.bmRequestType = requestType;
    setup.bRequest = request;
    setup.wValue = value;
    setup.wIndex = index;
    setup.wLength = static_cast<USHORT>(data.size());
    const KzUsbOutcome outcome = device.Control(setup, data.data());
    return {outcome.kind, outcome.length, outcome.status, data};
}

Answer Transfer(KzSimUsbDevice& device, UCHAR endpoint, Bytes data) {
    const KzUsbOutcome outcome =
        device.Transfer(endpoint, data.data(), static_cast<ULONG>(data.size()));
    return {outcome.kind, outcome.length, outcome.status, data};
}

// The driver's side of a start: enumeration, a setting, a control value, device messages (a
// monitor gain, a version query in two pieces) and the reply read back, then an IN read with
// nothing queued.
std::vector<Answer> Drive(KzSimUsbDevice& device) {
    std::vector<Answer> answers;
    answers.push_back(Control(device, 0x80, 6, 0x0100, 0, Bytes(18)));
    EXPECT_TRUE(device.SetConfiguration(1));
    EXPECT_TRUE(device.SetInterface(KZ_SIM_STREAM_INTERFACE, 1));
    answers.push_back(Control(device, 0x40, 0x67, 0x0501, 0x1234, Bytes{}));
    answers.push_back(
        Transfer(device, KZ_SIM_EP_BULK_OUT,
                 Command(KZ_DEVMSG_SET_MONITOR_GAIN + 0x21, 0x3F000000, KZ_DEVMSG_MODE_SETTING)));
    const Bytes query = Command(KZ_DEVMSG_GET_VERSION, 0, KZ_DEVMSG_MODE_QUERY);
    answers.push_back(
        Transfer(device, KZ_SIM_EP_BULK_OUT, Bytes(query.begin(), query.begin() + 6)));
    answers.push_back(Transfer(device, KZ_SIM_EP_BULK_OUT, Bytes(query.begin() + 6, query.end())));
    answers.push_back(Transfer(device, KZ_SIM_EP_BULK_IN, Bytes(64)));
    answers.push_back(Transfer(device, KZ_SIM_EP_BULK_IN, Bytes(64)));
    device.ResetEndpoint(KZ_SIM_EP_BULK_IN);
    return answers;
}

TEST(SimDeviceRecords, ADeviceWithoutRecordsAnswersAsOneWithThem) {
    const KzSimUsbModel* model = KzSimFindModel(KZ_PID_VELLOQ_TAWNY);
    ASSERT_NE(model, nullptr);
    KzSimUsbDevice keeping(*model);
    KzSimUsbDevice bare(*model);
    bare.KeepRecords(false);

    const std::vector<Answer> kept = Drive(keeping);
    EXPECT_EQ(kept, Drive(bare));
    ASSERT_EQ(kept.back().kind, KzUsbOutcome::Pending);  // the reply was read before it
    ASSERT_GT(kept[5].length, 0u);                       // the version reply

    const KzSimDeviceMessageState a = keeping.DeviceMessageState();
    const KzSimDeviceMessageState b = bare.DeviceMessageState();
    EXPECT_EQ(a.monitorGain, b.monitorGain);
    EXPECT_EQ(a.monitorGain.size(), 1u);
    EXPECT_EQ(a.versionQueries, 1u);
    EXPECT_EQ(b.versionQueries, 1u);
    EXPECT_EQ(keeping.ControlValue(0x01, 0x05), 0x1234);
    EXPECT_EQ(bare.ControlValue(0x01, 0x05), 0x1234);
    EXPECT_EQ(keeping.Configuration(), bare.Configuration());
    EXPECT_EQ(keeping.AlternateSetting(KZ_SIM_STREAM_INTERFACE),
              bare.AlternateSetting(KZ_SIM_STREAM_INTERFACE));

    // Only the keeping device has anything to show for it.
    EXPECT_GE(keeping.LogSize(), 8u);
    EXPECT_EQ(keeping.DeviceMessagesReceived().size(), 2u);
    EXPECT_FALSE(keeping.TakeOut(KZ_SIM_EP_BULK_OUT).empty());
    EXPECT_EQ(bare.LogSize(), 0u);
    EXPECT_TRUE(bare.DeviceMessagesReceived().empty());
    EXPECT_TRUE(bare.TakeOut(KZ_SIM_EP_BULK_OUT).empty());
}

}  // namespace sim_device_records
