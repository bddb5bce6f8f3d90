// The machine's Plug and Play record of its devices as SetupAPI reads it: one
// node per device (instance id, setup class, registry properties) and the
// device interfaces registered for it. The simulated machine owns one and
// makes it active; its Plug and Play fills it as devices come and go.
//
// An interface's path is built as Windows builds it:
// "\\?\" + the instance id in lower case with '\' turned into '#' + "#" + the
// interface class GUID, then "\" + the reference string when there is one.
// Registering an interface also writes its DeviceClasses key
// (HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses\{class}\##?#...#{class},
// value "DeviceInstance") into the active registry. Enabling an interface
// announces DBT_DEVICEARRIVAL, disabling it DBT_DEVICEREMOVECOMPLETE, to the
// windows registered for its class (device_notify.h); nothing is announced
// while the database's lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/ks/ks.h"
#include "platform/win32/win_types.h"

// Device registry properties (SetupDiGetDeviceRegistryPropertyA).
inline constexpr DWORD SPDRP_DEVICEDESC = 0x00;
inline constexpr DWORD SPDRP_HARDWAREID = 0x01;
inline constexpr DWORD SPDRP_SERVICE = 0x04;
inline constexpr DWORD SPDRP_CLASS = 0x07;
inline constexpr DWORD SPDRP_CLASSGUID = 0x08;
inline constexpr DWORD SPDRP_DRIVER = 0x09;
inline constexpr DWORD SPDRP_MFG = 0x0B;

// A property as a narrow program reads it: REG_SZ text with its terminating
// zero, REG_MULTI_SZ strings each terminated and a final zero.
struct KzDeviceProperty {
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    static KzDeviceProperty Text(std::string_view text);
    static KzDeviceProperty MultiText(const std::vector<std::string>& texts);
};

class KzDeviceDatabase {
  public:
    struct Interface {
        GUID classGuid{};
        std::string path;
        bool enabled = false;
        PDEVICE_OBJECT target = nullptr;  // referenced while registered
    };
    struct Device {
        std::string instanceId;
        GUID setupClass{};
        std::map<DWORD, KzDeviceProperty> properties;
        std::vector<Interface> interfaces;
    };

    KzDeviceDatabase() = default;
    ~KzDeviceDatabase();  // drops the interfaces' device references
    KzDeviceDatabase(const KzDeviceDatabase&) = delete;
    KzDeviceDatabase& operator=(const KzDeviceDatabase&) = delete;

    // False when a device with that instance id (compared without case) exists.
    bool AddDevice(std::string instanceId, const GUID& setupClass,
                   std::map<DWORD, KzDeviceProperty> properties);
    // Disables the device's enabled interfaces (announcing each), then forgets it.
    void RemoveDevice(std::string_view instanceId);
    // Registers a disabled interface; answers its path (empty for an unknown
    // device). An open of the path reaches the top of target's stack. A second
    // registration of one path answers the same path and changes nothing.
    std::string RegisterInterface(std::string_view instanceId, const GUID& interfaceClass,
                                  std::string_view referenceString, PDEVICE_OBJECT target);
    // False for a path that is not registered.
    bool SetInterfaceState(std::string_view path, bool enabled);

    // A copy of every device, in the order they were added (target pointers
    // are not referenced in the copy).
    std::vector<Device> Snapshot() const;
    // The device behind an enabled interface, referenced for the caller; null
    // when none. The path names the interface exactly, or by its link part
    // (up to the class GUID) followed by any reference string: on Windows
    // every reference string of an interface reaches the same device, which
    // tells them apart by the name it is opened with.
    PDEVICE_OBJECT ReferenceInterfaceTarget(std::string_view path) const;

  private:
    Device* FindDevice(std::string_view instanceId);
    mutable std::mutex lock_;
    std::vector<Device> devices_;
};

void KzDeviceDatabaseSetActive(KzDeviceDatabase* database);
KzDeviceDatabase* KzDeviceDatabaseActive();

// Compares ASCII text without regard to case.
bool KzWinEqualNoCase(std::string_view a, std::string_view b);
