// The simulated machine: set-up of the platform's global state, driver load
// and unload with the leak report, and Plug and Play.
#include "sim/machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/io/irp.h"
#include "platform/io/mdl.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/system_thread.h"
#include "platform/kernel/verifier.h"
#include "platform/uxtheme/uxtheme.h"
#include "platform/win32/guid_text.h"

namespace {

// The one running machine: the constructor claims it with a compare-and-exchange from null, the
// destructor stores null as its last step, and Current() reads it.
std::atomic<KzMachine*> g_current{nullptr};

// The machine's bus driver answers Plug and Play and power requests for the
// physical device objects it makes: every state change succeeds.
NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp) {
    // Only these four minor functions are answered with success; any other keeps the status its
    // sender preset, which SendPnp sets to STATUS_NOT_SUPPORTED.
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;  // not handled: the status stays as the sender set it
    }
    // Read before completing, because once completed the IRP belongs to its sender again, and
    // SendPnp frees it after the wait.
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusPower(PDEVICE_OBJECT, PIRP irp) {
    // The next power request is released before this one completes; every power request succeeds.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Copies at most 63 units and terminates them; Length counts bytes without the terminator,
// MaximumLength is the whole 128-byte storage. Example: u"\\Driver\\KzSimBus" is 16 units, so
// Length is 32.
void SetName(WCHAR (&storage)[64], UNICODE_STRING& name, std::u16string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 63);
    std::memcpy(storage, text.data(), n * sizeof(WCHAR));
    storage[n] = 0;
    name = UNICODE_STRING{static_cast<USHORT>(n * sizeof(WCHAR)), sizeof(storage), storage};
}

PDRIVER_OBJECT NewDriverObject(std::u16string_view service) {
    // Released through ObDereferenceObject: on a failed entry, at unload, or for the bus driver in
    // the destructor.
    auto* driver = new DRIVER_OBJECT;
    SetName(driver->nameStorage, driver->DriverName,
            std::u16string(u"\\Driver\\") + std::u16string(service));
    SetName(driver->serviceStorage, driver->DriverExtension->ServiceKeyName, service);
    return driver;
}

// The interface class of every USB device (the bus enables it for each device it reports).
constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// The setup class of sound, video and game controllers, which the package installs into.
constexpr GUID kMediaClass = {
    0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Package driver file names are appended to this to give the file store path.
constexpr char kDriversDirectory[] = "C:\\Windows\\System32\\Drivers\\";

// Four upper-case, zero-padded hex digits: 0x1A gives "001A".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Examples: "device object \\Device\\X still exists", or "device object still exists" for an
// unnamed one.
std::string DescribeDevice(PDEVICE_OBJECT device) {
    std::string text = "device object";
    if (device->name.Length != 0) {
        // Two appends, not `" " + name`: GCC 12 at -O3 falsely warns of an overlapping copy
        // there (-Wrestrict).
        text += ' ';
        text += KzToUtf8(KzToU16(&device->name));
    }
    return text + " still exists";
}

}  // namespace

// poolMark and handlesAtLoad are the baselines that UnloadDriver measures leaked pool and handles
// against.
struct KzMachine::LoadedDriver {
    std::u16string service;
    PDRIVER_OBJECT driver = nullptr;
    ULONGLONG poolMark = 0;
    std::size_t handlesAtLoad = 0;
};

// One line per finding, so a clean report yields an empty text; leakedMappings is appended as it
// comes, with its own line ends.
std::string KzUnloadReport::Describe() const {
    std::string text;
    if (status != STATUS_SUCCESS) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "unload status 0x%08X\n", static_cast<unsigned>(status));
        text += buf;
    }
    for (const auto& d : leakedDevices) {
        text += d + "\n";
    }
    for (const auto& p : leakedPool) {
        text += "leaked pool: " + p + "\n";
    }
    text += leakedMappings;
    if (handlesLeftOpen != 0) {
        text += std::to_string(handlesLeftOpen) + " kernel handle(s) left open\n";
    }
    if (threadsStillRunning != 0) {
        text += std::to_string(threadsStillRunning) + " system thread(s) still running\n";
    }
    return text;
}

