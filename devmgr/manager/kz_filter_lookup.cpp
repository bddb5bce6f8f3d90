/*
 * Finds the device-interface path of an audio device's Kernel Streaming filter. FindAudioDevice
 * walks present audio-category devices for the first whose chosen SetupAPI property matches the
 * text, GetRenderInterfaceDetail turns its instance id into the path of its first render
 * interface, and FindFilterPath may swap a trailing "wave" for "global" before copying the path
 * out. The two public functions differ only in the property compared and whether that swap is
 * made.
 */
#include "devmgr/manager/kz_filter_lookup.h"

#include <cstring>
#include <string>
#include <vector>

#include "devmgr/manager/kz_device_properties.h"
#include "devmgr/support/kzdm_records.h"
#include "platform/win32/setupapi.h"

namespace {

// Room for the compared property; a property that does not fit makes the call fail and the device
// is skipped.
constexpr DWORD kPropertyRoom = 256;
constexpr char kWave[] = "wave";
constexpr char kGlobal[] = "global";

// The instance id of the first audio device whose property equals the text.
std::optional<std::string> FindAudioDevice(const char* text, DWORD property) {
    HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // Ends at the first match whose instance id could be read, or when enumeration runs out; a
    // match whose id cannot be read lets the search go on.
    for (DWORD index = 0; !found; ++index) {
        SP_DEVINFO_DATA info{};
        info.cbSize = KzDMDevInfoDataSize();
        if (!SetupDiEnumDeviceInfo(set, index, &info)) {
            break;
        }
        // Zero-filled so PropertyText finds a terminator within the buffer.
        std::vector<char> value(kPropertyRoom, '\0');
        if (!SetupDiGetDeviceRegistryPropertyA(set, &info, property, nullptr,
                                               reinterpret_cast<BYTE*>(value.data()), kPropertyRoom,
                                               nullptr) ||
            !KzWinEqualNoCase(PropertyText(value), text)) {
            continue;
        }
        char instance[512] = "";
        if (SetupDiGetDeviceInstanceIdA(set, &info, instance, sizeof instance, nullptr)) {
            found = std::string(instance);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// The path of the device's first render interface.
std::optional<std::string> GetRenderInterfaceDetail(const std::string& instanceId) {
    // The instance id is passed as the enumerator, limiting the set to that device's render
    // interfaces.
    HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_RENDER, instanceId.c_str(), nullptr,
                                        DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> path;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = KzDMDevInfoDataSize();
    DWORD size = 0;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_RENDER, 0, &iface)) {
        // This call only measures: with no detail buffer it reports the size needed, which stays 0
        // when there is no interface.
        SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &size, nullptr);
    }
    if (size != 0) {
        std::vector<char> storage(size, '\0');
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = KzDMInterfaceDetailSize();
        if (SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, size, nullptr, nullptr)) {
            // The bytes from DevicePath to the allocation's end bound the scan, so a path without
            // a terminator still stops there.
            const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
            path = std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

bool FindFilterPath(const char* text, DWORD property, bool globalReference,
                    char path[KZ_FILTER_PATH_ROOM]) {
    path[0] = '\0';
    if (text == nullptr) {
        return false;
    }
    const auto instance = FindAudioDevice(text, property);
    auto found = instance ? GetRenderInterfaceDetail(*instance) : std::nullopt;
    if (!found) {
        return false;
    }
    const std::size_t waveLength = sizeof kWave - 1;
    // The suffix check is case-sensitive: "...\wave" becomes "...\global", while a path ending in
    // "Wave" stays as it is.
    if (globalReference && found->size() >= waveLength &&
        found->compare(found->size() - waveLength, waveLength, kWave) == 0) {
        found->replace(found->size() - waveLength, waveLength, kGlobal);
    }
    // A path cut short would name another object: one that does not fit is no answer.
    if (found->size() >= KZ_FILTER_PATH_ROOM) {
        return false;
    }
    // Copies the terminator too; the size check above makes room for it.
    std::memcpy(path, found->c_str(), found->size() + 1);
    return true;
}

}  // namespace

bool FindFilterPathByDescription(const char* deviceDescription, char path[KZ_FILTER_PATH_ROOM]) {
    return FindFilterPath(deviceDescription, SPDRP_DEVICEDESC, true, path);
}

bool FindFilterPathByService(const char* serviceName, char path[KZ_FILTER_PATH_ROOM]) {
    return FindFilterPath(serviceName, SPDRP_SERVICE, false, path);
}
