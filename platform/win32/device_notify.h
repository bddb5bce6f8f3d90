// Device notifications: a window registers for the arrival and removal of
// device interfaces of a class, and receives WM_DEVICECHANGE with
// DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE and a broadcast record naming
// the interface. Each change is delivered to each registered window on the
// window's own thread, in the order the changes happened, without the machine
// waiting for the window (as a sent notify message: it is handled inside the
// window thread's next GetMessageA, and the record is valid only during the
// call).
#pragma once

#include <string>

#include "platform/win32/win_types.h"

inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

typedef struct _DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_A, *PDEV_BROADCAST_DEVICEINTERFACE_A;
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);

// The recipient is a window of the calling process; the filter a
// DEV_BROADCAST_DEVICEINTERFACE_A of at least 32 bytes with the
// device-interface type. Null with ERROR_INVALID_WINDOW_HANDLE,
// ERROR_INVALID_DATA or ERROR_INVALID_FLAGS (only window recipients here).
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID notificationFilter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// The machine's side (device_database.cpp calls it): announces an interface's
// arrival or removal to every window registered for its class.
void KzWinAnnounceDeviceInterface(bool arrival, const GUID& interfaceClass,
                                  const std::string& path);
