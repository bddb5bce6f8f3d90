// The driver object on the simulated machine: registration, the one-device
// rule, failed device starts, uninitialise and the chained unload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/driver/driver/kz_exit_list.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/driver/kz_streaming_globals.h"
#include "kernel/driver/tests/support/driver_machine_fixture.h"
#include "platform/kernel/pool.h"
#include "platform/streamclass/stream_class_internal.h"

namespace {

using DriverObjectTest = DriverMachineTest;

// What the unload did, in order.
std::vector<std::string> g_unloadSteps;
PDRIVER_UNLOAD g_streamClassUnload = nullptr;

void RecordingStreamClassUnload(PDRIVER_OBJECT driverObject) {
    g_unloadSteps.push_back("stream class unload");
    g_streamClassUnload(driverObject);
}

// Two load-time constructors, as globals of the driver image register them.
// The second registers last, so its exit routine runs first.
void FirstExit() {
    g_unloadSteps.push_back(KzDriver::Instance() == nullptr ? "first exit"
                                                            : "first exit, driver alive");
}
void SecondExit() {
    g_unloadSteps.push_back(KzDriver::Instance() == nullptr ? "second exit"
                                                            : "second exit, driver alive");
}
const KzLoadTimeConstructor g_first([] { KzExitListPush(&FirstExit); });
const KzLoadTimeConstructor g_second([] { KzExitListPush(&SecondExit); });

std::vector<SRB_COMMAND> Commands(PDEVICE_OBJECT device) {
    std::vector<SRB_COMMAND> commands;
    for (const KzStreamClassSrbRecord& record : KzStreamClassSrbLog(device)) {
        commands.push_back(record.command);
    }
    return commands;
}

NTSTATUS StatusOf(PDEVICE_OBJECT device, SRB_COMMAND command) {
    NTSTATUS status = STATUS_NOT_FOUND;
    for (const KzStreamClassSrbRecord& record : KzStreamClassSrbLog(device)) {
        if (record.command == command) {
            status = record.status;
        }
    }
    return status;
}

// Sends one device SRB of `command` straight to `base` (as the stream class
// would hand it over) and answers the status it completed with.
NTSTATUS SendTo(KzAdapterBase& base, PDEVICE_OBJECT device, SRB_COMMAND command) {
    using namespace kz_stream_class;
    SrbRecord* record = NewSrbRecord(DeviceRecordOf(device));
    record->srb.Command = command;
    record->srb.HwDeviceExtension = &base;
    base.DispatchDeviceSrb(&record->srb);
    const NTSTATUS status = record->complete ? record->srb.Status : STATUS_PENDING;
    DeleteSrbRecord(record);
    return status;
}

TEST_F(DriverObjectTest, LoadRegistersWithTheStreamClassAndZeroesStatistics) {
    KzStatisticsStore(KzStatCarryOverflow, 5);
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDriver* driver = KzDriver::Instance();
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(0u, KzStatisticsRead(KzStatCarryOverflow));
    EXPECT_EQ(&KzDriver::OnUnload, Machine().Driver(KZ_DRIVER_SERVICE_NAME)->DriverUnload);
    EXPECT_EQ(nullptr, driver->Adapter());
    EXPECT_EQ(KzToU16(&driver->SavedRegistryPath()), ServiceKey());
    UnloadClean();
    EXPECT_EQ(nullptr, KzDriver::Instance());
}

TEST_F(DriverObjectTest, OneDeviceIsServedAndEveryLaterOneRefused) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDeviceNode* first = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&first));
    KzAdapter* adapter = KzDriver::Instance()->Adapter();
    ASSERT_NE(nullptr, adapter);
    EXPECT_TRUE(adapter->IsStarted());
    EXPECT_EQ(static_cast<void*>(adapter), KzStreamClassHwDeviceExtension(first->functionalDevice));
    EXPECT_EQ(STATUS_SUCCESS, StatusOf(first->functionalDevice, SRB_INITIALIZE_DEVICE));
    // The device starts with fresh streaming state: both pins stopped.
    EXPECT_EQ(1, KeReadStateEvent(&g_KzStreaming.captureStoppedEvent));
    EXPECT_EQ(1, KeReadStateEvent(&g_KzStreaming.renderStoppedEvent));
    EXPECT_EQ(44100u, g_KzStreaming.currentSampleRate);

    KzDeviceNode* second = nullptr;
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, PlugIn(&second));
    EXPECT_EQ(adapter, KzDriver::Instance()->Adapter());  // the first device is untouched

    // Also after the first device is gone: the count is never lowered.
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(first));
    EXPECT_EQ(nullptr, KzDriver::Instance()->Adapter());
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, PlugIn());
    EXPECT_EQ(3, KzDriver::InitializeRequestCount());
    UnloadClean();

    // A new load serves a device again.
    ASSERT_EQ(STATUS_SUCCESS, Load());
    EXPECT_EQ(STATUS_SUCCESS, PlugIn());
    UnloadClean();
}

TEST_F(DriverObjectTest, DeviceWithAccessRangesIsNotSuchADevice) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    ACCESS_RANGE range{};
    range.RangeLength = 16;
    KzDeviceNode* node = Machine().AddDevice(KZ_DRIVER_SERVICE_NAME, {range});
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, Machine().StartDevice(node));
    EXPECT_EQ(nullptr, KzDriver::Instance()->Adapter());
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, PlugIn());
    UnloadClean();
}

