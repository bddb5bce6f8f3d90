// The simulated machine: the registry across restarts, driver load and
// unload with the leak report, and Plug and Play through the stream class to
// a minidriver's device SRBs.
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/io/process.h"
#include "platform/kernel/pool.h"
#include "sim/tests/support/sample_minidriver.h"

namespace {

// The service name every test here loads under; LoadDriver, AddDevice, UnloadDriver and
// ServiceKeyPath all look the driver up by it, so each call must be given this same string.
constexpr const char16_t* kService = u"KzSample";

class MachineTest : public ::testing::Test {
  protected:
    // The sample minidriver's options and log are globals shared by all tests, so they are reset
    // before each one; otherwise a failing initialize or a leak set by one test, and the SRBs it
    // logged, would carry into the next.
    void SetUp() override {
        g_sampleOptions = SampleMinidriverOptions{};
        g_sampleLog = SampleMinidriverLog{};
    }
};

// Keeps only each record's command, in log order, so a whole SRB log can be compared with one
// expected vector.
std::vector<SRB_COMMAND> Commands(const std::vector<KzStreamClassSrbRecord>& log) {
    std::vector<SRB_COMMAND> commands;
    for (const auto& r : log) {
        commands.push_back(r.command);
    }
    return commands;
}

TEST_F(MachineTest, RegistrySurvivesARestartThroughItsFile) {
    const std::string file = ::testing::TempDir() + "kz_machine_registry.txt";
    // Removing a file left by an earlier run makes the first machine start from an empty registry
    // rather than load old values.
    std::remove(file.c_str());
    const std::u16string parameters = KzMachine::ServiceKeyPath(kService) + u"\\Parameters";
    {
        // Both values must be in the file once this machine is destroyed, because the second
        // machine can only get them from there.
        KzMachine machine({.registryFile = file});
        machine.Registry().SetDword(parameters, u"ppu", 6);
        machine.Registry().SetBinary(parameters, u"blob", {1, 2, 3});
    }
    {
        KzMachine machine({.registryFile = file});
        EXPECT_EQ(6u, machine.Registry().GetDword(parameters, u"ppu"));
        ASSERT_TRUE(machine.Registry().GetValue(parameters, u"blob").has_value());
        // The length is checked to be 3, the size of {1, 2, 3}, so the binary value came back
        // whole.
        EXPECT_EQ(3u, machine.Registry().GetValue(parameters, u"blob")->data.size());
    }
    {
        KzMachine inMemory;  // no file: a fresh registry
        // A machine built without a registry file must not see any key the file holds.
        EXPECT_FALSE(inMemory.Registry().KeyExists(parameters));
    }
    std::remove(file.c_str());
}

// A registry file that does not load is some other file or one worth
// mending: the machine starts empty and never writes over it.
TEST_F(MachineTest, RegistryFileThatDoesNotLoadIsLeftAsItIs) {
    const std::string file = ::testing::TempDir() + "kz_machine_registry_bad.txt";
    // Text that does not load as a registry; it is kept so the file can be compared byte for byte
    // after the machine is gone.
    const std::string text = "KzRegistry 1\nkey \"\\\\X\"\nvalue \"v\" 4 zz\n";
    {
        std::ofstream f(file, std::ios::binary);
        f << text;
    }
    {
        KzMachine machine({.registryFile = file});
        machine.Registry().SetDword(KzMachine::ServiceKeyPath(kService), u"ppu", 1);
        // A change is pending, yet SaveRegistry reports failure rather than write over a file it
        // could not load.
        EXPECT_FALSE(machine.SaveRegistry());
    }
    std::ifstream f(file, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Equal text shows that neither SaveRegistry nor the machine's destruction wrote to the file.
    EXPECT_EQ(text, after);
    std::remove(file.c_str());
}

TEST_F(MachineTest, PlugAndPlayReachesTheDeviceSrbs) {
    KzMachine machine;
    ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver(kService, SampleMinidriverEntry));
    EXPECT_TRUE(machine.Registry().KeyExists(KzMachine::ServiceKeyPath(kService)));
    // The descriptor size the sample minidriver reports; it is set before the device is added and
    // started, so it is in place for the SRBs that start sends.
    g_sampleOptions.streamDescriptorSize = sizeof(HW_STREAM_DESCRIPTOR);

    KzDeviceNode* node = machine.AddDevice(kService);
    ASSERT_NE(nullptr, node);
    // The stream class state is reached through the functional device, which must be a separate
    // object from the physical one.
    PDEVICE_OBJECT fdo = node->functionalDevice;
    ASSERT_NE(node->physicalDevice, fdo);
    EXPECT_EQ(STATUS_SUCCESS, machine.StartDevice(node));
    EXPECT_TRUE(KzStreamClassDeviceInitialised(fdo));
    // The sample log confirms that the device extension arrived zeroed, that the configuration
    // pointed at it, that the physical device was passed through and that one stream was reported.
    EXPECT_TRUE(g_sampleLog.extensionWasZero);
    EXPECT_TRUE(g_sampleLog.configPointsAtExtension);
    EXPECT_EQ(node->physicalDevice, g_sampleLog.physicalDevice);
    EXPECT_EQ(1u, g_sampleLog.streamsReported);
    EXPECT_NE(nullptr, KzStreamClassHwDeviceExtension(fdo));

    EXPECT_EQ(STATUS_SUCCESS, machine.SurpriseRemoveDevice(node));
    const auto log = KzStreamClassSrbLog(fdo);  // the device goes at remove
    EXPECT_EQ(STATUS_SUCCESS, machine.RemoveDevice(node));
    EXPECT_TRUE(node->removed);
    // The stream class log was copied before RemoveDevice, so it ends at SRB_SURPRISE_REMOVAL; the
    // minidriver's own log below also holds the SRB_UNINITIALIZE_DEVICE that removal sent.
    EXPECT_EQ((std::vector<SRB_COMMAND>{SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO,
                                        SRB_INITIALIZATION_COMPLETE, SRB_SURPRISE_REMOVAL}),
              Commands(log));
    EXPECT_EQ((std::vector<SRB_COMMAND>{SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO,
                                        SRB_INITIALIZATION_COMPLETE, SRB_SURPRISE_REMOVAL,
                                        SRB_UNINITIALIZE_DEVICE}),
              g_sampleLog.commands);

    // Unloading after removal must leave nothing behind, and it must run the sample's unload
    // routine.
    const KzUnloadReport report = machine.UnloadDriver(kService);
    EXPECT_TRUE(report.Clean()) << report.Describe();
    EXPECT_TRUE(g_sampleLog.unloaded);
}

TEST_F(MachineTest, FailedInitializeRemovesTheDeviceWithoutUninitialize) {
    KzMachine machine;
    ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver(kService, SampleMinidriverEntry));
    // Initialize is made to fail before the device starts; AddDevice is given one empty access
    // range, which the sample counts.
    g_sampleOptions.initializeStatus = STATUS_IO_DEVICE_ERROR;
    const ACCESS_RANGE range{};
    KzDeviceNode* node = machine.AddDevice(kService, {range});
    ASSERT_NE(nullptr, node);
    // StartDevice returns the minidriver's status and the machine removes the node itself; only
    // SRB_INITIALIZE_DEVICE is logged, so no uninitialize follows a failed initialize, and the
    // unload is still clean.
    EXPECT_EQ(STATUS_IO_DEVICE_ERROR, machine.StartDevice(node));
    EXPECT_TRUE(node->removed);
    EXPECT_EQ(1u, g_sampleLog.accessRanges);
    EXPECT_EQ(std::vector<SRB_COMMAND>{SRB_INITIALIZE_DEVICE}, g_sampleLog.commands);
    const KzUnloadReport unload = machine.UnloadDriver(kService);
    EXPECT_TRUE(unload.Clean()) << unload.Describe();
}

