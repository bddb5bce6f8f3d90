// The `Parameters` values: read at load (with defaults, clamping and type
// checks) and written back when the device is uninitialised.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "kernel/driver/driver/kz_parameters.h"
#include "kernel/driver/tests/support/driver_machine_fixture.h"
#include "kernel/driver/usb/kz_usb_device.h"

namespace {

using ParametersTest = DriverMachineTest;

// One row per `Parameters` value: its name, the global's value right after load, and the DWORD the
// key holds after the device is uninitialised. An empty optional means the value must be absent
// from the key, as for `att`, which is never written back.
struct Expected {
    const char16_t* name;
    std::uint32_t loaded;                  // the global after load
    std::optional<std::uint32_t> written;  // the registry after uninitialise
};

// The load defaults, and what an existing but empty key holds after the
// values are written back (everything but `att`).
const std::vector<Expected> kDefaults = {
    {u"ppu", 2, 2},
    {u"semode", 0, 0},
    {u"att", 0, std::nullopt},
    {u"ASIOWordSize", 16, 16},
    {u"ASIOPerfBufferSize", 512, 512},
    {u"DefaultWordSize", 16, 16},
    {u"DefaultSampleRate", 44100, 44100},
    {u"EngineFormatLock", 0, 0},
    {u"SelectedInput", 9, 9},
    {u"HWMeterSelectL", 14, 14},
    {u"HWMeterSelectR", 15, 15},
};

// Finds `name` in `kKzParameterTable` and reads the global through the entry's member pointer. The
// test therefore follows the table rather than naming each field of `g_KzParameters`.
std::uint32_t Loaded(const char16_t* name) {
    for (const KzParameterEntry& entry : kKzParameterTable) {
        if (std::u16string_view(entry.name) == name) {
            return g_KzParameters.*entry.field;
        }
    }
    // `ADD_FAILURE` does not abort, so an unknown name still returns 0 and the caller's comparison
    // runs and fails with its own message.
    ADD_FAILURE() << "no such value";
    return 0;
}

// The key exists but holds no values. Every global keeps its default at load, and removing the
// device, which uninitialises it, writes each value but `att` into the key.
TEST_F(ParametersTest, EmptyKeyKeepsDefaultsAndWritesThemBack) {
    Registry().CreateKey(ParametersKey());
    ASSERT_EQ(STATUS_SUCCESS, Load());
    for (const Expected& value : kDefaults) {
        EXPECT_EQ(value.loaded, Loaded(value.name)) << KzToUtf8(value.name);
    }
    KzDeviceNode* node = nullptr;
    // The write-back only happens at uninitialise, so a device has to be started and then removed
    // before the key can be checked.
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    for (const Expected& value : kDefaults) {
        const auto stored = Registry().GetDword(ParametersKey(), value.name);
        EXPECT_EQ(value.written, stored) << KzToUtf8(value.name);
    }
    UnloadClean();
}

// With no `Parameters` key at all, load still gives the defaults, and uninitialise does not create
// the key to write into it.
TEST_F(ParametersTest, WithoutTheKeyDefaultsHoldAndNothingIsWritten) {
    ASSERT_EQ(STATUS_SUCCESS, Load());
    for (const Expected& value : kDefaults) {
        EXPECT_EQ(value.loaded, Loaded(value.name)) << KzToUtf8(value.name);
    }
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    EXPECT_FALSE(Registry().KeyExists(ParametersKey()));
    UnloadClean();
}

// Each value is stored as a DWORD different from its default, `att` included, so the test can tell
// a value that was read apart from a default that was kept.
TEST_F(ParametersTest, StoredValuesAreReadAndWrittenBack) {
    const std::vector<std::pair<const char16_t*, std::uint32_t>> stored = {
        {u"ppu", 4},
        {u"semode", 1},
        {u"att", 0xDEADBEEF},
        {u"ASIOWordSize", 24},
        {u"ASIOPerfBufferSize", 256},
        {u"DefaultWordSize", 24},
        {u"DefaultSampleRate", 48000},
        {u"EngineFormatLock", 1},
        {u"SelectedInput", 3},
        {u"HWMeterSelectL", 1},
        {u"HWMeterSelectR", 2},
    };
    for (const auto& [name, value] : stored) {
        Registry().SetDword(ParametersKey(), name, value);
    }
    ASSERT_EQ(STATUS_SUCCESS, Load());
    for (const auto& [name, value] : stored) {
        EXPECT_EQ(value, Loaded(name)) << KzToUtf8(name);
    }
    // A command changed a value meanwhile: uninitialise writes the new value.
    g_KzParameters.DefaultSampleRate = 96000;
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    // Uninitialise writes the current global (96000), not the 48000 read at load.
    EXPECT_EQ(96000u, Registry().GetDword(ParametersKey(), u"DefaultSampleRate"));
    // A `ppu` of 4 lies within 1..6, so it is written back unchanged.
    EXPECT_EQ(4u, Registry().GetDword(ParametersKey(), u"ppu"));
    UnloadClean();
}

// How one case stores `ppu` in the key, the `ppu` global expected after load, and the DWORD
// expected in the key after write-back.
struct PpuCase {
    std::function<void(KzRegistry&, const std::u16string&)> store;
    std::uint32_t loaded;
    std::uint32_t writtenBack;
};

// DWORD 0 is raised to 1 and 9 is lowered to 6, while the bounds 6 and 1 stay as stored. A string
// "5", four binary bytes and a REG_DWORD holding only two bytes all leave the default 2.
TEST_F(ParametersTest, PpuIsClampedAndValuesOfOtherTypesKeepTheirDefault) {
    const std::vector<PpuCase> cases = {
        {[](KzRegistry& r, const std::u16string& k) { r.SetDword(k, u"ppu", 0); }, 1, 1},
        {[](KzRegistry& r, const std::u16string& k) { r.SetDword(k, u"ppu", 9); }, 6, 6},
        {[](KzRegistry& r, const std::u16string& k) { r.SetDword(k, u"ppu", 6); }, 6, 6},
        {[](KzRegistry& r, const std::u16string& k) { r.SetDword(k, u"ppu", 1); }, 1, 1},
        {[](KzRegistry& r, const std::u16string& k) { r.SetString(k, u"ppu", u"5"); }, 2, 2},
        {[](KzRegistry& r, const std::u16string& k) {
             r.SetBinary(k, u"ppu", {5, 0, 0, 0});
         },
         2, 2},
        {[](KzRegistry& r, const std::u16string& k) {
             r.SetValue(k, u"ppu", KzRegistryValue{REG_DWORD, {5, 0}});
         },
         2, 2},
    };
    // Each case deletes the key first, so nothing from the previous case is left, and runs a full
    // load, plug-in, removal and unload.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Registry().DeleteKey(ParametersKey());
        cases[i].store(Registry(), ParametersKey());
        ASSERT_EQ(STATUS_SUCCESS, Load());
        EXPECT_EQ(cases[i].loaded, g_KzParameters.ppu);
        KzDeviceNode* node = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
        ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
        // Even where `ppu` was stored as a string or as binary, the key afterwards holds a DWORD
        // of the loaded value: the write-back replaces the value with its own type.
        EXPECT_EQ(cases[i].writtenBack, Registry().GetDword(ParametersKey(), u"ppu"));
        UnloadClean();
    }
}

