// The device manager on the simulated machine, as a 32-bit and as a 64-bit
// control program: the description list, the change callbacks, the driver
// versions, the filter lookup, and its start and stop.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/manager/kz_filter_lookup.h"
#include "devmgr/support/kzdm_trace.h"
#include "devmgr/tests/support/control_names.h"
#include "devmgr/tests/support/devmgr_machine.h"
#include "platform/kernel/machine_thread.h"
#include "shared/kz_client_ids.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_unassigned_product.h"
#include "shared/kz_user_results.h"

namespace {

// The driver file's version 4.1.1.8 packed: 4, 0 and 1, build 1, letter 'h'
// (the version the driver itself answers).
constexpr std::uint32_t kInstalledDriverVersion = 0x04010168;

std::string Describe(const ChangeRecord& r) {
    return (r.connected ? "+" : "-") + std::string(r.description->name) + "/" +
           std::to_string(r.description->typeCode);
}

class DeviceManagerTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(DeviceManagerTest, FollowsDevicesPresentAtStartThenArrivalsAndRemovals) {
    DevMgrMachine world(GetParam());
    KzSimUsbDevice* brenlow = world.Plug(KZ_PID_BRENLOW);
    world.Plug(KZ_PID_CATRIXQE_LIVE);  // the driver serves one device: this one does not start
    KzDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_NE(manager, nullptr);
    ChangeJournal journal;
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);
    ASSERT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);

    // The unit with a guitar port has a second description of the port's type.
    ASSERT_EQ(manager->GetNumDevices(), 3u);
    KzDeviceDescription* unit = manager->GetDevice(0);
    KzDeviceDescription* live = manager->GetDevice(1);
    KzDeviceDescription* port = manager->GetDevice(2);
    EXPECT_EQ(manager->GetDevice(3), nullptr);
    EXPECT_STREQ(unit->name, "Brenlow");
    EXPECT_EQ(unit->vendorId, KZ_USB_VENDOR_ID);
    EXPECT_EQ(unit->productId, KZ_PID_BRENLOW);
    EXPECT_EQ(unit->typeCode, 0x80001u);
    EXPECT_STREQ(live->name, "Kezmar CatrixQe Live");
    EXPECT_EQ(live->typeCode, 0x3000Au);
    EXPECT_STREQ(port->name, "Kezmar CatrixQe Live");
    EXPECT_EQ(port->typeCode, 0x70000u);
    EXPECT_STREQ(port->uniqueName, live->uniqueName);
    for (KzDeviceDescription* d : {unit, live, port}) {
        EXPECT_EQ(d->driverVersion.Value(), kInstalledDriverVersion) << d->name;
    }
    // A driver from 2.0.8.9a on takes the current control; the CatrixQe Live
    // and its port take theirs, whether or not the driver started the unit.
    EXPECT_NE(dynamic_cast<KzBrenControl2*>(unit->CurrentControl()), nullptr);
    EXPECT_NE(dynamic_cast<KzQeControl*>(live->CurrentControl()), nullptr);
    EXPECT_NE(dynamic_cast<KzQeLiveQoControl*>(port->CurrentControl()), nullptr);
    KzVersion version;
    EXPECT_EQ(manager->GetDeviceDriverVersion(version, KZ_USB_VENDOR_ID, KZ_PID_BRENLOW).Value(),
              kInstalledDriverVersion);
    EXPECT_EQ(manager->GetDeviceDriverVersion(version, KZ_USB_VENDOR_ID, KZ_PID_ROAN).Value(), 0u);

    world.Plug(KZ_PID_VELLOQ_OCHRE);
    ASSERT_TRUE(journal.WaitFor(4));
    world.Unplug(brenlow);
    ASSERT_TRUE(journal.WaitFor(5));
    ASSERT_EQ(manager->GetNumDevices(), 4u);
    KzDeviceDescription* added = manager->GetDevice(3);
    EXPECT_STREQ(added->name, "Kezmar Velloq Ochre");
    EXPECT_EQ(added->typeCode, 0x80004u);
    EXPECT_TRUE(added->HasController());
    // A removed device keeps its description, without a control.
    EXPECT_FALSE(unit->HasController());
    std::uint32_t result = 0;
    EXPECT_EQ(unit->AcquireService(KZ_SERVICE_BW_AUDIO, &result), nullptr);
    EXPECT_EQ(result, KZ_E_DEVICE_NOT_OPEN);

    std::vector<std::string> heard;
    for (const ChangeRecord& r : journal.Records()) {
        heard.push_back(Describe(r));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"+Brenlow/524289", "+Kezmar CatrixQe Live/196618",
                                               "+Kezmar CatrixQe Live/458752",
                                               "+Kezmar Velloq Ochre/524292", "-Brenlow/524289"}));
    manager->RemoveDeviceChangeCallback(ChangeJournal::Callback, &journal);
    EXPECT_EQ(manager->Stop(), 0u);
    EXPECT_EQ(manager->GetNumDevices(), 0u);
    DestroyDeviceManager();
}

