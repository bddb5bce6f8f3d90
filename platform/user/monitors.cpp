// The one monitor of the simulated desktop.
#include "platform/user/monitors.h"

namespace {

const auto kMonitor = reinterpret_cast<HMONITOR>(static_cast<ULONG_PTR>(0x00010001));
const auto kDesktop = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x00010008));

}  // namespace

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (rect == nullptr) {
        return nullptr;
    }
    // Overlap uses exclusive right and bottom edges, so a rectangle with left 1920 lies outside.
    const bool inside = rect->right > KZ_MONITOR_RECT.left && rect->left < KZ_MONITOR_RECT.right &&
                        rect->bottom > KZ_MONITOR_RECT.top && rect->top < KZ_MONITOR_RECT.bottom;
    // Any flag but MONITOR_DEFAULTTONULL yields the monitor even for a rectangle off the screen.
    return inside || flags != MONITOR_DEFAULTTONULL ? kMonitor : nullptr;
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
    // A cbSize smaller than MONITORINFO is refused; a larger one is accepted, and fields past
    // MONITORINFO are left untouched.
    if (monitor != kMonitor || info == nullptr || info->cbSize < sizeof(MONITORINFO)) {
        return FALSE;
    }
    info->rcMonitor = KZ_MONITOR_RECT;
    info->rcWork = KZ_MONITOR_WORK_AREA;
    info->dwFlags = 1;  // MONITORINFOF_PRIMARY
    return TRUE;
}

HWND GetDesktopWindow() {
    return kDesktop;
}
