// Device information sets over snapshots of the machine's device database.
#include "platform/win32/setupapi.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/io/unicode_string.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_resources.h"

namespace {

// One device of a set, moved out of the database snapshot, with only the interfaces the set's
// filter kept; a set made without DIGCF_DEVICEINTERFACE leaves the list empty.
struct DeviceEntry {
    KzDeviceDatabase::Device device;
    std::vector<KzDeviceDatabase::Interface> interfaces;  // of the set's interface class
};

struct DeviceSet {
    // Ties the set to the process that made it; FindSet refuses the handle in any other process.
    ULONG processId = 0;
    std::vector<DeviceEntry> entries;
};

// Guards g_sets and g_nextSet only; a set is not changed once registered, so callers read it
// unlocked through the shared_ptr copy FindSet returns, which also keeps it alive if another
// thread destroys the handle meanwhile.
std::mutex g_setsLock;
std::map<ULONG_PTR, std::shared_ptr<DeviceSet>> g_sets;
// Each new set takes the current value and advances it by 0x10, so the second set's handle is the
// first one's plus 0x10.
ULONG_PTR g_nextSet = 0x00C00010;

std::shared_ptr<DeviceSet> FindSet(HDEVINFO set) {
    std::lock_guard<std::mutex> hold(g_setsLock);
    auto it = g_sets.find(reinterpret_cast<ULONG_PTR>(set));
    // A handle that is unknown or belongs to another process fails the same way, with
    // ERROR_INVALID_HANDLE set for the caller to return FALSE at once.
    if (it == g_sets.end() || it->second->processId != KzWinCurrentProcess()->Id()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool Is32BitCaller() {
    return KzWinCurrentProcess()->WordSize() == 32;
}

// The caller's word size picks the size cbSize must equal: a 64-bit program passing 28 for
// SP_DEVINFO_DATA is refused with ERROR_INVALID_USER_BUFFER.
bool CheckSize(DWORD cbSize, DWORD size32, DWORD size64) {
    if (cbSize != (Is32BitCaller() ? size32 : size64)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    return true;
}

bool CheckInfoData(const SP_DEVINFO_DATA* data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return CheckSize(data->cbSize, KZ_SP_DEVINFO_DATA_SIZE_32, KZ_SP_DEVINFO_DATA_SIZE_64);
}

// The entry a device-info record names (Reserved holds its index + 1).
const DeviceEntry* EntryOf(const DeviceSet& set, const SP_DEVINFO_DATA* data) {
    if (!CheckInfoData(data)) {
        return nullptr;
    }
    // Reserved 0 marks a record this set never filled, and an index past the end is refused too:
    // Reserved 3 in a set of 2 devices fails.
    if (data->Reserved == 0 || data->Reserved > set.entries.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.entries[data->Reserved - 1];
}

// DevInst and Reserved both carry index + 1, so the first device gets 1 and zero stays free to
// mean an unfilled record.
void FillInfoData(SP_DEVINFO_DATA* data, const DeviceSet& set, std::size_t index) {
    data->ClassGuid = set.entries[index].device.setupClass;
    data->DevInst = static_cast<DWORD>(index + 1);
    data->Reserved = index + 1;
}

// A null or empty enumerator keeps every device; "USB" keeps "usb" and "USB\A" but not
// "USBSTOR\A", whose character after the three matched ones is 'S', not '\'.
bool MatchesEnumerator(const std::string& instanceId, PCSTR enumerator) {
    if (enumerator == nullptr || *enumerator == '\0') {
        return true;
    }
    const std::string_view e(enumerator);
    return KzWinEqualNoCase(instanceId, e) ||
           (instanceId.size() > e.size() && instanceId[e.size()] == '\\' &&
            KzWinEqualNoCase(std::string_view(instanceId).substr(0, e.size()), e));
}

// Copies `bytes` into a caller's buffer, the way every SetupAPI query does.
BOOL AnswerBytes(const void* bytes, DWORD size, void* buffer, DWORD bufferSize,
                 PDWORD requiredSize) {
    // *requiredSize is set before the size check, so a failing call still tells the caller how
    // much to allocate.
    if (requiredSize != nullptr) {
        *requiredSize = size;
    }
    // A null buffer fails like a short one, which makes a first call without a buffer the way to
    // learn the size.
    if (buffer == nullptr || bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (size != 0) {  // a property written without data has no bytes to copy from
        std::memcpy(buffer, bytes, size);
    }
    return TRUE;
}

}  // namespace

// One line per open set of the given process, with its handle value and device count, gathered
// under the lock so the list matches one moment.
std::vector<std::string> KzWinOpenDeviceSets(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_setsLock);
    std::vector<std::string> lines;
    for (const auto& [value, set] : g_sets) {
        if (set->processId == processId) {
            char line[64];
            std::snprintf(line, sizeof line, "device information set 0x%llx (%zu devices)",
                          static_cast<unsigned long long>(value), set->entries.size());
            lines.emplace_back(line);
        }
    }
    return lines;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
    const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    // Only DIGCF_ALLCLASSES makes classGuid optional; with it, every comparison below
    // short-circuits on allClasses before classGuid is dereferenced.
    if (classGuid == nullptr && !allClasses) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceSet>();
    set->processId = KzWinCurrentProcess()->Id();
    // With no active database the set is still made and registered, just empty.
    if (KzDeviceDatabase* database = KzDeviceDatabaseActive()) {
        // Each kept device is moved out of the snapshot, so the set keeps the devices as they were
        // when it was made.
        for (KzDeviceDatabase::Device& device : database->Snapshot()) {
            if (!MatchesEnumerator(device.instanceId, enumerator)) {
                continue;
            }
            DeviceEntry entry;
            // In interface mode a device stays only if it has at least one interface of the class,
            // enabled ones only under DIGCF_PRESENT; a device whose sole matching interface is
            // disabled is left out with DIGCF_PRESENT.
            if (interfaces) {
                for (const auto& i : device.interfaces) {
                    const bool classMatches = allClasses || i.classGuid == *classGuid;
                    if (classMatches && (i.enabled || (flags & DIGCF_PRESENT) == 0)) {
                        entry.interfaces.push_back(i);
                    }
                }
                if (entry.interfaces.empty()) {
                    continue;
                }
            } else if (!allClasses && !(device.setupClass == *classGuid)) {
                continue;
            }
            entry.device = std::move(device);
            set->entries.push_back(std::move(entry));
        }
    }
    // The lock is taken only to register the finished set, so building it from the snapshot does
    // not hold up other set calls.
    std::lock_guard<std::mutex> hold(g_setsLock);
    const ULONG_PTR value = g_nextSet;
    g_nextSet += 0x10;
    g_sets[value] = std::move(set);
    return reinterpret_cast<HDEVINFO>(value);
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags) {
    // The narrowed copy outlives the call; a null enumerator is passed on as null.
    const std::string narrow = KzWinNarrow(enumerator);
    return SetupDiGetClassDevsA(classGuid, enumerator != nullptr ? narrow.c_str() : nullptr, parent,
                                flags);
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // The handle is checked, then erased under a separate lock; a thread still holding the set
    // through FindSet's shared_ptr keeps using it until it lets go.
    if (!FindSet(set)) {
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(g_setsLock);
    g_sets.erase(reinterpret_cast<ULONG_PTR>(set));
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData) {
    auto found = FindSet(set);
    if (!found || !CheckInfoData(deviceInfoData)) {
        return FALSE;
    }
    // Devices count from 0 in snapshot order; ERROR_NO_MORE_ITEMS tells the caller to stop.
    if (memberIndex >= found->entries.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    FillInfoData(deviceInfoData, *found, memberIndex);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
    auto found = FindSet(set);
    if (!found) {
        return FALSE;
    }
    if (interfaceClassGuid == nullptr || interfaceData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The interface record is held to the same two sizes as SP_DEVINFO_DATA, the sizes both
    // records share.
    if (!CheckSize(interfaceData->cbSize, KZ_SP_DEVINFO_DATA_SIZE_32, KZ_SP_DEVINFO_DATA_SIZE_64)) {
        return FALSE;
    }
    // With a device record only that device is searched; without one, every device in order.
    std::size_t first = 0;
    std::size_t last = found->entries.size();
    if (deviceInfoData != nullptr) {
        if (EntryOf(*found, deviceInfoData) == nullptr) {
            return FALSE;
        }
        first = deviceInfoData->Reserved - 1;
        last = first + 1;
    }
    // `seen` counts matching interfaces across devices, so memberIndex indexes the combined list:
    // with 2 matching interfaces on the first device and 1 on the second, index 2 is the second
    // device's interface.
    DWORD seen = 0;
    for (std::size_t d = first; d < last; ++d) {
        const auto& list = found->entries[d].interfaces;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!(list[i].classGuid == *interfaceClassGuid)) {
                continue;
            }
            if (seen++ == memberIndex) {
                interfaceData->InterfaceClassGuid = list[i].classGuid;
                interfaceData->Flags = list[i].enabled ? SPINT_ACTIVE : 0;
                // Packs device index + 1 above bit 16 and interface index + 1 below it: device 0,
                // interface 2 gives 0x10003, which AnswerDetail unpacks.
                interfaceData->Reserved = (d + 1) << 16 | (i + 1);
                return TRUE;
            }
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

namespace {

// The interface detail in either encoding: cbSize and the path with its zero.
template <typename Detail, typename Text>
BOOL AnswerDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData, Detail* detail,
                  DWORD detailSize, PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData,
                  DWORD size32, DWORD size64, Text (*encode)(const std::string& path)) {
    auto found = FindSet(set);
    if (!found) {
        return FALSE;
    }
    // A null record gives 0 for both indices and fails like any unfilled one.
    const std::size_t d = interfaceData ? (interfaceData->Reserved >> 16) : 0;
    const std::size_t i = interfaceData ? (interfaceData->Reserved & 0xFFFF) : 0;
    if (d == 0 || d > found->entries.size() || i == 0 ||
        i > found->entries[d - 1].interfaces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Text path = encode(found->entries[d - 1].interfaces[i - 1].path);
    // Counts the terminator and the character width: "ab" takes 3 bytes narrow and 6 wide.
    const std::size_t pathBytes = (path.size() + 1) * sizeof(path[0]);
    // Adds the offset of DevicePath, 4, so "ab" needs 7 bytes in the A form and 10 in the W form.
    const auto needed = static_cast<DWORD>(offsetof(Detail, DevicePath) + pathBytes);
    if (requiredSize != nullptr) {
        *requiredSize = needed;
    }
    // No buffer with size 0 is the sizing call; a nonzero size with no buffer is refused as a bad
    // buffer.
    if (detail == nullptr) {
        SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // cbSize must be the record's own size (size32 or size64), not the buffer's, which detailSize
    // gives.
    if (!CheckSize(detail->cbSize, size32, size64)) {
        return FALSE;
    }
    if (detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Copies from c_str, whose terminator pathBytes already counts.
    std::memcpy(detail->DevicePath, path.c_str(), pathBytes);
    // The device record is optional; when given it is filled for the device that owns the
    // interface, after the path is copied.
    if (deviceInfoData != nullptr) {
        if (!CheckInfoData(deviceInfoData)) {
            return FALSE;
        }
        FillInfoData(deviceInfoData, *found, d - 1);
    }
    return TRUE;
}

// Database paths are UTF-8 text: the A form takes them as they are, the W form converts them to
// UTF-16.
std::string Narrow(const std::string& path) {
    return path;
}

std::u16string Wide(const std::string& path) {
    return KzUtf8ToU16(path);
}

}  // namespace

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
    return AnswerDetail(set, interfaceData, detail, detailSize, requiredSize, deviceInfoData,
                        KZ_SP_INTERFACE_DETAIL_SIZE_32, KZ_SP_INTERFACE_DETAIL_SIZE_64, &Narrow);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
    return AnswerDetail(set, interfaceData, detail, detailSize, requiredSize, deviceInfoData,
                        KZ_SP_INTERFACE_DETAIL_SIZE_W_32, KZ_SP_INTERFACE_DETAIL_SIZE_W_64, &Wide);
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData,
                                       DWORD property, PDWORD propertyRegDataType,
                                       PBYTE propertyBuffer, DWORD propertyBufferSize,
                                       PDWORD requiredSize) {
    auto found = FindSet(set);
    // A bad handle or device record returns FALSE with the error its check already set.
    const DeviceEntry* entry = found ? EntryOf(*found, deviceInfoData) : nullptr;
    if (entry == nullptr) {
        return FALSE;
    }
    // A property the device lacks answers ERROR_INVALID_DATA, not a size.
    auto it = entry->device.properties.find(property);
    if (it == entry->device.properties.end()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (propertyRegDataType != nullptr) {
        *propertyRegDataType = it->second.type;
    }
    return AnswerBytes(it->second.data.data(), static_cast<DWORD>(it->second.data.size()),
                       propertyBuffer, propertyBufferSize, requiredSize);
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData, PSTR instanceId,
                                 DWORD instanceIdSize, PDWORD requiredSize) {
    auto found = FindSet(set);
    const DeviceEntry* entry = found ? EntryOf(*found, deviceInfoData) : nullptr;
    if (entry == nullptr) {
        return FALSE;
    }
    const std::string& id = entry->device.instanceId;
    // The size counts the terminator c_str supplies: an id of 10 characters needs 11 bytes.
    return AnswerBytes(id.c_str(), static_cast<DWORD>(id.size() + 1), instanceId, instanceIdSize,
                       requiredSize);
}