// The filter of a started device answers Kernel Streaming property requests
// of the program; a device whose driver did not start has no filter to find.
TEST_P(DeviceManagerTest, FindsTheFilterOfAStartedDeviceOnly) {
    DevMgrMachine world(GetParam());
    world.Plug(KZ_PID_VELLOQ_ROAN);
    world.Plug(KZ_PID_CATRIXQE);
    char path[KZ_FILTER_PATH_ROOM];
    ASSERT_TRUE(FindFilterPathByDescription("kezmar velloq roan", path));
    const std::string found = path;
    EXPECT_EQ(found.substr(found.size() - 7), "\\global");
    EXPECT_FALSE(FindFilterPathByDescription("Kezmar CatrixQe", path));
    ASSERT_TRUE(FindFilterPathByService("BwWADrv", path));
    EXPECT_EQ(std::string(path).substr(std::string(path).size() - 5), "\\wave");

    HANDLE filter = CreateFileA(found.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(filter, INVALID_HANDLE_VALUE);
    KSP_PIN request{};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_GLOBALCINSTANCES;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    KSPIN_CINSTANCES instances{9, 9};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, &instances,
                                sizeof instances, &returned, nullptr));
    EXPECT_EQ(returned, sizeof instances);
    EXPECT_EQ(instances.PossibleCount, 1u);  // the driver's answer while no pin runs
    EXPECT_EQ(instances.CurrentCount, 0u);
    EXPECT_TRUE(CloseHandle(filter));
}

// Callbacks registered after Start hear of changes only; Stop while devices
// keep arriving ends the monitor by its message, joins it and leaves nothing.
TEST_P(DeviceManagerTest, StopWhileDevicesArriveLeavesNoThreadAndNoLateCallback) {
    DevMgrMachine world(GetParam());
    KzDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_EQ(manager->Start(KZ_CLIENTID_TALIQ), 0u);
    ChangeJournal journal;
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);
    KzMachineThread plugger("plugging devices", [&] {
        for (std::uint16_t pid : {KZ_PID_WREN, KZ_PID_OCHRE, KZ_PID_TAWNY, KZ_PID_SORREL,
                                  KZ_PID_ROAN, KZ_PID_VELLOQ_ASHEN}) {
            world.Plug(pid);
        }
    });
    ASSERT_TRUE(journal.WaitFor(1));
    EXPECT_EQ(manager->Stop(), 0u);
    const std::size_t heardBeforeStopReturned = journal.Records().size();
    plugger.Join();
    EXPECT_EQ(journal.Records().size(), heardBeforeStopReturned);
    EXPECT_EQ(KzWinReportProcess(world.Process()).liveThreads, 0u);
    EXPECT_FALSE(static_cast<KzDeviceManagerWin*>(manager)->MonitorRunning());
    DestroyDeviceManager();
}

