/*
 * Reads what the device manager needs to know of a device from SetupAPI and the registry.
 * GetDeviceProperty fetches a property's raw bytes, PropertyText cuts them to their first string,
 * and ParseHardwareId takes vendor and product ids from such text. The legacy path turns an
 * interface path into a DeviceClasses key, reads its DeviceInstance value and parses that into a
 * VID/PID name. GetDriverVersion follows the device's driver key to its class key, tries the
 * driver file's version resource first and the DriverVersion text second, and packs the four
 * numbers with DriverVersionFromNumbers.
 */
#include "devmgr/manager/kz_device_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devmgr/support/kzdm_trace.h"
#include "platform/win32/device_database.h"
#include "platform/win32/registry.h"
#include "platform/win32/version_info.h"

namespace {

// GetDeviceProperty's first buffer size; a larger property takes a second call sized by what the
// first reported.
constexpr std::size_t kFirstPropertyTry = 1024;
constexpr std::size_t kMaxKeyPath = 255;
constexpr char kClassRoot[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr char kOldClassRoot[] = "System\\CurrentControlSet\\Services\\Class\\";
constexpr char kDeviceClassesRoot[] = "System\\CurrentControlSet\\Control\\DeviceClasses\\";

// A text value of an open key (at most `limit` bytes), or nothing.
std::optional<std::string> ReadText(HKEY key, const char* name, DWORD limit) {
    // One byte more than the limit and zero-filled, so the limit passed in never reaches the last
    // byte, which stays a terminator.
    std::vector<char> buffer(limit + 1, '\0');
    DWORD size = limit;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Only the `size` bytes the call reported are kept, and PropertyText cuts them at the first
    // zero byte.
    return PropertyText(std::vector<char>(buffer.begin(), buffer.begin() + size));
}

// The four numbers of the driver file's fixed version resource.
bool FileVersion(const std::string& file, std::uint32_t numbers[4]) {
    KzDMTrace(KZDM_TRACE_INFO, "Querying driver file: %s\n", file.c_str());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    if (size == 0) {
        KzDMTrace(KZDM_TRACE_ERROR, "FileVersion query failed. (GetFileVersionInfoSize)\n");
        return false;
    }
    std::vector<char> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoA(file.c_str(), handle, size, block.data()) ||
        !VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr) {
        KzDMTrace(KZDM_TRACE_ERROR, "FileVersion query failed. (GetFileVersionInfo)\n");
        return false;
    }
    // Each DWORD holds two 16-bit parts, high half first: MS 0x00050002 and LS 0x0003000A give 5,
    // 2, 3, 10.
    numbers[0] = fixed->dwFileVersionMS >> 16;
    numbers[1] = fixed->dwFileVersionMS & 0xFFFF;
    numbers[2] = fixed->dwFileVersionLS >> 16;
    numbers[3] = fixed->dwFileVersionLS & 0xFFFF;
    return true;
}

}  // namespace

std::optional<std::vector<char>> GetDeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* data,
                                                   DWORD property) {
    std::vector<char> buffer(kFirstPropertyTry);
    DWORD required = 0;
    if (SetupDiGetDeviceRegistryPropertyA(set, data, property, nullptr,
                                          reinterpret_cast<BYTE*>(buffer.data()),
                                          static_cast<DWORD>(buffer.size()), &required)) {
        // On success `required` is the property's size, so the buffer shrinks to the bytes
        // written; min keeps it from growing.
        buffer.resize(std::min<std::size_t>(required, buffer.size()));
        return buffer;
    }
    // Only a too-small buffer with a reported size gets a second call; any other error is no
    // answer.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) {
        return std::nullopt;
    }
    buffer.assign(required, '\0');
    if (!SetupDiGetDeviceRegistryPropertyA(set, data, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer.data()), required,
                                           &required)) {
        return std::nullopt;
    }
    return buffer;
}

std::string PropertyText(const std::vector<char>& bytes) {
    // Text stops at the first zero byte, or at the end when there is none; empty bytes give an
    // empty string.
    const auto end = std::find(bytes.begin(), bytes.end(), '\0');
    return std::string(bytes.begin(), end);
}

bool ParseHardwareId(std::string_view text, std::uint16_t* vendorId, std::uint16_t* productId,
                     std::uint32_t* third) {
    *vendorId = 0;
    *productId = 0;
    if (third != nullptr) {
        *third = 0;
    }
    std::size_t at = text.find("USB");
    if (at == std::string_view::npos) {
        at = text.find("usb");
    }
    // The four skipped characters are "USB" and the separator after it; a text ending there has no
    // tokens.
    if (at == std::string_view::npos || at + 4 > text.size()) {
        return false;
    }
    // E.g. "USB\VID_1234&PID_5678&REV_0100" leaves "VID_1234&PID_5678&REV_0100", split at each '&'
    // or '#' into three tokens.
    std::string_view rest = text.substr(at + 4);
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("&#");
        const std::string token(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (token.size() < 4) {
            continue;
        }
        // Hex is parsed after the first four characters of every token and stops at the first
        // non-hex character, so "VID_1234" gives 0x1234; a later VID_ or PID_ token overwrites an
        // earlier one.
        const auto value =
            static_cast<std::uint16_t>(std::strtoul(token.c_str() + 4, nullptr, 16) & 0xFFFF);
        if (KzWinEqualNoCase(std::string_view(token).substr(0, 4), "VID_")) {
            *vendorId = value;
        } else if (KzWinEqualNoCase(std::string_view(token).substr(0, 4), "PID_")) {
            *productId = value;
        }
    }
    return *vendorId != 0 && *productId != 0;
}

