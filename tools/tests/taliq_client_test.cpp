// The runner as an application through the application library: the
// arrival heard, the device listed, the removal heard.
#include <gtest/gtest.h>

#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/build_paths.h"
#include "tools/kzrun/taliq_client.h"

namespace {

// Loads the simulated audio driver into a machine, starts the application client against it, then
// plugs in, starts and unplugs a simulated Brenlow device while checking what the client reports.
// The client is started before the plug so that the arrival is among its changes. The client lives
// in an inner block so it is gone before the driver is unloaded.
TEST(TaliqClient, ListsTheDeviceAndHearsItComeAndGo) {
    KzMachine machine;
    machine.InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
    ASSERT_EQ(machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry), STATUS_SUCCESS);
    KzSimUsbBus bus;
    {
        KzTaliqClient application;
        std::string error;
        ASSERT_TRUE(application.Start(machine, kKzTaliqModulePath, &error)) << error;
        KzSimUsbPlugged brenlow =
            KzSimPlugIntoMachine(machine, bus, KZ_DRIVER_SERVICE_NAME, KZ_PID_BRENLOW);
        ASSERT_NE(brenlow.node, nullptr);
        // Plugging alone is not enough: the device is started before the client is expected to see
        // an arrival.
        ASSERT_EQ(machine.StartDevice(brenlow.node), STATUS_SUCCESS);
        EXPECT_EQ(application.Changes(1, 5000).size(), 1u);
        EXPECT_EQ(application.Devices(),
                  (std::vector<std::string>{"Brenlow: product id 0x4001, type 0x00080001, driver "
                                            "version 4.1.1.8, firmware 1.4.0.0, connected"}));
        KzSimUnplugFromMachine(machine, bus, brenlow, false);
        // The arrival already counted above comes back again here, together with the removal.
        EXPECT_EQ(application.Changes(2, 5000),
                  (std::vector<std::string>{"arrived: Brenlow, product id 0x4001",
                                            "left: Brenlow, product id 0x4001"}));
        application.Stop();
    }
    // Runs only after the block has closed, so the client no longer holds the driver when it is
    // unloaded.
    EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
}

}  // namespace