INSTANTIATE_TEST_SUITE_P(Programs, DeviceManagerTest, ::testing::Values(32u, 64u),
                         [](const auto& info) { return info.param == 32 ? "Bits32" : "Bits64"; });

// A second arrival notice for a device with descriptions makes no new one:
// it gives each its control back and announces each; a removal announces
// both descriptions of a unit with a guitar port, in list order.
TEST(DeviceManagerNotices, ARepeatedArrivalReattachesControlsAndAnnouncesEachDescription) {
    DevMgrMachine world(64);
    world.Plug(KZ_PID_CATRIX_Z5_LIVE);
    KzDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    ASSERT_EQ(manager->GetNumDevices(), 2u);
    EXPECT_NE(dynamic_cast<KzBrenControl2*>(manager->GetDevice(0)->CurrentControl()), nullptr);
    EXPECT_NE(dynamic_cast<KzQeLiveQoControl*>(manager->GetDevice(1)->CurrentControl()), nullptr);
    ChangeJournal journal;
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);  // a pair counts once
    manager->AddDeviceChangeCallback(nullptr, &journal);
    const std::string path = manager->GetDevice(0)->uniqueName;
    world.Machine().DeviceDatabase().SetInterfaceState(path, false);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_FALSE(manager->GetDevice(0)->HasController());
    EXPECT_FALSE(manager->GetDevice(1)->HasController());
    world.Machine().DeviceDatabase().SetInterfaceState(path, true);
    ASSERT_TRUE(journal.WaitFor(4));
    EXPECT_EQ(manager->GetNumDevices(), 2u);
    EXPECT_TRUE(manager->GetDevice(0)->HasController());
    EXPECT_TRUE(manager->GetDevice(1)->HasController());
    const auto records = journal.Records();
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].description, manager->GetDevice(static_cast<std::uint32_t>(i % 2)));
        EXPECT_EQ(records[i].connected, i >= 2);
    }
    DestroyDeviceManager();
}

// A window procedure of the program's own that holds the monitor's window
// creation up until Start has given up waiting for it, as a slow system
// would: Start says so in its trace before it waits for the monitor to end.
HANDLE g_startGaveUp = nullptr;

void WatchTrace(const char* text, std::uint32_t, void*) {
    if (std::string(text) == "KzDeviceManagerWin Failed to start monitor thread.\n") {
        SetEvent(g_startGaveUp);
    }
}

LRESULT SlowCreateProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        WaitForSingleObject(g_startGaveUp, 60000);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(DeviceManagerStart, AMonitorNotReadyInTimeIsEndedAndJoinedAndStartStillAnswersZero) {
    DevMgrMachine world(32);
    world.Plug(KZ_PID_BRENLOW);
    g_startGaveUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    KzDMSetTraceSink(WatchTrace, nullptr);
    // The class name is taken already, so the monitor's window gets this procedure.
    WNDCLASSA slow{};
    slow.lpfnWndProc = SlowCreateProc;
    slow.hInstance = GetModuleHandleA(nullptr);
    slow.lpszClassName = KZ_HW_MONITOR_CLASS;
    ASSERT_NE(RegisterClassA(&slow), 0);
    KzDeviceMgrBase* manager = GetDeviceManager();
    ChangeJournal journal;
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);
    EXPECT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    EXPECT_EQ(KzWinReportProcess(world.Process()).liveThreads, 0u);
    EXPECT_FALSE(static_cast<KzDeviceManagerWin*>(manager)->MonitorRunning());
    EXPECT_EQ(manager->GetNumDevices(), 1u);  // found before the monitor was started
    ASSERT_TRUE(journal.WaitFor(1));
    world.Plug(KZ_PID_SORREL);  // nobody follows changes now
    EXPECT_EQ(manager->GetNumDevices(), 1u);
    EXPECT_EQ(journal.Records().size(), 1u);
    DestroyDeviceManager();
    KzDMSetTraceSink(nullptr, nullptr);
    CloseHandle(g_startGaveUp);
    // The monitor that gave up took its class with it when it ended.
    EXPECT_FALSE(UnregisterClassA(KZ_HW_MONITOR_CLASS, GetModuleHandleA(nullptr)));
}

