// The one monitor of the simulated display.
#include "platform/user/monitors.h"

#include <algorithm>
#include <iterator>

namespace {

const auto kMonitor = reinterpret_cast<HMONITOR>(static_cast<ULONG_PTR>(0x00650001));
// Below the first window handle (0x00010010), so no window has it.
const auto kDesktop = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x00010008));

bool Overlaps(const RECT& a, const RECT& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

HMONITOR ForRect(const RECT& rect, DWORD flags) {
    if (Overlaps(rect, KZ_MONITOR_RECT) || flags != MONITOR_DEFAULTTONULL) {
        return kMonitor;
    }
    return nullptr;
}

}  // namespace

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty rectangle counts by its corner, as a point does.
    RECT r = *rect;
    r.right = std::max(r.right, r.left + 1);
    r.bottom = std::max(r.bottom, r.top + 1);
    return ForRect(r, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
    RECT rect{};
    if (!GetWindowRect(window, &rect)) {
        return nullptr;
    }
    return MonitorFromRect(&rect, flags);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    const RECT r{point.x, point.y, point.x + 1, point.y + 1};
    return ForRect(r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
    if (monitor != kMonitor || info == nullptr ||
        (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = KZ_MONITOR_RECT;
    info->rcWork = KZ_MONITOR_WORK_AREA;
    info->dwFlags = MONITORINFOF_PRIMARY;
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
        constexpr char16_t kDevice[] = u"\\\\.\\DISPLAY1";
        std::copy(std::begin(kDevice), std::end(kDevice), ex->szDevice);
    }
    return TRUE;
}

HWND GetDesktopWindow() {
    return kDesktop;
}
