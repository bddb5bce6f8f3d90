// Window texts, visibility, enabling, focus, geometry, subclassing and the
// machine-wide window search, over the window manager's tables.
#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/dialog_texture.h"
#include "platform/user/monitors.h"
#include "platform/user/user_internal.h"
#include "platform/win32/device_database.h"
#include "platform/win32/text_encoding.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

template <typename Change>
bool ChangeWindow(HWND window, Change change) {
    // The change runs while the state lock is held, so it must only touch the record. The lock is
    // a std::mutex, which the same thread cannot take again, and no message may be sent from
    // inside. An unknown window gives false with ERROR_INVALID_WINDOW_HANDLE.
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    WindowRecord* w = WindowLocked(s, window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    change(*w);
    return true;
}

// The window's procedure as it is now, called on the calling thread (the
// owner's, as every caller here checks or as SendMessageW arranges).
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

}  // namespace

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    // The class is narrowed once and compared without case; the title must match exactly. The
    // table is walked in its key order, so among several matches the first in that order is
    // answered.
    const std::string wantedClass = className != nullptr ? KzWinNarrow(className) : std::string();
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    for (const auto& [value, w] : s.windows) {
        if (w.parent != nullptr) {
            continue;  // top-level windows only
        }
        if (className != nullptr && !KzWinEqualNoCase(w.className, wantedClass)) {
            continue;
        }
        if (windowName != nullptr && w.text != KzWinWideView(windowName)) {
            continue;
        }
        return w.hwnd;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HWND GetParent(HWND window) {
    const auto w = FindWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A child answers its parent and a top-level window its owner. An unowned top-level window
    // answers null, with no error set.
    return w->parent != nullptr ? w->parent : w->owner;
}

HWND GetWindow(HWND window, UINT relation) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    WindowRecord* w = WindowLocked(s, window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Children keep the order of their creation (handles only grow).
    switch (relation) {
        case GW_OWNER:
            return w->owner;
        case GW_CHILD:
            // The first window in table order whose parent is this one; the whole table is
            // scanned.
            for (const auto& [value, c] : s.windows) {
                if (c.parent == window) {
                    return c.hwnd;
                }
            }
            return nullptr;
        case GW_HWNDNEXT:
            // Starts just past this window's handle and answers the next window with the same
            // parent. For a top-level window, whose parent is null, that is the next top-level
            // window.
            for (auto it = s.windows.upper_bound(reinterpret_cast<ULONG_PTR>(window));
                 it != s.windows.end(); ++it) {
                if (it->second.parent == w->parent) {
                    return it->second.hwnd;
                }
            }
            return nullptr;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

BOOL IsChild(HWND parent, HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // A window is not its own child; every other case is IsDescendantLocked's answer.
    return parent != window && IsDescendantLocked(s, parent, window) ? TRUE : FALSE;
}

int GetDlgCtrlID(HWND window) {
    const auto w = FindWindow(window);
    // An unknown window gives 0, the same as a control whose id is 0.
    return w ? static_cast<int>(w->id) : 0;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    // The handle is checked first, so an unknown window sets ERROR_INVALID_WINDOW_HANDLE.
    // Otherwise the answer depends on what the window's procedure returns for WM_SETTEXT.
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return Send(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int capacity) {
    // A null buffer, a capacity of 0 or less, or an unknown window gives 0 and leaves the buffer
    // untouched. Otherwise the answer is the procedure's WM_GETTEXT result, the count of
    // characters copied without the zero.
    if (buffer == nullptr || capacity <= 0 || !IsWindow(window)) {
        return 0;
    }
    return static_cast<int>(
        Send(window, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) {
    return IsWindow(window) ? static_cast<int>(Send(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

LRESULT KzWinDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool wide) {
    // `wide` picks the form of lParam's text for WM_SETTEXT and WM_GETTEXT and the units
    // WM_GETTEXTLENGTH counts: UTF-16 units when wide, else the characters of KzWinNarrow's
    // result.
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETTEXT: {
            // The text is converted before ChangeWindow, so no conversion runs under the state
            // lock.
            const std::u16string text =
                wide ? std::u16string(KzWinWideView(reinterpret_cast<LPCWSTR>(lParam)))
                     : KzWinWide(reinterpret_cast<LPCSTR>(lParam));
            return ChangeWindow(window, [&](WindowRecord& w) { w.text = text; }) ? TRUE : FALSE;
        }
        case WM_GETTEXTLENGTH: {
            // Counts in the form asked for, so a narrow caller gets the length of the converted
            // text, which need not equal the UTF-16 count.
            const auto w = FindWindow(window);
            return w ? static_cast<LRESULT>(wide ? w->text.size()
                                                 : KzWinNarrow(w->text.c_str()).size())
                     : 0;
        }
        case WM_GETTEXT: {
            const auto w = FindWindow(window);
            // wParam is the capacity including the zero. A capacity of 0, a null buffer or an
            // unknown window writes nothing.
            if (!w || wParam == 0 || lParam == 0) {
                return 0;
            }
            // What fits, with its zero (Windows cuts a long text).
            if (wide) {
                // For the text Hello with wParam 4, n is 3: Hel and a zero are written and 3 is
                // answered.
                const std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
                auto* out = reinterpret_cast<LPWSTR>(lParam);
                std::copy_n(w->text.data(), n, out);
                out[n] = 0;
                return static_cast<LRESULT>(n);
            }
            const std::string narrow = KzWinNarrow(w->text.c_str());
            const std::size_t n = std::min<std::size_t>(narrow.size(), wParam - 1);
            auto* out = reinterpret_cast<LPSTR>(lParam);
            std::memcpy(out, narrow.data(), n);
            out[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_NOTIFYFORMAT:
            return 2;  // NFR_UNICODE
        case WM_NCDESTROY:
            return 0;  // the window manager frees its part once the window is gone
        default:
            // Every other message goes to the painting and control-colour defaults.
            return KzUserDefaultPaintAndColours(window, message, wParam, lParam);
    }
}

void KzUserWindowGone(HWND window) {
    // Drops what the scroll-bar, dialog-texture and GDI parts keep for the window.
    KzUserForgetScrollBars(window);
    KzUserForgetDialogTexture(window);
    KzGdiForgetWindow(window);
}

BOOL ShowWindow(HWND window, int command) {
    const auto w = FindWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Any command but SW_HIDE shows the window. Nothing is sent or changed when visibility stays
    // the same, and the answer is the visibility before the call.
    const bool wasVisible = (w->style & WS_VISIBLE) != 0;
    const bool show = command != SW_HIDE;
    if (show != wasVisible) {
        // WM_SHOWWINDOW is sent before WS_VISIBLE changes, so the procedure still sees the old
        // state. It is sent outside the lock, because the procedure may call back in.
        Send(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        ChangeWindow(window, [&](WindowRecord& r) {
            r.style = show ? (r.style | WS_VISIBLE) : (r.style & ~WS_VISIBLE);
        });
        KzUserInvalidateTree(window);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The window and each parent must have WS_VISIBLE. An unknown window in the chain gives FALSE,
    // and the climb stops after 64 levels with TRUE.
    for (int depth = 0; window != nullptr && depth < 64; ++depth) {
        WindowRecord* w = WindowLocked(s, window);
        if (w == nullptr || (w->style & WS_VISIBLE) == 0) {
            return FALSE;
        }
        window = w->parent;
    }
    return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    const auto w = FindWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool wasDisabled = (w->style & WS_DISABLED) != 0;
    // A change is due when the current state differs from the one asked for. A disabled window
    // with enable TRUE gives true == true and is enabled; an enabled window with enable FALSE
    // gives false == false and is disabled.
    if (wasDisabled == (enable != FALSE)) {
        ChangeWindow(window, [&](WindowRecord& r) {
            r.style = enable ? (r.style & ~WS_DISABLED) : (r.style | WS_DISABLED);
        });
        // Focus leaves a window being disabled before WM_ENABLE reaches it.
        if (!enable && GetFocus() == window) {
            SetFocus(nullptr);
        }
        Send(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
        KzUserInvalidateTree(window);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    const auto w = FindWindow(window);
    return w && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

HWND SetFocus(HWND window) {
    State& s = TheState();
    std::shared_ptr<ThreadQueue> queue;
    HWND previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // The window is checked and the thread's focus swapped under the lock. The messages go out
        // after the lock is released, because the procedures may call back into the window
        // manager. A null window clears the focus.
        if (window != nullptr) {
            WindowRecord* w = WindowLocked(s, window);
            if (w == nullptr || w->threadId != GetCurrentThreadId()) {
                SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE
                                          : ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
        }
        queue = QueueLocked(s, GetCurrentThreadId());
        previous = queue->focus;
        // Setting the focus the thread already has sends nothing.
        if (previous == window) {
            return previous;
        }
        queue->focus = window;
    }
    // A previous focus that has since been destroyed gets no WM_KILLFOCUS.
    if (previous != nullptr && IsWindow(previous)) {
        Send(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window != nullptr) {
        Send(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND GetFocus() {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // A thread with no queue in the table has no focus.
    auto it = s.queues.find(GetCurrentThreadId());
    return it == s.queues.end() ? nullptr : it->second->focus;
}

HWND SetActiveWindow(HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Only the thread's record changes: the window is not checked and no activation message is
    // sent.
    auto queue = QueueLocked(s, GetCurrentThreadId());
    HWND previous = queue->active;
    queue->active = window;
    return previous;
}

HWND GetActiveWindow() {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.queues.find(GetCurrentThreadId());
    return it == s.queues.end() ? nullptr : it->second->active;
}

BOOL SetForegroundWindow(HWND window) {
    // Only the calling thread's active window is set. The answer is FALSE only for a window that
    // does not exist.
    if (!IsWindow(window)) {
        return FALSE;
    }
    SetActiveWindow(window);
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    // The desktop window's rectangles are the monitor's.
    if (window == GetDesktopWindow() && rect != nullptr) {
        *rect = KZ_MONITOR_RECT;
        return TRUE;
    }
    const auto w = FindWindow(window);
    if (!w || rect == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The window's own scroll bars lie outside its client area, along its
    // right and bottom edges.
    const LONG bar = KZ_SCROLL_BAR_SIZE;
    // A window narrower or lower than its bars gets a size of 0, not a negative one.
    const LONG width = w->rect.right - w->rect.left - ((w->style & WS_VSCROLL) != 0 ? bar : 0);
    const LONG height = w->rect.bottom - w->rect.top - ((w->style & WS_HSCROLL) != 0 ? bar : 0);
    *rect = RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    if (point == nullptr) {
        return FALSE;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Each level adds its rect's left and top, so a child at (5,7) in a top-level window at
    // (100,50) maps (1,1) to (106,58). An unknown window in the chain gives FALSE, and the climb
    // stops after 64 levels.
    for (int depth = 0; window != nullptr && depth < 64; ++depth) {
        WindowRecord* w = WindowLocked(s, window);
        if (w == nullptr) {
            return FALSE;
        }
        point->x += w->rect.left;
        point->y += w->rect.top;
        window = w->parent;
    }
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    POINT origin{0, 0};
    // The client origin's screen position is found by mapping (0,0) and is then taken off the
    // point.
    if (point == nullptr || !ClientToScreen(window, &origin)) {
        return FALSE;
    }
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    POINT a{0, 0};
    POINT b{0, 0};
    // A null window stands for the screen, with origin (0,0). Mapping from a window at (100,50) to
    // one at (30,20) moves every point by (70,30). The answer packs dx in the low word and dy in
    // the high word, each cut to 16 bits.
    if (from != nullptr) {
        ClientToScreen(from, &a);
    }
    if (to != nullptr) {
        ClientToScreen(to, &b);
    }
    const LONG dx = a.x - b.x;
    const LONG dy = a.y - b.y;
    for (UINT i = 0; points != nullptr && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (window == GetDesktopWindow() && rect != nullptr) {
        *rect = KZ_MONITOR_RECT;
        return TRUE;
    }
    const auto w = FindWindow(window);
    if (!w || rect == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT origin{0, 0};
    // The origin comes from ClientToScreen and the size from the stored rect, which covers the
    // whole window here.
    ClientToScreen(window, &origin);
    *rect = RECT{origin.x, origin.y, origin.x + w->rect.right - w->rect.left,
                 origin.y + w->rect.bottom - w->rect.top};
    return TRUE;
}

// insertAfter is not used. Of the flags, only SWP_NOMOVE, SWP_NOSIZE, SWP_SHOWWINDOW and
// SWP_HIDEWINDOW have an effect.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
    const auto w = FindWindow(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT r = w->rect;
    if ((flags & SWP_NOMOVE) == 0) {
        // A move keeps the old size. A new size is then laid out from the new top-left corner,
        // with negative sizes taken as 0.
        r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
    }
    if ((flags & SWP_NOSIZE) == 0) {
        r.right = r.left + std::max(width, 0);
        r.bottom = r.top + std::max(height, 0);
    }
    // Both tests compare with the stored rect, which still holds the old rectangle until
    // ChangeWindow below.
    const bool sized = r.right - r.left != w->rect.right - w->rect.left ||
                       r.bottom - r.top != w->rect.bottom - w->rect.top;
    const bool moved = r.left != w->rect.left || r.top != w->rect.top;
    ChangeWindow(window, [&](WindowRecord& rec) { rec.rect = r; });
    // WM_MOVE and WM_SIZE are sent after the record changes, so a procedure that reads the
    // window's rectangle sees the new one. Their coordinates are cut to 16-bit words.
    if (moved) {
        Send(window, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
    }
    if (sized) {
        RECT client{};
        // WM_SIZE carries the client size, so the window's scroll bars are already taken off.
        GetClientRect(window, &client);
        Send(window, WM_SIZE, 0,
             MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    }
    // When both flags are set, SWP_SHOWWINDOW wins.
    if ((flags & SWP_SHOWWINDOW) != 0) {
        ShowWindow(window, SW_SHOWNA);
    } else if ((flags & SWP_HIDEWINDOW) != 0) {
        ShowWindow(window, SW_HIDE);
    }
    if (moved || sized) {
        KzUserInvalidateTree(window);
    }
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    // The repaint flag is not used. SetWindowPos marks the tree for repainting whenever the window
    // moved or changed size.
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null procedure gives 0 without calling anything.
    return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

LONG GetWindowLongW(HWND window, int index) {
    // The pointer-sized value is cut to its low 32 bits.
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}