// Every model, alone on the machine with its driver started: its
// descriptions, their type codes and names, and the filter its control
// looks for is the one the installation made.
class EveryModel : public ::testing::TestWithParam<KzProductInfo> {};

}  // namespace

// Product rows print as their model name (the type lives at global scope).
void PrintTo(const KzProductInfo& product, std::ostream* os) {
    *os << product.name;
}

namespace {

TEST_P(EveryModel, GetsItsDescriptionsAndFindsItsFilter) {
    const std::uint16_t pid = GetParam().productId;
    DevMgrMachine world(64);
    world.Plug(pid);
    KzDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    const bool port = pid == KZ_PID_CATRIXQE_LIVE || pid == KZ_PID_BASS_CATRIXQE_LIVE ||
                      pid == KZ_PID_CATRIX_Z5_LIVE || pid == KZ_PID_CATRIX_Z5_PRO ||
                      pid == KZ_PID_CATRIX_JALO5;
    ASSERT_EQ(manager->GetNumDevices(), port ? 2u : 1u);
    KzDeviceDescription* unit = manager->GetDevice(0);
    EXPECT_EQ(unit->productId, pid);
    EXPECT_EQ(unit->typeCode, DescriptionTypeFromPID(pid));
    EXPECT_EQ(std::string(unit->name), KzSimDeviceDescription(pid));
    EXPECT_EQ(unit->driverVersion.Value(), kInstalledDriverVersion);
    EXPECT_TRUE(unit->HasController());
    if (port) {
        EXPECT_EQ(manager->GetDevice(1)->typeCode, 0x70000u);
        EXPECT_TRUE(manager->GetDevice(1)->HasController());
    }
    // The guitar port's control uses no filter of its own.
    if (const char* filterName = ControlFilterName(unit->CurrentControl())) {
        char path[KZ_FILTER_PATH_ROOM];
        EXPECT_TRUE(FindFilterPathByDescription(filterName, path)) << filterName;
    }
    DestroyDeviceManager();
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModel, ::testing::ValuesIn(kKzProducts),
                         [](const auto& info) {
                             std::string name(info.param.name);
                             std::erase(name, ' ');
                             return name;
                         });

// The driver's version as its installation gives it: the file's version
// resource first, else the class key's "DriverVersion" text; the Velloq Roan
// takes the older control below 2.8.9 with the letter 'a'.
struct VersionCase {
    const char* label;
    bool withFile;
    const char* driverVersion;
    std::uint32_t packed;
    bool olderControl;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.label;
}

class InstalledVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(InstalledVersion, IsReadAndChoosesTheControl) {
    const VersionCase& c = GetParam();
    DevMgrMachine world(32);
    KzDriverPackage package = KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME);
    if (!c.withFile) {
        package.driverFile.clear();
    }
    package.driverVersion = c.driverVersion;
    world.Machine().InstallDriverPackage(package);
    world.Plug(KZ_PID_VELLOQ_ROAN);
    KzDeviceMgrBase* manager = GetDeviceManager();
    ASSERT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    ASSERT_EQ(manager->GetNumDevices(), 1u);
    KzDeviceDescription* unit = manager->GetDevice(0);
    EXPECT_EQ(unit->driverVersion.Value(), c.packed);
    EXPECT_EQ(dynamic_cast<KzBrenControl*>(unit->CurrentControl()) != nullptr, c.olderControl);
    DestroyDeviceManager();
}

