// The simulated machine: one object that owns the registry, the object
// namespace, the loaded drivers and Plug and Play, and the simulated
// processes. While it lives it is the machine that the platform calls reach
// (one machine at a time).
//
// Drivers load from a driver entry given as a function pointer, under a
// service name: the driver's registry path is
// \REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Services\<service>. Unload runs
// the driver's DriverUnload, then reports as a failure whatever the driver
// leaves behind: device objects and pool allocated since the load.
//
// Plug and Play: AddDevice makes a physical device object (the bus's) and
// calls the driver's AddDevice; StartDevice, SurpriseRemoveDevice and
// RemoveDevice send the Plug and Play requests down the device's stack. For
// a stream-class minidriver the stream class turns them into device SRBs.
// The USB host and its simulated devices plug in through sim/usb: a device
// node then carries the simulated device behind its physical device object.
//
// User programs see the machine's devices through SetupAPI: the machine owns
// the device database (platform/win32/device_database.h) and the store of
// installed files, and makes them active. It owns the disk of its programs
// too, a sandbox folder on the host (platform/files/sandbox.h), and makes it
// active: the store's files are files there. A driver package installed with
// InstallDriverPackage stands for the package's INF: when the bus reports a
// device (ReportBusDevice) the machine records it with its hardware ids, the
// package's device description, service and a driver key under the class key
// (holding the package's "Driver" and "DriverVersion" values), and enables its
// USB device interface; a device of that service that starts gets the
// package's interfaces (its Kernel Streaming filter) enabled, which go again
// when it is removed. ForgetBusDevice takes the device out when it leaves the
// bus. Each change is announced to the windows registered for it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/sandbox.h"
#include "platform/io/device_object.h"
#include "platform/io/object_namespace.h"
#include "platform/io/process.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/process/program_table.h"
#include "platform/registry/registry.h"
#include "platform/streamclass/stream_class.h"
#include "platform/win32/device_database.h"
#include "platform/win32/file_store.h"

struct KzMachineSettings {
    // Registry file: loaded at start when it exists, saved at shutdown (and
    // by SaveRegistry). A file that does not load is never written: the
    // machine starts empty and SaveRegistry answers false. Empty: the
    // registry lives in memory only.
    std::string registryFile;
    // What IoIsWdmVersionAvailable(6, 0) answers.
    bool windows6OrLater = true;
    // Real time only: simulated time runs this many times faster than real time.
    double clockSpeed = 1.0;
    // false (the default): virtual time, which moves only when every thread of
    // the machine waits (platform/kernel/clock.h); true: the clock follows real
    // time at clockSpeed, to watch the machine live.
    bool realTime = false;
    // The host folder that holds the programs' drives (made when missing and
    // left there). Empty: a new folder under the host's temporary folder,
    // removed at shutdown unless keepSandbox is set.
    std::string sandboxFolder{};
    bool keepSandbox = false;
    // false: no disk at all (no folder made or opened; every file call of a program fails), for
    // a machine whose programs never touch a file and that is made again and again: a fuzz
    // target's machine for every input, where the disk's folders cost more than its driver's load.
    bool disk = true;
    // A registry of the caller's for the machine, instead of one of its own: the machine brings
    // it back to a fresh registry's keys at its start (KzRegistry::Reset) and leaves it as it
    // stands at its end. For machines made again and again (a fuzz target's for every input):
    // the registry keeps the storage of one machine's keys and values for the next one's.
    // The caller keeps it alive while the machine lives.
    KzRegistry* registry = nullptr;
    // Virtual time only: the machine starts at the next multiple of KZ_MACHINE_CLOCK_PERIOD of
    // simulated time (KzClockAdvanceToMultipleOf). The time line goes on from machine to machine,
    // and one that starts where the last stopped, part of the way through a USB frame or
    // microframe, times its requests and its stream's frames otherwise than after a start on a
    // frame's edge: a machine made again and again for runs that must be the same whatever ran
    // before (a fuzz target's for every input) sets it.
    bool startOnClockPeriod = false;
    // System libraries in the system folder: the theme library (programs may
    // load "uxtheme.dll") and GDI+ ("gdiplus.dll", found by its version
    // resource). Without them a program runs as on a machine that lacks them.
    bool themeLibrary = false;
    bool gdiplus = false;
};

