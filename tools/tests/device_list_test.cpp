// The runner's device listing, as a 32-bit and a 64-bit control program (the unit's service 0
// has no object of its own yet: offered, not acquirable).
#include <gtest/gtest.h>

#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/usb/sim_driver_package.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/device_list.h"

namespace {

// The plugged unit is listed as two descriptions, one per type, and each must match its expected
// line exactly.
TEST(DeviceList, ShowsEachDescriptionWithItsIdsVersionAndServicesOfferedAndAcquirable) {
    KzMachine machine;
    machine.InstallDriverPackage(KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME));
    ASSERT_EQ(machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry), STATUS_SUCCESS);
    KzSimUsbBus bus;
    KzSimUsbPlugged live =
        KzSimPlugIntoMachine(machine, bus, KZ_DRIVER_SERVICE_NAME, KZ_PID_CATRIXQE_LIVE);
    // A null node means the plug failed; the test stops here rather than start nothing.
    ASSERT_NE(live.node, nullptr);
    ASSERT_EQ(machine.StartDevice(live.node), STATUS_SUCCESS);
    const std::vector<std::string> expected = {
        "Kezmar CatrixQe Live: product id 0x4004, type 0x0003000A, driver version 0x04010168, "
        "services 0 1 2 5 7 8 9, acquirable 0 1 2 5 7 8 9",
        "Kezmar CatrixQe Live: product id 0x4004, type 0x00070000, driver version 0x04010168, "
        "services 1, acquirable 1"};
    // A 32-bit and a 64-bit control program must get the same lines.
    EXPECT_EQ(KzListDevicesAsControlProgram(machine, 32), expected);
    EXPECT_EQ(KzListDevicesAsControlProgram(machine, 64), expected);
    // The unit is unplugged before the driver unloads, so that the unload can report Clean.
    KzSimUnplugFromMachine(machine, bus, live, false);
    EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
}

}  // namespace
