// KzDeviceManagerWin: the device manager on the Win32 platform (one per
// process). Start enumerates the present devices, then starts the monitor
// thread, whose hidden "Kz_HW_MONITOR" window hears device arrival and
// removal and keeps the descriptions and their controls up to date.
//
// The monitor is stopped only by its stop message and then waited for up to
// 5000 ms (one that has not ended by then is left to end on its own, never
// terminated); a monitor that does not become ready within Start's 2000 ms is
// told to give up and joined, so Start never leaves a thread behind.
#pragma once

#include <cstdint>
#include <string>

#include "devmgr/manager/kz_device_mgr_base.h"
#include "platform/win32/win32.h"

// The monitor window's private stop message.
inline constexpr UINT WM_KZ_HW_MONITOR_STOP = WM_APP + 999;
inline constexpr char KZ_HW_MONITOR_CLASS[] = "Kz_HW_MONITOR";
inline constexpr DWORD KZ_MONITOR_READY_MS = 2000;
inline constexpr DWORD KZ_MONITOR_STOP_MS = 5000;

class KzDeviceManagerWin : public KzDeviceMgrBase {
  public:
    // Creates the ready event and reads the old-Windows flag.
    KzDeviceManagerWin();
    // Stops the manager and closes the ready event.
    ~KzDeviceManagerWin() override;

    std::uint32_t Start(std::uint32_t clientId) override;
    std::uint32_t Stop() override;
    void OnStart() override {}

    // The enumeration of present devices (kz_device_enumeration.cpp): builds,
    // appends and announces a description (two for a unit with a guitar
    // port) for each supported device, only the one whose unique name equals
    // the filter when one is given.
    void EnumerateDevices(const char* uniqueNameFilter);

    // True when the Windows version is of the old family (major version 4):
    // unique names are then "VID_xxxx&PID_xxxx" and driver keys sit under
    // the services' class key.
    static bool OldWindowsMode();

    // For checks: whether the monitor runs.
    bool MonitorRunning();

  private:
    static unsigned MonitorThread(void* manager);
    static LRESULT MonitorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnDeviceChange(bool arrival, const char* uniqueName, const char* broadcastName);
    KzDeviceDescription* CreateDescription(HDEVINFO set, SP_DEVINFO_DATA* data,
                                           const char* uniqueName, KzDeviceType type);

    KzDMCriticalSection monitorLock_;  // the fields below, between Start, Stop and the monitor
    HWND window_ = nullptr;
    HDEVNOTIFY notification_ = nullptr;
    HANDLE thread_ = nullptr;
    unsigned threadId_ = 0;
    HANDLE ready_ = nullptr;
    bool monitorReady_ = false;
    bool abandon_ = false;  // Start gave up waiting: the monitor ends without running
};