// The period a machine with KzMachineSettings::startOnClockPeriod starts on: 65,536 ms of
// simulated time (100 ns units), a multiple of a USB microframe, a frame and the frame counter's
// eleven bits (2,048 frames).
inline constexpr LONGLONG KZ_MACHINE_CLOCK_PERIOD = 65536LL * 10000;

// What an unload left behind; empty when the driver cleaned up.
struct KzUnloadReport {
    NTSTATUS status = STATUS_SUCCESS;        // STATUS_NOT_FOUND for an unknown service
    std::vector<std::string> leakedDevices;  // device objects still on the driver
    std::vector<std::string> leakedPool;     // "tag 'Xxxx', N bytes" per allocation
    std::size_t threadsStillRunning = 0;     // system threads alive after the unload
    std::size_t handlesLeftOpen = 0;         // kernel handles opened since the load
    // User mappings of pool still live, or left at a process's exit since the load.
    std::string leakedMappings;
    bool Clean() const {
        return status == STATUS_SUCCESS && leakedDevices.empty() && leakedPool.empty() &&
               threadsStillRunning == 0 && handlesLeftOpen == 0 && leakedMappings.empty();
    }
    std::string Describe() const;
};

// One device the machine's bus reported: its physical device object and,
// once the driver added it, the top of its stack.
struct KzDeviceNode {
    std::u16string service;                   // the driver that serves it
    PDEVICE_OBJECT physicalDevice = nullptr;  // the bus's device object
    PDEVICE_OBJECT functionalDevice = nullptr;
    bool started = false;
    bool surpriseRemoved = false;  // the surprise removal reached the driver
    bool removed = false;
    std::vector<ACCESS_RANGE> accessRanges;  // resources (a USB device has none)
    bool ownsPhysicalDevice = true;          // false: a bus of its own (USB host) owns it
    std::string instanceId;                  // its Plug and Play record, when the bus reported one
};

// What a driver package's INF tells Plug and Play about the devices it serves.
struct KzDriverPackage {
    std::u16string service;
    std::string manufacturer;
    // The class key's "Driver" value (a file under C:\Windows\System32\Drivers;
    // empty: no value) and the version resource of that file (none: a file
    // without one). An empty name installs no file.
    std::string driverFile;
    std::optional<std::array<WORD, 4>> fileVersion;
    // The class key's "DriverVersion" value ("a.b.c.d"; empty: no value).
    std::string driverVersion;
    // The device description by product id.
    std::function<std::string(std::uint16_t productId)> deviceDescription;
    // Interfaces the device offers once its driver has started: class and
    // reference string.
    std::vector<std::pair<GUID, std::string>> interfaces;
};

// A device as its bus reports it to Plug and Play.
struct KzBusDeviceReport {
    std::u16string service;  // the driver that will serve it
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t revision = 0;
    PDEVICE_OBJECT physicalDevice = nullptr;
};

class KzMachine {
  public:
    using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

    explicit KzMachine(KzMachineSettings settings = {});
    // Removes every device, unloads every driver, saves the registry.
    ~KzMachine();
    KzMachine(const KzMachine&) = delete;
    KzMachine& operator=(const KzMachine&) = delete;

    const KzMachineSettings& Settings() const { return settings_; }
    KzRegistry& Registry() { return registry_; }
    KzObjectNamespace& Namespace() { return namespace_; }
    bool SaveRegistry() const;
    static std::u16string ServiceKeyPath(std::u16string_view service);

    // Drivers. Load creates the service key when missing, builds the driver
    // object and runs the entry at PASSIVE_LEVEL; a failed entry leaves no
    // driver loaded (the machine deletes the driver object).
    NTSTATUS LoadDriver(std::u16string_view service, DriverEntryRoutine entry);
    PDRIVER_OBJECT Driver(std::u16string_view service) const;
    // Removes the driver's devices first, then unloads it.
    KzUnloadReport UnloadDriver(std::u16string_view service);
    std::vector<std::u16string> LoadedServices() const;