TEST_F(DriverObjectTest, FailedAdapterStartLeavesNoAdapterBehind) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzAdapter::SetStartFailsForTesting(true);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, PlugIn());
    // The stream class has freed that extension: the driver holds nothing of it.
    EXPECT_EQ(nullptr, KzDriver::Instance()->Adapter());
    KzAdapter::SetStartFailsForTesting(false);
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, PlugIn());  // still one device per load
    UnloadClean();
}

TEST_F(DriverObjectTest, OtherDeviceRequestsReachTheAdapter) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    const std::vector<SRB_COMMAND> started = Commands(node->functionalDevice);
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(SRB_INITIALIZE_DEVICE, started.front());
    EXPECT_EQ(STATUS_SUCCESS, StatusOf(node->functionalDevice, SRB_INITIALIZATION_COMPLETE));

    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(node));
    EXPECT_EQ(STATUS_SUCCESS, StatusOf(node->functionalDevice, SRB_SURPRISE_REMOVAL));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    UnloadClean();
}

TEST_F(DriverObjectTest, ABareAdapterBaseAnswersEveryRequestAsNotImplemented) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    KzAdapterBase base(KzDriver::Instance(), KzDriver::Instance()->Adapter()->ConfigInfo());
    base.Start();
    for (SRB_COMMAND command :
         {SRB_GET_STREAM_INFO, SRB_OPEN_STREAM, SRB_CLOSE_STREAM, SRB_OPEN_DEVICE_INSTANCE,
          SRB_CLOSE_DEVICE_INSTANCE, SRB_GET_DEVICE_PROPERTY, SRB_SET_DEVICE_PROPERTY,
          SRB_CHANGE_POWER_STATE, SRB_GET_DATA_INTERSECTION, SRB_INITIALIZATION_COMPLETE,
          SRB_SURPRISE_REMOVAL, SRB_UNKNOWN_DEVICE_COMMAND}) {
        EXPECT_EQ(STATUS_NOT_IMPLEMENTED, SendTo(base, node->functionalDevice, command))
            << "command 0x" << std::hex << command;
    }
    for (ULONG index = 0; index < 8; ++index) {
        EXPECT_EQ(nullptr, base.GetStream(index)) << index;
    }
    // Without a driver every request is a device error.
    KzAdapterBase orphan(nullptr, base.ConfigInfo());
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR,
              SendTo(orphan, node->functionalDevice, SRB_GET_DEVICE_PROPERTY));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    UnloadClean();
}

TEST_F(DriverObjectTest, UninitialiseLeavesABareAdapterBaseInTheExtension) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    PDEVICE_OBJECT fdo = node->functionalDevice;
    ASSERT_EQ(STATUS_SUCCESS, Machine().StopDevice(node));  // uninitialises; the extension stays
    EXPECT_EQ(nullptr, KzDriver::Instance()->Adapter());
    auto* left = static_cast<KzAdapterBase*>(KzStreamClassHwDeviceExtension(fdo));
    ASSERT_NE(nullptr, left);
    const HW_STREAM_HEADER& header = left->StreamHeader();
    EXPECT_EQ(0u, header.NumberOfStreams);
    EXPECT_EQ(0u, header.SizeOfHwStreamInformation);
    EXPECT_EQ(0u, header.NumDevPropArrayEntries);
    EXPECT_EQ(nullptr, header.DevicePropertiesArray);
    EXPECT_EQ(nullptr, header.Topology);
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, SendTo(*left, fdo, SRB_GET_STREAM_INFO));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    UnloadClean();
}

TEST_F(DriverObjectTest, UninitialiseReleasesTheDeviceAndTheSavedPathOnce) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    KzDriver* driver = KzDriver::Instance();
    EXPECT_EQ(nullptr, driver->Adapter());
    EXPECT_EQ(nullptr, driver->SavedRegistryPath().Buffer);
    // The destructor at unload must not free the path again (a double free is
    // a bug check) and nothing may leak.
    UnloadClean();
}

TEST_F(DriverObjectTest, UnloadRunsTheExitListInOrderThenTheStreamClassUnload) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    g_unloadSteps.clear();
    g_streamClassUnload =
        KzDriver::Instance()->ExchangeStreamClassUnload(&RecordingStreamClassUnload);
    ASSERT_NE(nullptr, g_streamClassUnload);
    UnloadClean();
    // Other load-time constructors of the driver may add their own exit routines.
    std::vector<std::string> ours;
    for (const std::string& step : g_unloadSteps) {
        if (step.find("exit") != std::string::npos || step == "stream class unload") {
            ours.push_back(step);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"second exit", "first exit", "stream class unload"}), ours);
    EXPECT_TRUE(KzExitListEmpty());
}

TEST_F(DriverObjectTest, EntryFailsCleanlyAtEveryAllocationFailure) {
    // Fail the first allocation of the load, then the second, ... until a load
    // gets through: every failed load leaves no driver, exit node or pool behind.
    for (ULONG n = 1; n < 64; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        const ULONGLONG mark = KzPoolMark();
        KzPoolFailNthAllocation(n);
        const NTSTATUS status = Load();
        KzPoolFailNthAllocation(0);
        if (NT_SUCCESS(status)) {
            UnloadClean();
            return;
        }
        EXPECT_EQ(nullptr, KzDriver::Instance());
        EXPECT_TRUE(KzExitListEmpty());
        EXPECT_EQ("", KzPoolLeakReport(mark));
    }
    FAIL() << "the driver never loaded";
}

}  // namespace