std::string GetLegacyDeviceInstance(std::string_view path) {
    std::string converted(path);
    // Backslashes become '#' so the whole path is one key name; the part after its last '#' names
    // the DeviceClasses subkey, and with no '#' npos plus one gives 0, so the whole text is used.
    std::replace(converted.begin(), converted.end(), '\\', '#');
    const std::string classPart = converted.substr(converted.rfind('#') + 1);
    const std::string keyPath = kDeviceClassesRoot + classPart + "\\" + converted;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        KzDMTrace(KZDM_TRACE_ERROR, "(Win98) Failed to open device driver registry key\n");
        return {};
    }
    const auto instance = ReadText(key, "DeviceInstance", 1023);
    RegCloseKey(key);
    if (!instance) {
        KzDMTrace(KZDM_TRACE_ERROR, "(Win98) Failed to query device driver registry key\n");
        return {};
    }
    return *instance;
}

std::string LegacyUniqueName(std::string_view path) {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // The parse result is not checked: ids not found stay 0, giving "VID_0000&PID_0000".
    ParseHardwareId(GetLegacyDeviceInstance(path), &vendorId, &productId, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", vendorId, productId);
    return name;
}

KzVersion DriverVersionFromNumbers(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                   std::uint32_t d) {
    const char letter = (d >= 1 && d <= 26) ? static_cast<char>('a' + d - 1) : '\0';
    // The tens of b go in as the minor digit unmasked: tens above 15 spill into the major field,
    // as the packing does for every caller.
    return KzVersion::FromParts(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b / 10),
                                static_cast<std::uint8_t>(b % 10),
                                static_cast<std::uint8_t>(c & 0xFF), letter);
}

KzVersion GetDriverVersion(HDEVINFO set, SP_DEVINFO_DATA* data, bool oldWindowsMode) {
    const KzVersion none(KZ_VERSION_NONE);
    const auto driverKey = GetDeviceProperty(set, data, SPDRP_DRIVER);
    if (!driverKey) {
        KzDMTrace(KZDM_TRACE_ERROR, "Failed to get driver key.  GetDevProp() failed.\n");
        return none;
    }
    const std::string keyName = PropertyText(*driverKey);
    if (keyName.empty()) {
        KzDMTrace(KZDM_TRACE_ERROR, "Failed to get driver registry key.  NULL key.\n");
        return none;
    }
    KzDMTrace(KZDM_TRACE_INFO, "GetDriverVersion(): Got driver registry key: %s\n",
              keyName.c_str());
    // The old-Windows mode switches to the Services\Class root; the joined path is length-checked
    // before it is opened.
    const std::string keyPath = (oldWindowsMode ? kOldClassRoot : kClassRoot) + keyName;
    HKEY key = nullptr;
    if (keyPath.size() > kMaxKeyPath ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        KzDMTrace(KZDM_TRACE_ERROR, "Could not open reg key: %s\n", keyPath.c_str());
        return none;
    }
    std::uint32_t numbers[4] = {0, 0, 0, 0};
    bool fromFile = false;
    // The driver file name comes from "Driver", or from "NTMPDriver" when that is absent.
    auto file = ReadText(key, "Driver", 256);
    if (!file) {
        file = ReadText(key, "NTMPDriver", 256);
    }
    if (file) {
        char windows[260] = "";
        GetWindowsDirectoryA(windows, sizeof windows);
        fromFile = FileVersion(std::string(windows) + "\\System32\\Drivers\\" + *file, numbers);
    } else {
        KzDMTrace(KZDM_TRACE_ERROR, "Driver file registry entry does not exist.\n");
    }
    if (!fromFile) {
        if (const auto text = ReadText(key, "DriverVersion", 256)) {
            KzDMTrace(KZDM_TRACE_INFO, "Got DriverVersion: %s\n", text->c_str());
            int parts[4] = {0, 0, 0, 0};
            std::sscanf(text->c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
            for (int i = 0; i < 4; ++i) {
                numbers[i] = parts[i] < 0 ? 0 : static_cast<std::uint32_t>(parts[i]);
            }
        } else {
            KzDMTrace(KZDM_TRACE_ERROR, "DriverVersion registry entry does not exist.\n");
        }
    }
    RegCloseKey(key);
    // All four zero means neither source gave a version, answered as none rather than 0.0.0.0.
    if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0 && numbers[3] == 0) {
        KzDMTrace(KZDM_TRACE_ERROR, "No valid version numbers found!  Setting to unknown.\n");
        return none;
    }
    return DriverVersionFromNumbers(numbers[0], numbers[1], numbers[2], numbers[3]);
}