// A `ppu` changed at run time to 7, outside 1..6, is skipped at write-back, so the key keeps 3.
// `semode` is still written, showing the other values go out as usual.
TEST_F(ParametersTest, PpuOutsideOneToSixIsNotWrittenBack) {
    Registry().SetDword(ParametersKey(), u"ppu", 3);
    ASSERT_EQ(STATUS_SUCCESS, Load());
    KzDeviceNode* node = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlugIn(&node));
    g_KzParameters.ppu = 7;
    g_KzParameters.semode = 1;
    ASSERT_EQ(STATUS_SUCCESS, Machine().RemoveDevice(node));
    EXPECT_EQ(3u, Registry().GetDword(ParametersKey(), u"ppu"));
    EXPECT_EQ(1u, Registry().GetDword(ParametersKey(), u"semode"));
    UnloadClean();
}

// The first load reads 4 from the key. After the key is deleted, the second load shows 9 again, so
// the global does not keep the earlier load's value.
TEST_F(ParametersTest, EachLoadStartsFromTheDefaults) {
    Registry().SetDword(ParametersKey(), u"SelectedInput", 4);
    ASSERT_EQ(STATUS_SUCCESS, Load());
    EXPECT_EQ(4u, g_KzParameters.SelectedInput);
    UnloadClean();
    Registry().DeleteKey(ParametersKey());
    ASSERT_EQ(STATUS_SUCCESS, Load());
    EXPECT_EQ(9u, g_KzParameters.SelectedInput);
    UnloadClean();
}

