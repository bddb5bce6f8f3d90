// KzWinAsioDrv: what the task threads do when the audio driver signals its
// notification or removal event, and the host preferences in the registry.
#include <cstdio>
#include <cstdlib>

#include "asio/driver/kz_win_asio_drv.h"
#include "platform/win32/registry.h"

namespace {

// These are the values of word 0 of the notification-status reply; OnDriverNotify ignores any
// other value.
constexpr std::uint32_t kNotifyReset = 1;
constexpr std::uint32_t kNotifyRateChanged = 2;
constexpr std::uint32_t kNotifyLatencyChanged = 3;
// The room for key paths and for string values read back, terminator included.
constexpr std::size_t kPrefRoom = 256;

// Both the callback record and its asioMessage pointer may be null; then the host is not told, and
// nothing else happens.
void RequestReset(ASIOCallbacks* callbacks) {
    if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
}

// "SOFTWARE\ASIO\<driver name>" and below it, cut to no path at all when it
// would not fit.
bool DriverKeyPath(char* path, std::size_t room, const char* driverName, const char* below) {
    // For example, driver name "Foo" and below "\HostPrefs" give "SOFTWARE\ASIO\Foo\HostPrefs"; a
    // negative or too-large length means an error or a cut path, and callers then give up.
    const int length = std::snprintf(path, room, "SOFTWARE\\ASIO\\%s%s", driverName, below);
    return length > 0 && static_cast<std::size_t>(length) < room;
}

}  // namespace

// Runs on a task thread with its own driver object as self. The callback record is loaded once, so
// every branch works on the same snapshot even if buffers are disposed meanwhile.
void KzWinAsioDrv::OnDriverNotify(void* self) {
    auto* driver = static_cast<KzWinAsioDrv*>(self);
    std::uint32_t status = 0;
    if (!driver->lower_.GetNotifyStatus(&status)) {
        return;
    }
    ASIOCallbacks* callbacks = driver->callbacks_.load();
    switch (status) {
        case kNotifyReset: {
            driver->sampleRate_ = 0.0;
            std::uint32_t rate = 0;
            std::uint32_t bits = 0;
            if (driver->lower_.GetFormat(&rate, &bits)) {
                // The current word size is stored as the "AllHosts" preference in its sample-type
                // form, e.g. 24 bits as 17; an unknown size stores 0.
                driver->WriteHostPref("AllHosts", WordSizeToSampleType(bits));
            }
            RequestReset(callbacks);
            break;
        }
        case kNotifyRateChanged: {
            const double before = driver->sampleRate_.load();
            // The stored rate is compared before and after the refresh, so the host hears of a
            // rate change only when the value actually differs.
            driver->getSampleRate(nullptr);
            const double after = driver->sampleRate_.load();
            if (after != before && callbacks != nullptr &&
                callbacks->sampleRateDidChange != nullptr) {
                callbacks->sampleRateDidChange(after);
            }
            break;
        }
        case kNotifyLatencyChanged:
            RequestReset(callbacks);
            break;
        default:
            break;
    }
}

// Removal is reported exactly as a reset request.
void KzWinAsioDrv::OnDeviceRemoved(void* self) {
    RequestReset(static_cast<KzWinAsioDrv*>(self)->callbacks_.load());
}

int KzWinAsioDrv::ReadHostPref(const char* name, int defaultValue) {
    char path[kPrefRoom];
    if (!DriverKeyPath(path, sizeof path, build_.driverName, "\\HostPrefs")) {
        return defaultValue;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char value[kPrefRoom] = "";
        DWORD type = 0;
        // The registry may hand back a string without its terminator, so one byte is kept free.
        DWORD size = sizeof value - 1;  // room for a terminator the value may lack
        const LSTATUS read =
            RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        if (read == ERROR_SUCCESS && type == REG_SZ) {
            // size counts the bytes returned, terminator included if present; it is clamped so the
            // terminator always lands inside the array.
            value[size < sizeof value ? size : sizeof value - 1] = '\0';
            return std::atoi(value);
        }
    }
    // A missing key, a failed read or a value that is not REG_SZ all lead here. The default is
    // written back, so the next read finds it. A non-numeric string reads as 0 through atoi.
    WriteHostPref(name, defaultValue);
    return defaultValue;
}

int KzWinAsioDrv::WriteHostPref(const char* name, int value) {
    char driverKey[kPrefRoom];
    if (!DriverKeyPath(driverKey, sizeof driverKey, build_.driverName, "")) {
        return -1;
    }
    // The driver's key is registration's to make: without it nothing is written.
    HKEY parent = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey, 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS) {
        return -1;
    }
    HKEY prefs = nullptr;
    // Opens HostPrefs if it exists and creates it otherwise.
    const LSTATUS made = RegCreateKeyA(parent, "HostPrefs", &prefs);
    RegCloseKey(parent);
    if (made != ERROR_SUCCESS) {
        return -1;
    }
    char text[16];
    // Any int needs at most 11 characters plus the terminator, so 16 bytes always hold it.
    const int length = std::snprintf(text, sizeof text, "%d", value);
    // Written with its terminator, as REG_SZ values are.
    const LSTATUS written =
        RegSetValueExA(prefs, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(length + 1));
    RegCloseKey(prefs);
    return written == ERROR_SUCCESS ? 0 : -1;
}