// registry_ binds to the lent registry or to the one made here; ownRegistry_ is declared before
// registry_ in the class, which is what makes it exist when registry_ is bound.
KzMachine::KzMachine(KzMachineSettings settings)
    : settings_(std::move(settings)),
      ownRegistry_(settings_.registry != nullptr ? nullptr : std::make_unique<KzRegistry>()),
      registry_(settings_.registry != nullptr ? *settings_.registry : *ownRegistry_) {
    KzMachine* expected = nullptr;
    // A second live machine would fight over the platform's global state, so it aborts the
    // process.
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fprintf(stderr, "KzMachine: a second machine while one runs\n");
        std::abort();
    }
    // Only a lent registry can hold keys from before; one of the machine's own starts fresh.
    if (settings_.registry != nullptr) {
        registry_.Reset();
    }
    // A speed of zero or below falls back to 1.0.
    KzClockSetSpeed(settings_.clockSpeed > 0 ? settings_.clockSpeed : 1.0);
    KzClockSetMode(settings_.realTime ? KzClockMode::RealTime : KzClockMode::Virtual);
    if (settings_.startOnClockPeriod) {
        KzClockAdvanceToMultipleOf(KZ_MACHINE_CLOCK_PERIOD);
    }
    KzSetWindowsVersion6OrLater(settings_.windows6OrLater);
    // A missing file is not an error: the machine starts empty and SaveRegistry writes the file at
    // the end.
    if (!settings_.registryFile.empty() && std::filesystem::exists(settings_.registryFile)) {
        std::string why;
        if (!registry_.LoadFromFile(settings_.registryFile, &why)) {
            // Never saved over: the file may hold settings worth mending, or
            // be some other file given by mistake.
            registryFileRefused_ = true;
            std::fprintf(stderr,
                         "KzMachine: registry file %s refused (%s); it is left as it is and the "
                         "machine starts with an empty registry\n",
                         settings_.registryFile.c_str(), why.c_str());
        }
    }
    // These make the machine's stores the ones platform calls reach; the destructor sets each back
    // to null.
    KzRegistrySetActive(&registry_);
    KzNamespaceSetActive(&namespace_);
    KzDeviceDatabaseSetActive(&deviceDatabase_);
    KzFileStoreSetActive(&files_);
    if (settings_.disk) {
        std::string why;
        // When the folder cannot be opened the sandbox is never made active, so program file calls
        // fail.
        if (sandbox_.Open(settings_.sandboxFolder, &why)) {
            sandbox_.Keep(settings_.keepSandbox);
            KzFileSandboxSetActive(&sandbox_);
        } else {
            std::fprintf(stderr,
                         "KzMachine: no disk for the programs (%s); their file calls fail\n",
                         why.c_str());
        }
    }
    KzProgramTableSetActive(&programs_);
    // Taking the library out only matters to a disk that an earlier machine left it on: the
    // file store starts empty.
    if (settings_.themeLibrary || sandbox_.IsOpen()) {
        KzThemeLibraryInstall(settings_.themeLibrary);
    }
    if (settings_.gdiplus) {
        // GDI+ is present only as a file entry with a four-part version resource, enough for a
        // program that finds it by version.
        files_.AddFile("C:\\Windows\\System32\\gdiplus.dll", 5, 2, 6002, 18005);
    }
    // The bus driver answers only Plug and Play and power requests, for the physical device
    // objects AddDevice makes.
    busDriver_ = NewDriverObject(u"KzSimBus");
    busDriver_->MajorFunction[IRP_MJ_PNP] = BusPnp;
    busDriver_->MajorFunction[IRP_MJ_POWER] = BusPower;
}

KzMachine::~KzMachine() {
    // Started programs end, and handles the programs left open are closed,
    // while their drivers still run.
    programs_.WaitForAll();
    processes_.clear();
    // Devices go before drivers, so each driver receives its removals while still loaded.
    for (auto& node : devices_) {
        if (!node->removed) {
            RemoveDevice(node.get());
        }
    }
    // Unloads from the last loaded back; UnloadDriver erases the entry, which is what ends the
    // loop. Leaks found here are only printed.
    while (!drivers_.empty()) {
        const std::u16string service = drivers_.back()->service;
        const KzUnloadReport report = UnloadDriver(service);
        if (!report.Clean()) {
            std::fprintf(stderr, "KzMachine: unloading %s at shutdown:\n%s",
                         KzToUtf8(service).c_str(), report.Describe().c_str());
        }
    }
    // Physical device objects whose removal never reached the driver are still on the bus; they
    // are deleted here.
    while (busDriver_->DeviceObject != nullptr) {
        IoDeleteDevice(busDriver_->DeviceObject);
    }
    ObDereferenceObject(busDriver_);
    // Saved while the registry is still active; then every global goes back to its default so the
    // next machine starts from scratch.
    SaveRegistry();
    KzRegistrySetActive(nullptr);
    KzNamespaceSetActive(nullptr);
    KzDeviceDatabaseSetActive(nullptr);
    KzFileStoreSetActive(nullptr);
    KzFileSandboxSetActive(nullptr);
    KzProgramTableSetActive(nullptr);
    KzClockReset();
    KzSetWindowsVersion6OrLater(true);
    g_current.store(nullptr);
}

