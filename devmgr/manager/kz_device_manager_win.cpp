// Start and Stop, the monitor thread with its hidden window, and what the
// window does with device arrivals and removals.
#include "devmgr/manager/kz_device_manager_win.h"

#include <cstring>

#include "devmgr/control/kz_device_controls.h"
#include "devmgr/manager/kz_device_properties.h"
#include "devmgr/manager/kz_usb_interface.h"
#include "devmgr/support/kzdm_trace.h"
#include "shared/kz_user_results.h"

namespace {

// Set by the manager's constructor, read by the monitor thread it starts later.
bool g_oldWindowsMode = false;

// 1024 bytes of room leave at most 1023 characters of name, matching the cut the enumeration makes
// to paths.
constexpr std::size_t kUniqueNameRoom = 1024;

// The device name a broadcast carries, bounded by the record's size and by
// the room the manager keeps for unique names.
std::string BroadcastName(const DEV_BROADCAST_DEVICEINTERFACE_A* broadcast) {
    const std::size_t head = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    // A record no longer than its header carries no name, and gives the empty string.
    if (broadcast->dbcc_size <= head) {
        return {};
    }
    // Example: a dbcc_size of head plus 40 gives a room of 40, so strnlen stops at the first NUL
    // or after 40 characters.
    const std::size_t room =
        std::min<std::size_t>(broadcast->dbcc_size - head, kUniqueNameRoom - 1);
    return std::string(broadcast->dbcc_name, strnlen(broadcast->dbcc_name, room));
}

}  // namespace

// The ready event resets itself and starts unsignalled. If GetVersionExA fails, the old-Windows
// flag stays false.
KzDeviceManagerWin::KzDeviceManagerWin() {
    ready_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    g_oldWindowsMode = GetVersionExA(&version) && version.dwMajorVersion == 4;
}

KzDeviceManagerWin::~KzDeviceManagerWin() {
    // Stop runs first, so the monitor and the descriptions are gone before the event the monitor
    // signals is closed.
    Stop();
    if (ready_ != nullptr) {
        CloseHandle(ready_);
    }
}

bool KzDeviceManagerWin::OldWindowsMode() {
    return g_oldWindowsMode;
}

bool KzDeviceManagerWin::MonitorRunning() {
    KzDMLock hold(monitorLock_);
    // Start's give-up path and Stop both clear the window and thread together, so the test needs
    // both of them set.
    return window_ != nullptr && thread_ != nullptr;
}

// Present devices are enumerated before the monitor exists. The stale ready signal is cleared, and
// the flags are reset under the lock before the thread starts, so the monitor reads a fresh
// abandon_.
std::uint32_t KzDeviceManagerWin::Start(std::uint32_t clientId) {
    const std::uint32_t started = KzDeviceMgrBase::Start(clientId);
    if (KzFailed(started)) {
        return started;
    }
    EnumerateDevices(nullptr);
    ResetEvent(ready_);
    HANDLE thread = nullptr;
    {
        KzDMLock hold(monitorLock_);
        abandon_ = false;
        monitorReady_ = false;
        // _beginthreadex returns 0 on failure. The wait below then times out and the give-up path
        // runs. In every path Start answers 0, and MonitorRunning tells whether the monitor came
        // up.
        thread_ = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, MonitorThread, this, 0, &threadId_));
        thread = thread_;
    }
    if (thread == nullptr) {
        KzDMTrace(KZDM_TRACE_ERROR, "KzDeviceManagerWin failed to start monitor thread.\n");
    }
    if (WaitForSingleObject(ready_, KZ_MONITOR_READY_MS) == WAIT_OBJECT_0) {
        return 0;
    }
    {
        KzDMLock hold(monitorLock_);
        // The monitor publishes its window under this same lock. So either it has already
        // published, and it is kept, or it will see abandon_ and clean up after itself.
        if (monitorReady_) {
            return 0;  // ready just after the wait gave up: keep it
        }
        abandon_ = true;  // the monitor ends without running when it gets that far
        window_ = nullptr;
        thread_ = nullptr;
    }
    KzDMTrace(KZDM_TRACE_ERROR, "KzDeviceManagerWin Failed to start monitor thread.\n");
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);  // never more than the set-up it is doing
        CloseHandle(thread);
    }
    return 0;
}

// The handles are taken and cleared under the lock, and the blocking send and wait happen outside
// it. A second Stop finds them null and only runs the base Stop.
std::uint32_t KzDeviceManagerWin::Stop() {
    HWND window = nullptr;
    HANDLE thread = nullptr;
    HDEVNOTIFY notification = nullptr;
    {
        KzDMLock hold(monitorLock_);
        if (window_ != nullptr && thread_ != nullptr) {
            window = window_;
            thread = thread_;
            notification = notification_;
            window_ = nullptr;
            thread_ = nullptr;
            notification_ = nullptr;
            monitorReady_ = false;
        }
    }
    if (window != nullptr) {
        if (notification != nullptr) {
            // Unregistering first stops further device broadcasts reaching a window that is about
            // to go.
            UnregisterDeviceNotification(notification);
        }
        // SendMessageA returns only after the monitor thread's window procedure has destroyed the
        // window and posted the quit.
        SendMessageA(window, WM_KZ_HW_MONITOR_STOP, 0, 0);
        // A monitor that has not ended in time is left to end on its own,
        // never terminated: its window is gone, so it no longer reaches the
        // manager.
        if (KzWinWaitOrLeaveThread(thread, KZ_MONITOR_STOP_MS, "KzDeviceManagerWin::Stop") !=
            WAIT_OBJECT_0) {
            KzDMTrace(KZDM_TRACE_ERROR, "Failed to terminate device monitor thread\n");
        }
        CloseHandle(thread);
    }
    // The base Stop deletes the descriptions and clears the callbacks.
    return KzDeviceMgrBase::Stop();
}