INSTANTIATE_TEST_SUITE_P(
    Installations, InstalledVersion,
    ::testing::Values(VersionCase{"FileBeforeText", true, "2.8.9.0", kInstalledDriverVersion,
                                  false},
                      VersionCase{"Text289", false, "2.8.9.0", 0x02080900, true},
                      VersionCase{"Text289a", false, "2.8.9.1", 0x02080961, false},
                      VersionCase{"AllZero", false, "0.0.0.0", KZ_VERSION_NONE, false},
                      VersionCase{"Neither", false, "", KZ_VERSION_NONE, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A device of another maker, or with the unassigned product id, makes no
// description and no callback.
TEST(DeviceManagerFilter, IgnoresOtherVendorsAndUnsupportedProducts) {
    DevMgrMachine world(64);
    KzSimUsbDevice* brenlow = world.Plug(KZ_PID_BRENLOW);
    using Ids = std::pair<std::uint16_t, std::uint16_t>;
    for (auto [vendor, product] :
         {Ids{0x1234, KZ_PID_BRENLOW}, Ids{KZ_USB_VENDOR_ID, KZ_PID_UNASSIGNED},
          Ids{KZ_USB_VENDOR_ID, 0x7777}}) {
        KzBusDeviceReport report;
        report.service = KZ_DRIVER_SERVICE_NAME;
        report.vendorId = vendor;
        report.productId = product;
        report.physicalDevice = brenlow->PhysicalDevice();
        EXPECT_FALSE(world.Machine().ReportBusDevice(report).empty());
    }
    KzDeviceMgrBase* manager = GetDeviceManager();
    ChangeJournal journal;
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);
    ASSERT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    EXPECT_EQ(manager->GetNumDevices(), 1u);
    EXPECT_EQ(journal.Records().size(), 1u);
    DestroyDeviceManager();
    for (const auto& device : world.Machine().DeviceDatabase().Snapshot()) {
        if (device.instanceId != world.InstanceId(brenlow)) {
            world.Machine().ForgetBusDevice(device.instanceId);
        }
    }
}

// On the old system family two units of one model have one unique name:
// the first keeps the description and takes the newer driver version.
TEST(DeviceManagerOldWindows, TwoUnitsOfOneModelKeepOneDescriptionWithTheNewerVersion) {
    DevMgrMachine world(32);
    KzDriverPackage package = KzSimAudioDriverPackage(KZ_DRIVER_SERVICE_NAME);
    package.driverFile.clear();
    world.Machine().InstallDriverPackage(package);
    world.Plug(KZ_PID_OCHRE);
    world.Plug(KZ_PID_OCHRE);
    // The old family keeps driver keys under the services' class key.
    int index = 0;
    for (const char* version : {"", "3.1.2.1"}) {
        char key[160];
        std::snprintf(key, sizeof key,
                      "\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Services\\Class\\"
                      "{4d36e96c-e325-11ce-bfc1-08002be10318}\\%04d",
                      index++);
        world.Machine().Registry().CreateKey(KzToU16(std::string_view(key)));
        if (*version != '\0') {
            world.Machine().Registry().SetString(KzToU16(std::string_view(key)), u"DriverVersion",
                                                 KzToU16(std::string_view(version)));
        }
    }
    KzWinSetVersion(4, 10);
    KzDeviceMgrBase* manager = GetDeviceManager();
    ChangeJournal journal;
    manager->AddDeviceChangeCallback(ChangeJournal::Callback, &journal);
    ASSERT_EQ(manager->Start(KZ_CLIENTID_CONTROL_PANEL), 0u);
    KzWinResetVersion();
    ASSERT_EQ(manager->GetNumDevices(), 1u);
    EXPECT_STREQ(manager->GetDevice(0)->uniqueName, "VID_2E1A&PID_4016");
    EXPECT_EQ(manager->GetDevice(0)->driverVersion.Value(), 0x03010261u);
    EXPECT_EQ(journal.Records().size(), 1u);
    DestroyDeviceManager();
}

}  // namespace