KzMachine* KzMachine::Current() {
    return g_current.load();
}

// False for a refused file; true when there is no file (memory only); otherwise the result of the
// write.
bool KzMachine::SaveRegistry() const {
    if (registryFileRefused_) {
        return false;
    }
    return settings_.registryFile.empty() || registry_.SaveToFile(settings_.registryFile);
}

std::u16string KzMachine::ServiceKeyPath(std::u16string_view service) {
    return u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(service);
}

// Linear and case-insensitive: both sides are upper-cased, so "kzdrv" finds "KzDrv".
KzMachine::LoadedDriver* KzMachine::FindDriver(std::u16string_view service) const {
    const std::u16string key = KzUpcase(service);
    for (const auto& d : drivers_) {
        if (KzUpcase(d->service) == key) {
            return d.get();
        }
    }
    return nullptr;
}

PDRIVER_OBJECT KzMachine::Driver(std::u16string_view service) const {
    LoadedDriver* d = FindDriver(service);
    return d ? d->driver : nullptr;
}

std::vector<std::u16string> KzMachine::LoadedServices() const {
    std::vector<std::u16string> names;
    for (const auto& d : drivers_) {
        names.push_back(d->service);
    }
    return names;
}

NTSTATUS KzMachine::LoadDriver(std::u16string_view service, DriverEntryRoutine entry) {
    // Duplicate names compare case-insensitively; a collision creates no key and runs no entry.
    if (FindDriver(service) != nullptr) {
        return STATUS_OBJECT_NAME_COLLISION;
    }
    registry_.CreateKey(ServiceKeyPath(service));
    auto loaded = std::make_unique<LoadedDriver>();
    loaded->service = std::u16string(service);
    // Baselines are taken before the driver object exists, and earlier view leak records are
    // cleared, so the report covers only this driver's life.
    loaded->poolMark = KzPoolMark();
    loaded->handlesAtLoad = KzObOpenHandleCount();
    KzMmClearViewLeaks();
    loaded->driver = NewDriverObject(service);

    // The path is valid only while the entry runs, as on the real system: a
    // driver must copy what it keeps.
    NTSTATUS status;
    {
        std::u16string path = ServiceKeyPath(service);
        // MaximumLength counts the terminator that u16string keeps after its data.
        UNICODE_STRING registryPath{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                                    static_cast<USHORT>((path.size() + 1) * sizeof(WCHAR)),
                                    path.data()};
        loaded->driver->DriverInit = entry;
        status = entry(loaded->driver, &registryPath);
    }
    KzVerifierAssertPassiveAndUnlocked("after the driver entry");
    // On a failed entry every device object the entry made is deleted and the driver is never
    // recorded; the service key created above stays.
    if (!NT_SUCCESS(status)) {
        while (loaded->driver->DeviceObject != nullptr) {
            IoDeleteDevice(loaded->driver->DeviceObject);
        }
        ObDereferenceObject(loaded->driver);
        return status;
    }
    drivers_.push_back(std::move(loaded));
    return STATUS_SUCCESS;
}

