// The device-manager library as a module of two programs at once: each
// program's process has its own manager (a plain static of the library), both
// follow the devices, and one program stopping its manager leaves the other's
// running.
#include <gtest/gtest.h>

#include <cstdint>

#include "devmgr/tests/support/devmgr_machine.h"
#include "platform/kernel/machine_wait.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"
#include "shared/kz_device_ids.h"

namespace {

using Start = std::uint32_t (*)();
using Devices = std::uint32_t (*)();
using Stop = void (*)();

// The library's entry points in one program.
struct LoadedLibrary {
    HMODULE module = nullptr;
    Start start = nullptr;
    Devices devices = nullptr;
    Stop stop = nullptr;
};

LoadedLibrary Load() {
    LoadedLibrary library;
    library.module = LoadLibraryA(KzTestModulePath("kzdevmgrprobe.dll").c_str());
    EXPECT_NE(library.module, nullptr) << GetLastError();
    library.start = reinterpret_cast<Start>(GetProcAddress(library.module, "DevMgrProbeStart"));
    library.devices =
        reinterpret_cast<Devices>(GetProcAddress(library.module, "DevMgrProbeDevices"));
    library.stop = reinterpret_cast<Stop>(GetProcAddress(library.module, "DevMgrProbeStop"));
    return library;
}

TEST(DeviceManagerModule, TwoProgramsEachHaveTheirOwnManager) {
    DevMgrMachine world(32);  // the test thread runs as the first program
    world.Plug(KZ_PID_BRENLOW);
    KzProcess* second = world.Machine().CreateProcess(u"taliqhost.exe", 32);

    const LoadedLibrary inFirst = Load();
    ASSERT_NE(inFirst.start, nullptr);
    EXPECT_EQ(inFirst.start(), 0u);
    LoadedLibrary inSecond;
    {
        KzProcessScope scope(second);
        inSecond = Load();
        ASSERT_NE(inSecond.start, nullptr);
        EXPECT_EQ(inSecond.start(), 0u);
        EXPECT_EQ(inSecond.devices(), 1u);
    }
    EXPECT_EQ(inFirst.devices(), 1u);
    // The first program's manager goes; the second's still runs and follows an arrival.
    inFirst.stop();
    EXPECT_TRUE(FreeLibrary(inFirst.module));
    world.Plug(KZ_PID_VELLOQ_OCHRE);  // the driver serves one device; it is still announced
    {
        KzProcessScope scope(second);
        EXPECT_TRUE(KzRunUntil([&] { return inSecond.devices() == 2; }, 20000));
        inSecond.stop();
        EXPECT_TRUE(FreeLibrary(inSecond.module));
        EXPECT_TRUE(KzWinReportProcess(*second).Clean()) << KzWinReportProcess(*second).Describe();
    }
}

}  // namespace
