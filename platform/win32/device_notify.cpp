// Device notifications: registrations by window and interface class, and the
// machine's announcements of interface arrival and removal.
#include "platform/win32/device_notify.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/user_process.h"
#include "platform/win32/user_resources.h"
#include "platform/win32/user_window_state.h"

namespace {

// One registration: the window to notify, the class it asked for, whether it takes every class
// instead, and the owning process, so that only that process can unregister it and the report
// lists it under that process.
struct Registration {
    HWND window = nullptr;
    GUID interfaceClass{};
    bool allClasses = false;
    ULONG processId = 0;
};

// Guards both the registration map and the next handle value.
std::mutex g_notifyLock;
std::map<ULONG_PTR, Registration> g_registrations;
// The next handle value to give out; each registration takes it and moves it on by 0x10, so the
// first three handles are 0xD00010, 0xD00020 and 0xD00030.
ULONG_PTR g_notifyNext = 0x00D00010;

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID notificationFilter, DWORD flags) {
    const ULONG processId = KzWinCurrentProcess()->Id();
    // Only DEVICE_NOTIFY_ALL_INTERFACE_CLASSES may be added to a window recipient: flags 0 and 4
    // pass, and any other bit fails.
    if ((flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return nullptr;
    }
    // The window must exist and belong to the calling process; another process's window counts as
    // invalid.
    const auto window = kz_win_user::FindWindow(static_cast<HWND>(recipient));
    if (!window || window->processId != processId) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(notificationFilter);
    if (filter == nullptr || filter->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) ||
        filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    Registration registration;
    registration.window = static_cast<HWND>(recipient);
    registration.interfaceClass = filter->dbcc_classguid;
    // With all classes set, the filter's class is still stored, but KzWinAnnounceDeviceInterface
    // does not look at it.
    registration.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    registration.processId = processId;
    std::lock_guard<std::mutex> hold(g_notifyLock);
    // The value is read and advanced under the lock, so two threads registering at once get
    // different handles.
    const ULONG_PTR value = g_notifyNext;
    g_notifyNext += 0x10;
    g_registrations[value] = registration;
    return reinterpret_cast<HDEVNOTIFY>(value);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    const ULONG processId = KzWinCurrentProcess()->Id();
    std::lock_guard<std::mutex> hold(g_notifyLock);
    // A handle of another process is answered as unknown, so one process cannot remove another's
    // registration.
    auto it = g_registrations.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == g_registrations.end() || it->second.processId != processId) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_registrations.erase(it);
    return TRUE;
}

void KzWinAnnounceDeviceInterface(bool arrival, const GUID& interfaceClass,
                                  const std::string& path) {
    // The windows are gathered under the lock and the messages are sent after it is released, so
    // the notify lock is not held across KzWinSendNotifyMessage.
    std::vector<HWND> recipients;
    {
        std::lock_guard<std::mutex> hold(g_notifyLock);
        for (const auto& [value, r] : g_registrations) {
            if (r.allClasses || r.interfaceClass == interfaceClass) {
                recipients.push_back(r.window);
            }
        }
    }
    // The header up to dbcc_name is 28 bytes, so a 7-character path gives 28 + 7 + 1 = 36 bytes.
    // An empty path gives 29 bytes, but the buffer is never smaller than the 32-byte structure.
    const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1;
    std::vector<std::uint8_t> record(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)), 0);
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
    // dbcc_size is the exact length including the terminator, not the padded buffer size.
    broadcast->dbcc_size = static_cast<DWORD>(size);
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = interfaceClass;
    std::memcpy(broadcast->dbcc_name, path.c_str(), path.size() + 1);
    // Every registration that matches sends one message, so a window registered twice gets the
    // change twice.
    for (HWND window : recipients) {
        KzWinSendNotifyMessage(window, WM_DEVICECHANGE,
                               arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, record);
    }
}

// One line per registration of the process, with its handle in hexadecimal; for example, the first
// handle reads "device notification 0xd00010".
std::vector<std::string> KzWinOpenDeviceNotifications(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_notifyLock);
    std::vector<std::string> lines;
    for (const auto& [value, r] : g_registrations) {
        if (r.processId == processId) {
            char line[64];
            std::snprintf(line, sizeof line, "device notification 0x%llx",
                          static_cast<unsigned long long>(value));
            lines.emplace_back(line);
        }
    }
    return lines;
}