KzUnloadReport KzMachine::UnloadDriver(std::u16string_view service) {
    KzUnloadReport report;
    LoadedDriver* loaded = FindDriver(service);
    // An unknown service returns only STATUS_NOT_FOUND, with every other field empty.
    if (loaded == nullptr) {
        report.status = STATUS_NOT_FOUND;
        return report;
    }
    // Removals go to this service's devices first, so DriverUnload never sees a device that is
    // still attached.
    for (auto& node : devices_) {
        if (!node->removed && KzUpcase(node->service) == KzUpcase(service)) {
            RemoveDevice(node.get());
        }
    }
    PDRIVER_OBJECT driver = loaded->driver;
    if (driver->DriverUnload != nullptr) {
        driver->DriverUnload(driver);
    } else {
        // The teardown still goes on: device objects, pool and handles are reported and cleaned up
        // as for any unload.
        report.status = STATUS_INVALID_DEVICE_REQUEST;  // a driver without unload cannot unload
    }
    KzVerifierAssertPassiveAndUnlocked("after the driver's unload");
    while (driver->DeviceObject != nullptr) {
        // Each device object is described before it is deleted, since deleting it releases its
        // name.
        report.leakedDevices.push_back(DescribeDevice(driver->DeviceObject));
        IoDeleteDevice(driver->DeviceObject);
    }
    // Copied out because the erase below destroys the LoadedDriver that loaded points to; loaded
    // must not be used after it.
    const ULONGLONG mark = loaded->poolMark;
    const std::size_t handlesAtLoad = loaded->handlesAtLoad;
    ObDereferenceObject(driver);
    std::erase_if(drivers_, [loaded](const auto& d) { return d.get() == loaded; });

    // Lists every block outstanding since this load. Example: A loads at mark 10, B at mark 20, B
    // leaks block 25 and reports it at its unload; A's later list since 10 holds 25 again, and the
    // set skips it.
    for (const KzPoolBlockInfo& block : KzPoolOutstandingSince(mark)) {
        if (!reportedLeaks_.insert(block.sequence).second) {
            continue;
        }
        char buf[96];
        std::snprintf(buf, sizeof buf, "tag '%s', %zu bytes (allocation #%llu)",
                      KzPoolTagText(block.tag).c_str(), static_cast<std::size_t>(block.size),
                      static_cast<unsigned long long>(block.sequence));
        report.leakedPool.push_back(buf);
    }
    // Read and then cleared, so the next unload reports only what is left after this one.
    report.leakedMappings = KzMmViewLeakReport();
    KzMmClearViewLeaks();
    // Counts every system thread still alive, not only this driver's.
    report.threadsStillRunning = KzSystemThreadsAlive();
    const std::size_t handles = KzObOpenHandleCount();
    // Clamped to zero when fewer handles are open now than at load.
    report.handlesLeftOpen = handles > handlesAtLoad ? handles - handlesAtLoad : 0;
    return report;
}

KzDeviceNode* KzMachine::AttachDriver(std::u16string_view service, PDEVICE_OBJECT physicalDevice,
                                      bool owned, std::vector<ACCESS_RANGE> accessRanges) {
    LoadedDriver* loaded = FindDriver(service);
    PDRIVER_ADD_DEVICE addDevice = loaded ? loaded->driver->DriverExtension->AddDevice : nullptr;
    // Anything but exactly STATUS_SUCCESS from AddDevice counts as failure; an owned physical
    // device object is then deleted, one lent by another bus is left to it.
    if (addDevice == nullptr || addDevice(loaded->driver, physicalDevice) != STATUS_SUCCESS) {
        if (owned) {
            IoDeleteDevice(physicalDevice);
        }
        return nullptr;
    }
    auto node = std::make_unique<KzDeviceNode>();
    node->service = std::u16string(service);
    node->physicalDevice = physicalDevice;
    // After AddDevice the top of the stack is the driver's functional device.
    node->functionalDevice = IoGetAttachedDevice(physicalDevice);
    node->accessRanges = std::move(accessRanges);
    node->ownsPhysicalDevice = owned;
    devices_.push_back(std::move(node));
    return devices_.back().get();
}

KzDeviceNode* KzMachine::AddDevice(std::u16string_view service,
                                   std::vector<ACCESS_RANGE> accessRanges) {
    if (FindDriver(service) == nullptr) {
        return nullptr;
    }
    char ascii[40];
    // Names run \\Device\\KzSimBus0000, 0001 and so on; the counter moves even when creation
    // fails.
    std::snprintf(ascii, sizeof ascii, "\\Device\\KzSimBus%04u",
                  static_cast<unsigned>(nextBusDevice_++));
    std::u16string name = KzToU16(std::string_view(ascii));
    UNICODE_STRING pdoName;
    RtlInitUnicodeString(&pdoName, name.c_str());
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(busDriver_, 0, &pdoName, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo))) {
        return nullptr;
    }
    // Cleared so the physical device object counts as initialized before the driver attaches above
    // it.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return AttachDriver(service, pdo, true, std::move(accessRanges));
}

KzDeviceNode* KzMachine::AddDevice(std::u16string_view service, PDEVICE_OBJECT physicalDevice) {
    // A lent physical device object is never owned and carries no access ranges.
    if (physicalDevice == nullptr) {
        return nullptr;
    }
    return AttachDriver(service, physicalDevice, false, {});
}