TEST_F(MachineTest, UnloadReportsWhatTheDriverLeftBehind) {
    KzMachine machine;
    // Each case loads and unloads on one machine: one leaks a pool block at unload, the other
    // never chains to the stream class unload. Both must leave exactly one block and a description
    // that names "Leak" or "SCdr".
    struct Case {
        const char* what;
        bool leak;
        bool chain;
    };
    for (const Case c :
         {Case{"a pool block", true, true}, Case{"no chained unload", false, false}}) {
        // SetUp runs once per test, not once per case, so the options are reset for each round.
        g_sampleOptions = SampleMinidriverOptions{};
        g_sampleOptions.leakAtUnload = c.leak;
        g_sampleOptions.chainUnload = c.chain;
        ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver(kService, SampleMinidriverEntry));
        const KzUnloadReport report = machine.UnloadDriver(kService);
        EXPECT_FALSE(report.Clean()) << c.what;
        ASSERT_EQ(1u, report.leakedPool.size()) << c.what;
        EXPECT_NE(std::string::npos, report.Describe().find(c.leak ? "Leak" : "SCdr")) << c.what;
    }
    KzPoolReset();  // the blocks the faulty loads left
    // Both rounds ended with an unload, so a third UnloadDriver finds no driver for the service
    // and reports STATUS_NOT_FOUND.
    EXPECT_EQ(STATUS_NOT_FOUND, machine.UnloadDriver(kService).status);
}

TEST_F(MachineTest, FailedEntryLeavesNothingLoaded) {
    KzMachine machine;
    // The mark is taken before the load, so the leak report covers only what this failed load
    // allocated.
    const ULONGLONG mark = KzPoolMark();
    KzPoolFailNthAllocation(1);  // the kit's driver object
    // The failed entry leaves no driver registered and nothing in the pool after the mark, and
    // AddDevice returns null for a service with no driver.
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, machine.LoadDriver(kService, SampleMinidriverEntry));
    EXPECT_EQ(nullptr, machine.Driver(kService));
    EXPECT_EQ("", KzPoolLeakReport(mark));
    EXPECT_EQ(nullptr, machine.AddDevice(kService));
}

