// The library as applications meet it: KzTaliq.dll loaded by a 32-bit
// program, its exports found by name, the whole scenario through them, and
// the module unloaded; a 64-bit program cannot load it.
#include <gtest/gtest.h>

#include "applib/tests/support/taliq_scenario.h"
#include "platform/module/module.h"
#include "platform/module/tests/support/test_module_path.h"

namespace {

template <typename T>
T Find(HMODULE module, const char* name) {
    auto* found = reinterpret_cast<T>(GetProcAddress(module, name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(TaliqModule, AThirtyTwoBitProgramLoadsItAndHearsDevices) {
    DevMgrMachine world(32);  // the test thread runs as the program
    HMODULE module = LoadLibraryA(KzTestModulePath("KzTaliq.dll").c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    const TaliqApi api{
        Find<TaliqInitFn>(module, "TaliqInit"),
        Find<TaliqExitFn>(module, "TaliqExit"),
        Find<TaliqGetVersionAFn>(module, "TaliqGetVersionA"),
        Find<TaliqGetVersionWFn>(module, "TaliqGetVersionW"),
        Find<TaliqGetLastErrorAFn>(module, "TaliqGetLastErrorA"),
        Find<TaliqGetLastErrorWFn>(module, "TaliqGetLastErrorW"),
        Find<TaliqVersionToStringFn>(module, "TaliqVersionToString"),
        Find<TaliqLaunchTrellupFn>(module, "TaliqLaunchTrellup"),
        Find<TaliqGetNumHardwareDevicesFn>(module, "TaliqGetNumHardwareDevices"),
        Find<TaliqGetHardwareDeviceInfoFn>(module, "TaliqGetHardwareDeviceInfo"),
        Find<TaliqCommandInterfaceFn>(module, "TaliqCommandInterface"),
    };
    // Only the eleven are exported.
    EXPECT_EQ(GetProcAddress(module, "TaliqResultToPublic"), nullptr);
    RunTaliqScenario(api, world);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(TaliqModule, ASixtyFourBitProgramCannotLoadIt) {
    DevMgrMachine world(64);
    EXPECT_EQ(LoadLibraryA(KzTestModulePath("KzTaliq.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

}  // namespace