NTSTATUS KzMachine::SendPnp(KzDeviceNode* node, UCHAR minorFunction, bool* sent) {
    // *sent stays false when no IRP could be allocated, which RemoveDevice relies on to keep the
    // node.
    if (sent != nullptr) {
        *sent = false;
    }
    PDEVICE_OBJECT top = IoGetAttachedDevice(node->physicalDevice);
    // Sized for the top device's stack, since the request enters there and travels down.
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (sent != nullptr) {
        *sent = true;
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // what a request nobody handles answers
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minorFunction;
    if (minorFunction == IRP_MN_START_DEVICE) {
        // The device's resources, as the start request carries them here.
        next->Parameters.Others.Argument1 =
            node->accessRanges.empty() ? nullptr : node->accessRanges.data();
        // Ranges travel as pointer and count; an empty list gives null and 0.
        next->Parameters.Others.Argument2 = reinterpret_cast<PVOID>(node->accessRanges.size());
    }
    const NTSTATUS status = KzIoCallDriverAndWait(top, irp);
    IoFreeIrp(irp);
    return status;
}

NTSTATUS KzMachine::StartDevice(KzDeviceNode* node) {
    if (node == nullptr || node->removed) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const NTSTATUS status = SendPnp(node, IRP_MN_START_DEVICE);
    // The node is then removed and left marked removed, so later calls on it return
    // STATUS_NO_SUCH_DEVICE.
    if (!NT_SUCCESS(status)) {
        // Plug and Play removes a device whose start failed.
        RemoveDevice(node);
        return status;
    }
    // started is set before the interfaces, and RemoveDevice and SurpriseRemoveDevice disable them
    // only for a started node.
    node->started = true;
    SetDriverInterfaces(node, true);
    return status;
}

void KzMachine::SetDriverInterfaces(KzDeviceNode* node, bool enabled) {
    // Only nodes with a Plug and Play record and a service with an installed package get
    // interfaces.
    if (node->instanceId.empty()) {
        return;
    }
    auto package = packages_.find(KzUpcase(node->service));
    if (package == packages_.end()) {
        return;
    }
    for (const auto& [interfaceClass, reference] : package->second.interfaces) {
        // RegisterInterface returns the interface path, which the state change is then applied to.
        const std::string path = deviceDatabase_.RegisterInterface(node->instanceId, interfaceClass,
                                                                   reference, node->physicalDevice);
        deviceDatabase_.SetInterfaceState(path, enabled);
    }
}

NTSTATUS KzMachine::StopDevice(KzDeviceNode* node) {
    if (node == nullptr || node->removed) {
        return STATUS_NO_SUCH_DEVICE;
    }
    const NTSTATUS status = SendPnp(node, IRP_MN_STOP_DEVICE);
    // started drops whatever the driver answers; the interfaces stay enabled here.
    node->started = false;
    return status;
}

NTSTATUS KzMachine::SurpriseRemoveDevice(KzDeviceNode* node) {
    if (node == nullptr || node->removed) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (node->started) {
        SetDriverInterfaces(node, false);
    }
    bool sent = false;
    const NTSTATUS status = SendPnp(node, IRP_MN_SURPRISE_REMOVAL, &sent);
    // Sticky: once a surprise removal has reached the driver the flag stays set, even if a later
    // one cannot be sent.
    node->surpriseRemoved = node->surpriseRemoved || sent;
    return status;
}

NTSTATUS KzMachine::RemoveDevice(KzDeviceNode* node) {
    if (node == nullptr || node->removed) {
        return STATUS_NO_SUCH_DEVICE;
    }
    if (node->started) {
        SetDriverInterfaces(node, false);
    }
    bool sent = false;
    const NTSTATUS status = SendPnp(node, IRP_MN_REMOVE_DEVICE, &sent);
    if (!sent) {
        return status;  // the driver still has the device: deleting the node would leak its part
    }
    // The node stays in devices_ marked removed, so pointers callers hold stay valid.
    DeleteNode(node);
    return status;
}

void KzMachine::DeleteNode(KzDeviceNode* node) {
    // The functional driver detached itself at remove; the bus deletes its own device.
    if (node->ownsPhysicalDevice && node->physicalDevice != nullptr) {
        // The physical device object's link upward is cleared before its deletion, since the
        // functional device is already gone.
        node->physicalDevice->AttachedDevice = nullptr;
        IoDeleteDevice(node->physicalDevice);
    }
    // Also cleared for a lent physical device object, which its own bus deletes.
    node->physicalDevice = nullptr;
    node->functionalDevice = nullptr;
    node->started = false;
    node->removed = true;
}

KzProcess* KzMachine::CreateProcess(std::u16string name, unsigned wordSize) {
    // Any word size other than 32 becomes 64; processes live until the destructor clears them.
    processes_.push_back(std::make_unique<KzProcess>(std::move(name), wordSize == 32 ? 32 : 64));
    return processes_.back().get();
}

std::u16string KzMachine::ClassKeyPath(std::u16string_view driverKey) {
    return u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\" +
           std::u16string(driverKey);
}

void KzMachine::InstallDriverPackage(KzDriverPackage package) {
    // A package without a file name installs no file; a file without a version gets no version
    // resource.
    if (!package.driverFile.empty()) {
        const std::string path = kDriversDirectory + package.driverFile;
        if (package.fileVersion) {
            const auto& v = *package.fileVersion;
            files_.AddFile(path, v[0], v[1], v[2], v[3]);
        } else {
            files_.AddFileWithoutVersion(path);
        }
    }
    const std::u16string key = KzUpcase(package.service);
    // A later package for the same service, in any case, replaces the earlier; only devices
    // reported after the call see it.
    packages_[key] = std::move(package);
}

std::string KzMachine::ReportBusDevice(const KzBusDeviceReport& report) {
    if (report.physicalDevice == nullptr) {
        return {};
    }
    // Example: vendor 0x0ABC, product 0x0012 gives "USB\\VID_0ABC&PID_0012".
    const std::string ids = "USB\\VID_" + Hex4(report.vendorId) + "&PID_" + Hex4(report.productId);
    char serial[32];
    // The instance id is the hardware id plus a fixed prefix and a counter starting at 1, so ids
    // stay distinct across reports.
    std::snprintf(serial, sizeof serial, "\\5&1f2e3d&0&%u", static_cast<unsigned>(nextInstance_++));
    const std::string instanceId = ids + serial;

    std::map<DWORD, KzDeviceProperty> properties;
    properties[SPDRP_HARDWAREID] =
        KzDeviceProperty::MultiText({ids + "&REV_" + Hex4(report.revision), ids});
    GUID setupClass = GUID_NULL;
    auto package = packages_.find(KzUpcase(report.service));
    if (package != packages_.end()) {
        const KzDriverPackage& p = package->second;
        // With a package: the media setup class, and a driver key "<class GUID text>\\0000" whose
        // number grows with each device reported for a package; without one the device has
        // GUID_NULL and only its hardware ids.
        setupClass = kMediaClass;
        char index[8];
        std::snprintf(index, sizeof index, "%04u", static_cast<unsigned>(nextDriverKey_++));
        const std::string driverKey = KzGuidText(kMediaClass) + "\\" + index;
        const std::u16string classKey = ClassKeyPath(KzToU16(driverKey));
        registry_.CreateKey(classKey);
        if (!p.driverFile.empty()) {
            registry_.SetString(classKey, u"Driver", KzToU16(p.driverFile));
        }
        if (!p.driverVersion.empty()) {
            registry_.SetString(classKey, u"DriverVersion", KzToU16(p.driverVersion));
        }
        if (p.deviceDescription) {
            const std::string description = p.deviceDescription(report.productId);
            properties[SPDRP_DEVICEDESC] = KzDeviceProperty::Text(description);
            registry_.SetString(classKey, u"DriverDesc", KzToU16(description));
        }
        properties[SPDRP_SERVICE] = KzDeviceProperty::Text(KzToUtf8(p.service));
        properties[SPDRP_CLASS] = KzDeviceProperty::Text("MEDIA");
        properties[SPDRP_CLASSGUID] = KzDeviceProperty::Text(KzGuidText(kMediaClass));
        properties[SPDRP_DRIVER] = KzDeviceProperty::Text(driverKey);
        properties[SPDRP_MFG] = KzDeviceProperty::Text(p.manufacturer);
    }
    // A rejected record returns an empty id; the counters have still moved.
    if (!deviceDatabase_.AddDevice(instanceId, setupClass, std::move(properties))) {
        return {};
    }
    // Every reported device, with or without a package, gets the USB device interface, with an
    // empty reference string, enabled at once.
    const std::string path = deviceDatabase_.RegisterInterface(instanceId, kUsbDeviceInterface, "",
                                                               report.physicalDevice);
    deviceDatabase_.SetInterfaceState(path, true);
    return instanceId;
}

void KzMachine::ForgetBusDevice(const std::string& instanceId) {
    // Only the record goes; the device node, if any, is not touched here.
    deviceDatabase_.RemoveDevice(instanceId);
}
