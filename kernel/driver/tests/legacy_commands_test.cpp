// Legacy requests on both roads (the tunnel's KzRunLegacyCommand and the proxy's command
// interface): reply lengths and statuses of the command table, the short-buffer forms, the
// refusal of unknown commands on both roads, the vendor passthrough one at a time, and the
// vendor memory requests checked against the request's room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "platform/kernel/machine_thread.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_legacy_request.h"
#include "shared/kz_version.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::uint8_t> head;  // the first bytes; the rest of the buffer is zero
    ULONG length;
    NTSTATUS tunnelStatus;
    ULONG tunnelReply;
    NTSTATUS proxyStatus;
    ULONG proxyReply;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"Nop", {KZ_CMD_NOP}, 8, STATUS_SUCCESS, 8, STATUS_SUCCESS, 8},
    {"BuildDateWhole", {KZ_CMD_BUILD_DATE}, 25, STATUS_SUCCESS, 25, STATUS_SUCCESS, 25},
    {"BuildDateTwelveBytes", {KZ_CMD_BUILD_DATE}, 12, STATUS_SUCCESS, 8, STATUS_SUCCESS, 8},
    {"BuildDateUnderEight", {KZ_CMD_BUILD_DATE}, 7, STATUS_SUCCESS, 8, STATUS_SUCCESS, 7},
    {"Statistics", {KZ_CMD_STATISTICS}, 300, STATUS_SUCCESS, 300, STATUS_SUCCESS, 300},
    {"StatisticsShort", {KZ_CMD_STATISTICS}, 299, STATUS_SUCCESS, 300, STATUS_SUCCESS, 299},
    {"Version", {KZ_CMD_VERSION}, 8, STATUS_SUCCESS, 8, STATUS_SUCCESS, 8},
    {"CaptureShort",
     {KZ_CMD_CAPTURE, KZ_SUB_CAPTURE_ENGINE},
     64,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    {"EngineActive31",
     {KZ_CMD_CONFIG, KZ_SUB_SET_ENGINE_ACTIVE, 0, 0, 31},
     8,
     STATUS_UNSUCCESSFUL,
     0,
     STATUS_UNSUCCESSFUL,
     0},
    {"UnknownSub", {KZ_CMD_CONFIG, 0x01}, 8, STATUS_NOT_IMPLEMENTED, 0, STATUS_NOT_IMPLEMENTED, 0},
    {"StateAIsTunnelOnly",
     {KZ_CMD_EVENT_MAP, KZ_EVMAP_GET_STATE_A},
     8,
     STATUS_SUCCESS,
     8,
     STATUS_SUCCESS,
     8},
    {"EventMapReadUnder272Bytes",
     {KZ_CMD_EVENT_MAP, KZ_EVMAP_READ_PRIMARY},
     271,
     STATUS_UNSUCCESSFUL,
     8,
     STATUS_UNSUCCESSFUL,
     8},
    {"VendorReadPastTheBuffer",
     {KZ_CMD_VENDOR, KZ_VENDOR_READ_MEMORY, 0, 0, 200},
     64,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    {"VendorWritePastTheBuffer",
     {KZ_CMD_VENDOR, KZ_VENDOR_WRITE_MEMORY, 0, 0, 9},
     16,
     STATUS_INVALID_PARAMETER,
     0,
     STATUS_INVALID_PARAMETER,
     0},
    {"EventMapControlSent",
     {KZ_CMD_EVENT_MAP, KZ_EVMAP_SEND_CONTROL, 0x05},
     8,
     STATUS_SUCCESS,
     0,
     STATUS_SUCCESS,
     0},
    {"UnknownCommand", {0x77}, 8, STATUS_INVALID_PARAMETER, 8, STATUS_INVALID_PARAMETER, 8},
};

class LegacyCommandsTest : public UsbDeviceTest, public ::testing::WithParamInterface<Case> {};

// The proxy road: the command interface runs an IRP whose system buffer holds the request.
NTSTATUS RunOnProxy(KzUsbDevice* device, std::vector<std::uint8_t>& buffer, ULONG* information) {
    KzCommandPort* port = KzCreateCommandInterface(device);
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetCompletionRoutine(
        irp,
        [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; },
        nullptr, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(buffer.size());
    stack->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(buffer.size());
    irp->AssociatedIrp.SystemBuffer = buffer.data();
    irp->SystemBufferLength = static_cast<ULONG>(buffer.size());
    const NTSTATUS status = port->Execute(irp);
    *information = static_cast<ULONG>(irp->IoStatus.Information);
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    IoFreeIrp(irp);
    delete port;
    return status;
}

TEST_P(LegacyCommandsTest, BothRoadsAnswerTheCommandTable) {
    const Case& c = GetParam();
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    std::vector<std::uint8_t> tunnel(c.length, 0);
    std::memcpy(tunnel.data(), c.head.data(), std::min<std::size_t>(c.head.size(), c.length));
    std::vector<std::uint8_t> proxy = tunnel;
    ULONG reply = 0;
    EXPECT_EQ(c.tunnelStatus, KzRunLegacyCommand(Device(), tunnel.data(), c.length, &reply));
    EXPECT_EQ(c.tunnelReply, reply);
    EXPECT_EQ(c.proxyStatus, RunOnProxy(Device(), proxy, &reply));
    EXPECT_EQ(c.proxyReply, reply);
    if (c.head[0] == KZ_CMD_VERSION) {
        std::uint32_t version;
        std::memcpy(&version, proxy.data() + 4, 4);
        EXPECT_EQ(version, 0x04010168u);
    }
    if (c.head[0] == KZ_CMD_BUILD_DATE && c.length >= 8) {
        const std::string text(reinterpret_cast<const char*>(tunnel.data()),
                               c.length >= 25 ? 23 : 8);
        EXPECT_EQ(text.substr(0, 3), std::string(__DATE__).substr(0, 3));
        if (c.length >= 25) {
            EXPECT_EQ(text.substr(11, 4), " at ");
            EXPECT_EQ(tunnel[23], '\n');
            EXPECT_EQ(tunnel[24], '\0');
        }
    }
    FinishClean();
}

INSTANTIATE_TEST_SUITE_P(Commands, LegacyCommandsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using VendorPassthroughTest = UsbDeviceTest;

TEST_F(VendorPassthroughTest, ASecondRequestDuringATimedSequenceFailsAtOnce) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_SORREL));
    Sim()->SetBusyTimeMs(300);  // the memory write keeps the device busy for a while
    std::vector<std::uint8_t> write(16, 0);
    write[0] = KZ_CMD_VENDOR;
    write[1] = KZ_VENDOR_WRITE_MEMORY;
    write[4] = 4;
    const std::size_t before = Sim()->VendorRequests().size();
    NTSTATUS writeStatus = STATUS_PENDING;
    ULONG writeReply = 99;
    KzMachineThread writer(
        [&] { writeStatus = KzRunLegacyCommand(Device(), write.data(), 16, &writeReply); });
    ASSERT_TRUE(WaitUntil([&] { return Sim()->VendorRequests().size() > before; }));
    std::uint8_t control[8] = {KZ_CMD_VENDOR, KZ_VENDOR_SEND_CONTROL, 0x05};
    ULONG reply = 99;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, KzRunLegacyCommand(Device(), control, 8, &reply));
    EXPECT_EQ(0u, reply);
    writer.Join();
    EXPECT_EQ(STATUS_SUCCESS, writeStatus);
    EXPECT_EQ(8u, writeReply);
    // Once the sequence ended the next request runs.
    EXPECT_EQ(STATUS_SUCCESS, KzRunLegacyCommand(Device(), control, 8, &reply));
    EXPECT_EQ(8u, reply);
    FinishClean();
}

}  // namespace