TEST_F(MachineTest, SrbCompletedTwiceIsABugCheck) {
    // The machine is built inside the death block, so the bug check ends only the child process;
    // its message must contain "completed a second time".
    EXPECT_DEATH(
        {
            KzMachine machine;
            machine.LoadDriver(kService, SampleMinidriverEntry);
            g_sampleOptions.completeTwice = true;
            machine.StartDevice(machine.AddDevice(kService));
        },
        "completed a second time");
}

// What a machine's registry holds after a driver's load, a device's report and start, values
// written through the machine and a removal.
std::string RegistryOfADriversStart(KzMachine& machine) {
    const std::u16string parameters = KzMachine::ServiceKeyPath(kService) + u"\\Parameters";
    // The package fields are fixed, so every call of this helper installs the same entries and its
    // returned text can be compared whole.
    KzDriverPackage package;
    package.service = kService;
    package.driverFile = "sample.sys";
    package.driverVersion = "1.2.3.4";
    package.deviceDescription = [](std::uint16_t) { return std::string("A device"); };
    machine.InstallDriverPackage(std::move(package));
    EXPECT_EQ(STATUS_SUCCESS, machine.LoadDriver(kService, SampleMinidriverEntry));
    g_sampleOptions.streamDescriptorSize = sizeof(HW_STREAM_DESCRIPTOR);
    KzDeviceNode* node = machine.AddDevice(kService);
    EXPECT_NE(nullptr, node);
    KzBusDeviceReport report;
    report.service = kService;
    report.vendorId = 0x1234;
    report.productId = 0x0042;
    report.physicalDevice = node->physicalDevice;
    // The vendor and product ids are reported for the node's physical device; the returned
    // instance id must be non-empty, and ForgetBusDevice later takes it back.
    const std::string instanceId = machine.ReportBusDevice(report);
    EXPECT_FALSE(instanceId.empty());
    EXPECT_EQ(STATUS_SUCCESS, machine.StartDevice(node));
    machine.Registry().SetDword(parameters, u"ppu", 6);
    machine.Registry().SetString(parameters, u"Name", u"sample");
    EXPECT_EQ(STATUS_SUCCESS, machine.SurpriseRemoveDevice(node));
    EXPECT_EQ(STATUS_SUCCESS, machine.RemoveDevice(node));
    machine.ForgetBusDevice(instanceId);
    const KzUnloadReport unload = machine.UnloadDriver(kService);
    EXPECT_TRUE(unload.Clean()) << unload.Describe();
    // The text is taken after removal and unload, so it holds only what outlasts a driver's whole
    // life on the machine.
    return machine.Registry().SaveToText();
}

// A registry kept across machines: each machine starts it from a fresh registry's keys, whatever
// the one before it left, and ends reading back what a machine of its own registry would.
TEST_F(MachineTest, AMachineOnALentRegistryStartsAsOnAFreshOne) {
    std::string fresh;
    {
        KzMachine machine;
        // The reference text: what a machine with a registry of its own ends with.
        fresh = RegistryOfADriversStart(machine);
    }
    // The registry outlives both rounds; each machine is given it through settings.registry.
    KzRegistry lent;
    for (int round = 0; round < 2; ++round) {
        {
            KzMachineSettings settings;
            settings.registry = &lent;
            KzMachine machine(settings);
            EXPECT_EQ(&lent, &machine.Registry());
            // While the machine lives, its lent registry is the active one; after destruction none
            // is.
            EXPECT_EQ(&lent, KzRegistryActive());
            EXPECT_EQ(fresh, RegistryOfADriversStart(machine));
            // A key left under another service after the helper; it stays in the lent registry
            // (checked below), yet the second round's helper must still return exactly the
            // reference text.
            machine.Registry().SetDword(KzMachine::ServiceKeyPath(u"Other") + u"\\Left", u"v", 1);
        }
        EXPECT_EQ(nullptr, KzRegistryActive());
        EXPECT_TRUE(lent.KeyExists(KzMachine::ServiceKeyPath(u"Other") + u"\\Left"));
    }
}

TEST_F(MachineTest, SettingsReachThePlatform) {
    {
        // With windows6OrLater false, version 6.0 is reported unavailable; with a 32-bit process
        // made current by the scope, IoIs32bitProcess with a null IRP answers for that process.
        KzMachine machine({.registryFile = {}, .windows6OrLater = false});
        EXPECT_FALSE(IoIsWdmVersionAvailable(6, 0));
        KzProcess* host = machine.CreateProcess(u"host.exe", 32);
        KzProcessScope scope(host);
        EXPECT_TRUE(IoIs32bitProcess(nullptr));
    }
    // Built after the first machine is gone, a default machine reports version 6.0 available
    // again, so the setting does not outlast its machine.
    KzMachine machine;
    EXPECT_TRUE(IoIsWdmVersionAvailable(6, 0));
}

}  // namespace