    // Plug and Play. AddDevice answers null when the driver is not loaded or
    // its AddDevice fails.
    KzDeviceNode* AddDevice(std::u16string_view service,
                            std::vector<ACCESS_RANGE> accessRanges = {});
    // The same for a device whose physical device object another bus made
    // (the USB host): the caller keeps owning it; the stream class hands it
    // to the minidriver as PhysicalDeviceObject.
    KzDeviceNode* AddDevice(std::u16string_view service, PDEVICE_OBJECT physicalDevice);
    NTSTATUS StartDevice(KzDeviceNode* node);  // a failed start is followed by a remove
    NTSTATUS StopDevice(KzDeviceNode* node);
    NTSTATUS SurpriseRemoveDevice(KzDeviceNode* node);
    // When the removal request cannot be allocated the device stays (nothing
    // is lost; try again later) and the answer is STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS RemoveDevice(KzDeviceNode* node);
    const std::vector<std::unique_ptr<KzDeviceNode>>& Devices() const { return devices_; }

    // Simulated user processes (word size 32 or 64). Use KzProcessScope to
    // run code as that process.
    KzProcess* CreateProcess(std::u16string name, unsigned wordSize);
    // The programs that CreateProcess and ShellExecute start by path, and
    // what they started; the machine waits for started programs to end
    // before it shuts down.
    KzProgramTable& Programs() { return programs_; }

    // Plug and Play's view for SetupAPI (see the top of this file).
    KzDeviceDatabase& DeviceDatabase() { return deviceDatabase_; }
    KzFileStore& Files() { return files_; }
    // The programs' disk and its host folder (HostFolder()). When it could not
    // be made (IsOpen() false) the file calls answer ERROR_PATH_NOT_FOUND.
    KzFileSandbox& Sandbox() { return sandbox_; }
    // Writes the package's driver file; devices reported for its service
    // from now on are installed with it.
    void InstallDriverPackage(KzDriverPackage package);
    // Records the device and enables its USB device interface (class
    // GUID_DEVINTERFACE_USB_DEVICE); answers its instance id
    // ("USB\VID_xxxx&PID_xxxx\..."), empty when the report lacks a device.
    std::string ReportBusDevice(const KzBusDeviceReport& report);
    // The device left the bus: its interfaces are disabled (announced) and
    // its record goes. Remove its device node first.
    void ForgetBusDevice(const std::string& instanceId);
    // The setup class key that holds the device's driver key.
    static std::u16string ClassKeyPath(std::u16string_view driverKey);

    // The machine that the platform calls reach now, or null.
    static KzMachine* Current();

  private:
    struct LoadedDriver;
    KzDeviceNode* AttachDriver(std::u16string_view service, PDEVICE_OBJECT physicalDevice,
                               bool owned, std::vector<ACCESS_RANGE> accessRanges);
    // *sent tells whether the request reached the driver (false: no IRP).
    NTSTATUS SendPnp(KzDeviceNode* node, UCHAR minorFunction, bool* sent = nullptr);
    void SetDriverInterfaces(KzDeviceNode* node, bool enabled);
    void DeleteNode(KzDeviceNode* node);
    LoadedDriver* FindDriver(std::u16string_view service) const;

    KzMachineSettings settings_;
    std::unique_ptr<KzRegistry> ownRegistry_;  // none when the settings lend one
    KzRegistry& registry_;
    bool registryFileRefused_ = false;  // the file did not load: leave it alone
    KzObjectNamespace namespace_;
    PDRIVER_OBJECT busDriver_ = nullptr;  // owns the physical device objects it makes
    ULONG nextBusDevice_ = 0;
    std::vector<std::unique_ptr<LoadedDriver>> drivers_;
    // Pool blocks an unload has already reported (by allocation number): a driver loaded earlier
    // and unloaded later does not report another driver's leak again.
    std::set<ULONGLONG> reportedLeaks_;
    std::vector<std::unique_ptr<KzDeviceNode>> devices_;
    KzFileSandbox sandbox_;  // outlives the processes, whose handles may hold its files
    std::vector<std::unique_ptr<KzProcess>> processes_;
    KzProgramTable programs_;
    KzDeviceDatabase deviceDatabase_;
    KzFileStore files_;
    std::map<std::u16string, KzDriverPackage> packages_;  // by upper-cased service
    ULONG nextInstance_ = 1;
    ULONG nextDriverKey_ = 0;
};