// On any set-up failure the monitor returns without signalling ready, so Start's wait times out.
unsigned KzDeviceManagerWin::MonitorThread(void* argument) {
    auto* self = static_cast<KzDeviceManagerWin*>(argument);
    KzDMTrace(KZDM_TRACE_INFO, "Entering Device Manager HW Monitor thread.\n");
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = MonitorWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = KZ_HW_MONITOR_CLASS;
    // A failure here is only traced. Whether set-up goes on is decided by the window's creation.
    if (RegisterClassA(&windowClass) == 0) {
        KzDMTrace(KZDM_TRACE_ERROR,
                  "Device Manager could not register Kz_HW_MONITOR window class.\n");
    }
    HWND window = CreateWindowExA(0, KZ_HW_MONITOR_CLASS, "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr) {
        KzDMTrace(KZDM_TRACE_ERROR, "Device Manager could not create Kz_HW_MONITOR window.\n");
        UnregisterClassA(KZ_HW_MONITOR_CLASS, instance);
        return 0;
    }
    // The manager is stored before notifications are registered, so the first broadcast finds it.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    HDEVNOTIFY notification =
        RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification == nullptr) {
        KzDMTrace(KZDM_TRACE_ERROR,
                  "Device Manager could not create device notification handle.\n");
        DestroyWindow(window);
        UnregisterClassA(KZ_HW_MONITOR_CLASS, instance);
        return 0;
    }
    bool abandoned = false;
    {
        KzDMLock hold(self->monitorLock_);
        abandoned = self->abandon_;
        if (!abandoned) {
            self->window_ = window;
            self->notification_ = notification;
            self->monitorReady_ = true;
            SetEvent(self->ready_);
        }
    }
    if (abandoned) {
        UnregisterDeviceNotification(notification);
        DestroyWindow(window);
        UnregisterClassA(KZ_HW_MONITOR_CLASS, instance);
        return 0;
    }
    KzDMTrace(KZDM_TRACE_INFO, "Starting Device Manager HW Monitor message loop.\n");
    MSG message;
    // The > 0 test ends the loop on 0 for the quit as well as on the error result -1.
    while (GetMessageA(&message, window, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The stop message has already destroyed the window, so only the class is left to unregister.
    UnregisterClassA(KZ_HW_MONITOR_CLASS, instance);
    KzDMTrace(KZDM_TRACE_INFO, "Exitting Device Manager HW Monitor thread.\n");
    return 0;
}

// Only arrivals and completed removals of device interfaces reach the manager, and every message
// still goes on to DefWindowProcA. The manager pointer is null until the monitor stores it, and
// then such messages are ignored.
LRESULT KzDeviceManagerWin::MonitorWndProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_KZ_HW_MONITOR_STOP) {
        DestroyWindow(window);
        PostQuitMessage(0);
        return DefWindowProcA(window, message, wParam, lParam);
    }
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && header != nullptr &&
        header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const std::string name =
            BroadcastName(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam));
        // The unique name is made the same way the enumeration makes it, so it matches the names
        // stored in descriptions.
        const std::string unique = OldWindowsMode() ? LegacyUniqueName(name) : name;
        auto* self =
            reinterpret_cast<KzDeviceManagerWin*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr) {
            self->OnDeviceChange(wParam == DBT_DEVICEARRIVAL, unique.c_str(), name.c_str());
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// On a removal the descriptions stay, lose their control and each fires 0; a removal of an unknown
// name does nothing. On an arrival of an unknown name that name alone is enumerated. For a known
// name each description gets a new control and fires 1, even when making the control failed.
void KzDeviceManagerWin::OnDeviceChange(bool arrival, const char* uniqueName,
                                        const char* broadcastName) {
    std::vector<KzDeviceDescription*> known;
    FindDescriptions(uniqueName, known);
    if (!arrival) {
        KzDMTrace(KZDM_TRACE_INFO, "Got DBT_DEVICEREMOVECOMPLETE: %s\n", broadcastName);
        for (KzDeviceDescription* description : known) {
            description->SetController(nullptr);
            FireDeviceChange(description, 0);
        }
        return;
    }
    KzDMTrace(KZDM_TRACE_INFO, "Got DBT_DEVICEARRIVAL %s\n", broadcastName);
    if (known.empty()) {
        EnumerateDevices(uniqueName);
        return;
    }
    for (KzDeviceDescription* description : known) {
        if (!CreateDeviceController(description, ClientId())) {
            KzDMTrace(KZDM_TRACE_ERROR, "Failed to create device controller for: %s\n",
                      description->name);
        }
        FireDeviceChange(description, 1);
    }
}
