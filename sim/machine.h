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
// The USB host and its simulated devices come later: a device node then
// carries the simulated device behind its physical device object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/io/object_namespace.h"
#include "platform/io/process.h"
#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"
#include "platform/registry/registry.h"
#include "platform/streamclass/stream_class.h"

struct KzMachineSettings {
    // Registry file: loaded at start when it exists, saved at shutdown (and
    // by SaveRegistry). Empty: the registry lives in memory only.
    std::string registryFile;
    // What IoIsWdmVersionAvailable(6, 0) answers.
    bool windows6OrLater = true;
    // Real time only: simulated time runs this many times faster than real time.
    double clockSpeed = 1.0;
    // false (the default): virtual time, which moves only when every thread of
    // the machine waits (platform/kernel/clock.h); true: the clock follows real
    // time at clockSpeed, to watch the machine live.
    bool realTime = false;
};

// What an unload left behind; empty when the driver cleaned up.
struct KzUnloadReport {
    NTSTATUS status = STATUS_SUCCESS;        // STATUS_NOT_FOUND for an unknown service
    std::vector<std::string> leakedDevices;  // device objects still on the driver
    std::vector<std::string> leakedPool;     // "tag 'Xxxx', N bytes" per allocation
    std::size_t threadsStillRunning = 0;     // system threads alive after the unload
    std::size_t handlesLeftOpen = 0;         // kernel handles opened since the load
    bool Clean() const {
        return status == STATUS_SUCCESS && leakedDevices.empty() && leakedPool.empty() &&
               threadsStillRunning == 0 && handlesLeftOpen == 0;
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

    // The machine that the platform calls reach now, or null.
    static KzMachine* Current();

  private:
    struct LoadedDriver;
    KzDeviceNode* AttachDriver(std::u16string_view service, PDEVICE_OBJECT physicalDevice,
                               bool owned, std::vector<ACCESS_RANGE> accessRanges);
    // *sent tells whether the request reached the driver (false: no IRP).
    NTSTATUS SendPnp(KzDeviceNode* node, UCHAR minorFunction, bool* sent = nullptr);
    void DeleteNode(KzDeviceNode* node);
    LoadedDriver* FindDriver(std::u16string_view service) const;

    KzMachineSettings settings_;
    KzRegistry registry_;
    KzObjectNamespace namespace_;
    PDRIVER_OBJECT busDriver_ = nullptr;  // owns the physical device objects it makes
    ULONG nextBusDevice_ = 0;
    std::vector<std::unique_ptr<LoadedDriver>> drivers_;
    std::vector<std::unique_ptr<KzDeviceNode>> devices_;
    std::vector<std::unique_ptr<KzProcess>> processes_;
};
