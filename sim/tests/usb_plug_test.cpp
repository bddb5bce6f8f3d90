// A simulated USB device plugged into the machine: the minidriver receives
// the device's PDO, which leads to the USB stand-in; unplugging removes it
// and the driver unloads clean.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/kernel/pool.h"
#include "platform/usb/usb_lower_device.h"
#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_plug.h"
#include "support/sample_minidriver.h"

namespace {

// Exercises the whole plug path: driver loaded, device plugged and started, the device read
// through the physical device object the minidriver was given, then a surprise unplug and a driver
// unload.
TEST(UsbPlug, TheMinidriverReachesTheDeviceThroughItsPhysicalDeviceObject) {
    // The sample minidriver's options and log are globals shared by every test, so each test
    // clears them before the driver is loaded and starts writing to them.
    g_sampleOptions = {};
    g_sampleLog = {};
    KzMachine machine;
    // The driver is loaded before the plug, which names it by the same service string u"Sample".
    ASSERT_EQ(machine.LoadDriver(u"Sample", &SampleMinidriverEntry), STATUS_SUCCESS);
    KzSimUsbBus bus;
    KzSimUsbPlugged plugged = KzSimPlugIntoMachine(machine, bus, u"Sample", KZ_PID_VELLOQ_SORREL);
    ASSERT_NE(plugged.device, nullptr);
    ASSERT_NE(plugged.node, nullptr);
    ASSERT_EQ(machine.StartDevice(plugged.node), STATUS_SUCCESS);
    // The minidriver logs the physical device object it was handed at start; it must be the very
    // one the simulated device reports.
    ASSERT_EQ(g_sampleLog.physicalDevice, plugged.device->PhysicalDevice());
    // A USB device brings no access ranges, so the minidriver must have been given none.
    EXPECT_EQ(g_sampleLog.accessRanges, 0u);
    {
        // The block ends this UsbLowerDevice's life before the unplug, so it no longer uses the
        // device when removal and the unload check run.
        UsbLowerDevice lower;
        ASSERT_EQ(lower.Initialize(g_sampleLog.physicalDevice), STATUS_SUCCESS);
        USB_DEVICE_DESCRIPTOR descriptor{};
        ASSERT_EQ(lower.GetDeviceDescriptor(&descriptor), STATUS_SUCCESS);
        EXPECT_EQ(descriptor.idProduct, KZ_PID_VELLOQ_SORREL);
    }
    // The last argument asks for a surprise removal, which the driver must see as
    // SRB_SURPRISE_REMOVAL among its logged commands.
    EXPECT_EQ(KzSimUnplugFromMachine(machine, bus, plugged, true), STATUS_SUCCESS);
    EXPECT_TRUE(bus.Devices().empty());
    ASSERT_FALSE(g_sampleLog.commands.empty());
    EXPECT_NE(
        std::find(g_sampleLog.commands.begin(), g_sampleLog.commands.end(), SRB_SURPRISE_REMOVAL),
        g_sampleLog.commands.end());
    const KzUnloadReport report = machine.UnloadDriver(u"Sample");
    EXPECT_TRUE(report.Clean()) << report.Describe();
}

// An unplug whose removal request cannot be allocated keeps the device (the
// driver still holds it): nothing leaks, and a second unplug finishes the job.
TEST(UsbPlug, AnUnplugWithoutMemoryForTheRemovalKeepsTheDeviceUntilItCanBeRemoved) {
    // Both removal kinds go through the same checks; SCOPED_TRACE labels any failure with the kind
    // that failed.
    for (const bool surprise : {false, true}) {
        SCOPED_TRACE(surprise ? "surprise removal" : "removal");
        g_sampleOptions = {};
        g_sampleLog = {};
        KzMachine machine;
        ASSERT_EQ(machine.LoadDriver(u"Sample", &SampleMinidriverEntry), STATUS_SUCCESS);
        KzSimUsbBus bus;
        KzSimUsbPlugged plugged =
            KzSimPlugIntoMachine(machine, bus, u"Sample", KZ_PID_VELLOQ_SORREL);
        ASSERT_NE(plugged.node, nullptr);
        ASSERT_EQ(machine.StartDevice(plugged.node), STATUS_SUCCESS);

        // A surprise unplug fails every allocation; a plain one fails only the allocation the
        // comment below names, so the other steps of the unplug still allocate.
        if (surprise) {
            KzPoolFailAllAllocations(true);
        } else {
            KzPoolFailNthAllocation(1);  // the removal IRP
        }
        EXPECT_EQ(KzSimUnplugFromMachine(machine, bus, plugged, surprise),
                  STATUS_INSUFFICIENT_RESOURCES);
        // Both failure switches are cleared before the checks, so the retry below can allocate.
        KzPoolFailAllAllocations(false);
        KzPoolFailNthAllocation(0);
        EXPECT_FALSE(plugged.node->removed);
        EXPECT_EQ(bus.Devices().size(), 1u);
        auto count = [](SRB_COMMAND command) {
            return std::count(g_sampleLog.commands.begin(), g_sampleLog.commands.end(), command);
        };
        // The driver was never told to uninitialize, because the failed unplug never reached it.
        EXPECT_EQ(count(SRB_UNINITIALIZE_DEVICE), 0);

        // The retry uses the same plugged record, which the failed unplug left unchanged.
        EXPECT_EQ(KzSimUnplugFromMachine(machine, bus, plugged, surprise), STATUS_SUCCESS);
        EXPECT_TRUE(plugged.node->removed);
        EXPECT_TRUE(bus.Devices().empty());
        EXPECT_EQ(count(SRB_UNINITIALIZE_DEVICE), 1);
        // Over both attempts the driver sees exactly one uninitialize and, only for a surprise
        // unplug, exactly one surprise removal.
        EXPECT_EQ(count(SRB_SURPRISE_REMOVAL), surprise ? 1 : 0);
        const KzUnloadReport report = machine.UnloadDriver(u"Sample");
        EXPECT_TRUE(report.Clean()) << report.Describe();
    }
}

TEST(UsbPlug, RunnerTexts) {
    const std::string list = KzSimModelList();
    EXPECT_NE(list.find("Velloq Tawny"), std::string::npos);
    EXPECT_NE(list.find("0x4013, high speed"), std::string::npos);
    KzSimUsbRecord record;
    // Request type 0x40 prints as "vendor out"; value and index print as four hex digits, and the
    // length left at its default prints as 0.
    record.requestType = 0x40;
    record.request = 0x67;
    record.value = 0x0201;
    record.index = 2;
    EXPECT_EQ(KzSimDescribeRecord(record), "vendor out 0x67 value=0x0201 index=0x0002 length=0");
}

}  // namespace