// Loads the driver and plugs in and starts a Quarrow; a node of null when either fails.
KzSimUsbPlugged LoadAndStartQuarrow(KzMachine& machine, KzSimUsbBus& bus) {
    // A failed load returns a default-constructed `KzSimUsbPlugged`; callers check only its
    // `node`.
    if (machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry) != STATUS_SUCCESS) {
        return {};
    }
    KzSimUsbPlugged plugged =
        KzSimPlugIntoMachine(machine, bus, KZ_DRIVER_SERVICE_NAME, KZ_PID_QUARROW);
    // A failed start clears only `node`; the rest of `plugged` is returned as the plug-in left it.
    if (plugged.node != nullptr && machine.StartDevice(plugged.node) != STATUS_SUCCESS) {
        plugged.node = nullptr;
    }
    return plugged;
}

// Two machines open the same registry file in turn. What the first one clamps and writes back must
// be what the second one finds in the file and loads.
TEST(ParametersAcrossRestart, WrittenBackValuesAreReadAtTheNextStart) {
    const std::string file = ::testing::TempDir() + "driver_parameters_restart.reg";
    // Removes any file left by an earlier run, so the first machine starts from an empty registry.
    std::remove(file.c_str());
    const std::u16string parametersKey =
        KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    {
        KzMachine machine(KzMachineSettings{file});
        machine.Registry().SetDword(parametersKey, u"ppu", 9);
        KzSimUsbBus bus;
        const KzSimUsbPlugged plugged = LoadAndStartQuarrow(machine, bus);
        ASSERT_NE(nullptr, plugged.node);
        // Set after the device started, so only the write-back at uninitialise can bring 24 into
        // the file.
        g_KzParameters.DefaultWordSize = 24;  // as a command would set it
        ASSERT_EQ(STATUS_SUCCESS, KzSimUnplugFromMachine(machine, bus, plugged, false));
        // The unload must report clean, or the next machine would start after a faulty unload.
        EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
    }
    {
        KzMachine machine(KzMachineSettings{file});
        // Checked before the load: 6 in the file shows that the clamped value was written back,
        // not merely clamped again on the next read.
        EXPECT_EQ(6u, machine.Registry().GetDword(parametersKey, u"ppu"));
        ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
        EXPECT_EQ(6u, g_KzParameters.ppu);
        // Nothing in the key held 24 before the first machine ran, so this value comes from the
        // write-back alone.
        EXPECT_EQ(24u, g_KzParameters.DefaultWordSize);
        EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
    }
    std::remove(file.c_str());
}

// A value changed while the device runs is written at once: a machine that loses power before
// the device is uninitialised (its registry saved as it was then) finds it at the next start.
TEST(ParametersAcrossRestart, InputSelectionSurvivesAPowerLoss) {
    // `live` is the running machine's file; `lost` receives a copy taken before uninitialise,
    // standing for the registry left by a power loss.
    const std::string live = ::testing::TempDir() + "driver_parameters_live.reg";
    const std::string lost = ::testing::TempDir() + "driver_parameters_power_loss.reg";
    std::remove(live.c_str());
    std::remove(lost.c_str());
    const std::u16string parametersKey =
        KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) + u"\\Parameters";
    {
        KzMachine machine(KzMachineSettings{live});
        // The key must exist, because a run without the key writes nothing.
        machine.Registry().CreateKey(parametersKey);
        KzSimUsbBus bus;
        const KzSimUsbPlugged plugged = LoadAndStartQuarrow(machine, bus);
        ASSERT_NE(nullptr, plugged.node);
        KzStreamEnginePort* engine = KzDriver::Instance()->Adapter()->UsbDevice()->StreamEngine();
        // Selecting input 3 while the device runs must write `SelectedInput` at once.
        ASSERT_EQ(STATUS_SUCCESS, engine->SelectInput(3));
        ASSERT_TRUE(machine.SaveRegistry());
        // The copy is taken before the unplug, so any value written at uninitialise reaches only
        // `live`, never `lost`.
        std::filesystem::copy_file(live, lost, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(STATUS_SUCCESS, KzSimUnplugFromMachine(machine, bus, plugged, false));
        EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
    }
    {
        KzMachine machine(KzMachineSettings{lost});
        // Only the immediate write at `SelectInput` can have put 3 into the snapshot.
        EXPECT_EQ(3u, machine.Registry().GetDword(parametersKey, u"SelectedInput"));
        ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
        EXPECT_EQ(3u, g_KzParameters.SelectedInput);
        EXPECT_TRUE(machine.UnloadDriver(KZ_DRIVER_SERVICE_NAME).Clean());
    }
    // Both files are removed, so neither seeds a later run.
    std::remove(live.c_str());
    std::remove(lost.c_str());
}

}  // namespace
