// Window classes and windows: registration, creation, destruction, user data,
// and what a thread's end does to its windows and queue.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/text_encoding.h"

#include "platform/win32/device_database.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_resources.h"
#include "platform/win32/user_threads.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

// The process's own class first, then a system class (the controls) of that name.
ClassRecord* FindClassLocked(State& s, ULONG processId, std::string_view name, HINSTANCE instance) {
    // An exact match on process, name and instance returns at once. Otherwise the loop keeps the
    // last same-process match for any instance and the last system class of that name. Example:
    // the process registered "Pane" for instance A only. A lookup with instance B skips it and
    // yields a system "Pane" or null, while a lookup with a null instance yields the instance-A
    // class.
    ClassRecord* anyInstance = nullptr;
    ClassRecord* system = nullptr;
    for (ClassRecord& c : s.classes) {
        if (c.processId == processId && KzWinEqualNoCase(c.name, name)) {
            if (c.instance == instance) {
                return &c;
            }
            anyInstance = &c;
        }
        if (c.processId == kSystemClassProcess && KzWinEqualNoCase(c.name, name)) {
            system = &c;
        }
    }
    // A process class registered under another instance is taken only when the caller names no
    // instance; a named but unmatched instance falls through to the system class.
    if (instance == nullptr && anyInstance != nullptr) {
        return anyInstance;
    }
    return system;
}

// Takes a window out of the tables: its posted messages are dropped and the
// messages still sent to it are handed back for an answer.
void ForgetWindowLocked(State& s, HWND window,
                        std::vector<std::shared_ptr<SentMessage>>* unanswered) {
    // Handles are table keys by their numeric value, so an unknown or already forgotten handle
    // returns here with nothing changed.
    auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
    if (it == s.windows.end()) {
        return;
    }
    auto queue = s.queues.find(it->second.threadId);
    if (queue != s.queues.end()) {
        auto& posted = queue->second->posted;
        // Posted messages for the window are erased outright, while sent ones are moved to the
        // caller's list so their senders can be answered after the lock is released.
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [window](const MSG& m) { return m.hwnd == window; }),
                     posted.end());
        auto& sent = queue->second->sent;
        // The iterator advances only by erase's return value or by ++, so removing an element
        // never skips the one after it.
        for (auto m = sent.begin(); m != sent.end();) {
            if ((*m)->hwnd == window) {
                unanswered->push_back(*m);
                m = sent.erase(m);
            } else {
                ++m;
            }
        }
    }
    if (queue != s.queues.end()) {
        auto& timers = queue->second->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [window](const TimerRecord& t) { return t.hwnd == window; }),
                     timers.end());
        // Focus and active window are handles kept per queue; clearing them keeps them from naming
        // a handle that is no longer in the table.
        if (queue->second->focus == window) {
            queue->second->focus = nullptr;
        }
        if (queue->second->active == window) {
            queue->second->active = nullptr;
        }
    }
    // Erased last: it stays valid through the steps above, because only the queue's containers
    // change before this.
    s.windows.erase(it);
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    // A missing or empty class name or a null procedure is refused before the lock is taken, and
    // nothing is registered.
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr || *windowClass->lpszClassName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Extra bytes per window are capped at 40 * 1024 = 40960; each window of the class later gets
    // this many zeroed bytes for the non-negative indexes of SetWindowLongPtrA.
    if (windowClass->cbWndExtra < 0 || windowClass->cbWndExtra > 40 * 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Registers under the calling process's id; KzWinRegisterClassFor takes any process id and
    // makes no parameter checks of its own.
    return KzWinRegisterClassFor(KzWinCurrentProcess()->Id(), windowClass);
}

ATOM KzWinRegisterClassFor(ULONG processId, const WNDCLASSA* windowClass) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // A duplicate is the same process, the same instance and the same name ignoring case; the same
    // name under another instance or process is a separate class.
    for (const ClassRecord& c : s.classes) {
        if (c.processId == processId && c.instance == windowClass->hInstance &&
            KzWinEqualNoCase(c.name, windowClass->lpszClassName)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    ClassRecord record;
    record.name = windowClass->lpszClassName;
    record.instance = windowClass->hInstance;
    record.style = windowClass->style;
    record.proc = windowClass->lpfnWndProc;
    record.wndExtra = windowClass->cbWndExtra;
    record.background = windowClass->hbrBackground;
    // Atoms come from a counter that only increases, so each registration gets a new value.
    record.atom = s.nextAtom++;
    record.processId = processId;
    s.classes.push_back(record);
    return record.atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (className == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    const ULONG processId = KzWinCurrentProcess()->Id();
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The lookup follows the same rules as window creation, including the null-instance case.
    ClassRecord* found = FindClassLocked(s, processId, className, instance);
    if (found == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The match is by name, ignoring case, among this process's windows.
    for (const auto& [value, w] : s.windows) {
        if (w.processId == processId && KzWinEqualNoCase(w.className, found->name)) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    // found points into the vector's storage, so its distance from data() is its index for erase.
    s.classes.erase(s.classes.begin() + (found - s.classes.data()));
    return TRUE;
}

HWND KzWinCreateWindow(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                       LPVOID param, const KzWinWideCreateTexts* wide) {
    // Run before the lookup so the system control classes are in the table when a program asks for
    // one by name.
    KzUserRegisterControlClasses();
    const ULONG processId = KzWinCurrentProcess()->Id();
    const DWORD threadId = GetCurrentThreadId();
    State& s = TheState();
    WindowRecord record;
    {
        // The lock is held only while the tables are read and the record stored. The procedure is
        // called after the block, because it may call functions here, such as SetWindowLongPtrA,
        // that take the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(s.lock);
        ClassRecord* c = className ? FindClassLocked(s, processId, className, instance) : nullptr;
        if (c == nullptr) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        // A parent handle must name a window in the table; its thread and process are not checked.
        if (parent != nullptr && s.windows.count(reinterpret_cast<ULONG_PTR>(parent)) == 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if ((style & WS_CHILD) != 0 && parent == nullptr) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        // Handle values come from a counter stepped by 4, so each window gets a value not handed
        // out before.
        record.hwnd = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 4;
        record.className = c->name;
        record.instance = instance;
        record.proc = c->proc;
        record.processId = processId;
        record.threadId = threadId;
        // A child's parent holds it; a top-level window's "parent" is its owner.
        const bool child = (style & WS_CHILD) != 0;
        record.parent = child ? parent : nullptr;
        record.owner = child ? nullptr : parent;
        // For a child the HMENU argument carries its control id, read back by GWLP_ID; a top-level
        // window's id starts at 0.
        record.id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
        record.style = style;
        record.exStyle = exStyle;
        // Negative sizes are clamped to 0: x = 10 and width = -5 give left 10 and right 10, an
        // empty rectangle rather than an inverted one.
        record.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        // The text is stored as UTF-16 for both forms: the W text as given, the A text converted
        // by KzWinWide.
        record.text = wide != nullptr ? std::u16string(KzWinWideView(wide->windowName))
                                      : KzWinWide(windowName);
        // The extra bytes start zeroed, so GetWindowLongPtrA on a new window reads 0 at every
        // valid index.
        record.extra.assign(static_cast<std::size_t>(c->wndExtra), 0);
        record.wide = wide != nullptr;
        record.background = c->background;
        // The record is stored before any message is sent, so the procedure can already use the
        // handle with the calls in this file during WM_NCCREATE.
        s.windows[reinterpret_cast<ULONG_PTR>(record.hwnd)] = record;
        QueueLocked(s, threadId);
    }
    // A window made by the W form gets its texts in UTF-16, as a W program reads them.
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    // Its text pointers are null for an A call; this structure is passed only when wide is set.
    CREATESTRUCTW createWide{param,
                             instance,
                             menu,
                             parent,
                             height,
                             width,
                             y,
                             x,
                             static_cast<LONG>(style),
                             wide != nullptr ? wide->windowName : nullptr,
                             wide != nullptr ? wide->className : nullptr,
                             exStyle};
    const auto createParam =
        wide != nullptr ? reinterpret_cast<LPARAM>(&createWide) : reinterpret_cast<LPARAM>(&create);
    // The class procedure copied under the lock gets both creation messages. WM_NCCREATE returning
    // FALSE, or WM_CREATE returning -1, ends creation. DestroyWindow then sends WM_DESTROY and
    // WM_NCDESTROY and removes the record, so the caller gets null.
    if (record.proc(record.hwnd, WM_NCCREATE, 0, createParam) == FALSE ||
        record.proc(record.hwnd, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(record.hwnd);
        return nullptr;
    }
    return record.hwnd;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    return KzWinCreateWindow(exStyle, className, windowName, style, x, y, width, height, parent,
                             menu, instance, param, nullptr);
}

namespace {

// The window's procedure as it is now (a subclass may have replaced it).
LRESULT CallCurrent(HWND window, UINT message) {
    // The record is looked up on every call, so a procedure installed during WM_DESTROY receives
    // WM_NCDESTROY; a handle already gone yields 0 and no call.
    const auto record = FindWindow(window);
    return record && record->proc != nullptr ? record->proc(window, message, 0, 0) : 0;
}

std::vector<HWND> WindowsLinkedTo(HWND window, bool owned) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Handles are copied out and the lock is released on return, so callers can send messages to
    // each one, and recurse into this function, without holding the mutex.
    std::vector<HWND> found;
    for (const auto& [value, w] : s.windows) {
        // With owned set, this finds windows whose owner is this one (top-level windows created
        // with it as parent); otherwise it finds direct children.
        if ((owned ? w.owner : w.parent) == window) {
            found.push_back(w.hwnd);
        }
    }
    return found;
}

// WM_DESTROY goes to a window before its children, as on Windows.
void SendDestroy(HWND window) {
    CallCurrent(window, WM_DESTROY);
    // Children are listed after the parent's WM_DESTROY returns, so a child created in that
    // handler is destroyed too.
    for (HWND child : WindowsLinkedTo(window, false)) {
        SendDestroy(child);
    }
}

// WM_NCDESTROY goes to the children first; then the window leaves the tables.
void SendNcDestroy(HWND window) {
    // Recursion reaches grandchildren before children, so the deepest windows leave the tables
    // first and the given window last.
    for (HWND child : WindowsLinkedTo(window, false)) {
        SendNcDestroy(child);
    }
    CallCurrent(window, WM_NCDESTROY);
    State& s = TheState();
    std::vector<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        ForgetWindowLocked(s, window, &unanswered);
    }
    // Called after the lock is released; the senders still waiting on this window are answered
    // with zero.
    AnswerZero(unanswered);
    // Whatever the procedure did with WM_NCDESTROY, the window's surface and
    // scroll bars go with it.
    KzUserWindowGone(window);
}

// The windows of a thread that are no one else's part: its top-level windows
// and its children of other threads' windows.
std::vector<HWND> RootWindowsOf(DWORD threadId) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    std::vector<HWND> roots;
    for (const auto& [value, w] : s.windows) {
        if (w.threadId != threadId) {
            continue;
        }
        // A parent missing from the table counts as no parent, so a child whose parent is already
        // gone is treated as a root and is not left behind.
        const WindowRecord* parent = w.parent != nullptr ? WindowLocked(s, w.parent) : nullptr;
        if (parent == nullptr || parent->threadId != threadId) {
            roots.push_back(w.hwnd);
        }
    }
    return roots;
}

}  // namespace

BOOL DestroyWindow(HWND window) {
    const auto record = FindWindow(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // From any other thread this fails with ERROR_ACCESS_DENIED. In KzWinThreadEnding, such
    // windows would then reach only the forgetting step.
    if (record->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Windows it owns go before it.
    for (HWND owned : WindowsLinkedTo(window, true)) {
        DestroyWindow(owned);
    }
    // The whole tree receives WM_DESTROY before any window in it receives WM_NCDESTROY or leaves
    // the tables.
    SendDestroy(window);
    SendNcDestroy(window);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    // TRUE only while the handle is in the table.
    return FindWindow(window) ? TRUE : FALSE;
}

// Returns the creating thread's id, or 0 with ERROR_INVALID_WINDOW_HANDLE; processId may be null
// when only the thread is wanted.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    const auto record = FindWindow(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId != nullptr) {
        *processId = record->processId;
    }
    return record->threadId;
}

namespace {

// With the lock held: where a window long lives, or null for an index the
// window does not have.
LONG_PTR* LongSlotLocked(WindowRecord& w, int index) {
    // Only these two negative indexes are plain stored values; the other indexes the two callers
    // accept have their own cases before this is reached.
    switch (index) {
        case GWLP_USERDATA:
            return &w.userData;
        case GWLP_ID:
            return &w.id;
        default:
            return nullptr;
    }
}

}  // namespace

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    WindowRecord* w = WindowLocked(s, window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    if (index >= 0) {
        // The slot must fit whole: with a 16-byte extra area and an 8-byte LONG_PTR, index 8
        // passes (8 + 8 = 16) and index 9 fails. memcpy then reads and writes at any byte offset,
        // aligned or not.
        if (static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        std::memcpy(&previous, w->extra.data() + index, sizeof previous);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
    } else if (index == GWLP_WNDPROC) {
        // Subclassing: the window's procedure from now on (never null).
        if (value == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        previous = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
    } else if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        // Styles are stored as given; no window is redrawn or notified of the change here.
        DWORD& field = index == GWL_STYLE ? w->style : w->exStyle;
        previous = static_cast<LONG_PTR>(field);
        field = static_cast<DWORD>(value);
    } else if (LONG_PTR* slot = LongSlotLocked(*w, index)) {
        previous = *slot;
        *slot = value;
    } else {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // The error is cleared on success, so a caller that gets 0 can use GetLastError to tell a
    // previous value of 0 from a failure.
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    WindowRecord* w = WindowLocked(s, window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The same bounds rule as in SetWindowLongPtrA, so any index that can be written can also be
    // read.
    if (index >= 0) {
        if (static_cast<std::size_t>(index) + sizeof(LONG_PTR) > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        LONG_PTR value = 0;
        std::memcpy(&value, w->extra.data() + index, sizeof value);
        return value;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            // A child reports its parent and a top-level window its owner, the one handle
            // KzWinCreateWindow kept from the parent argument.
            return reinterpret_cast<LONG_PTR>(w->parent != nullptr ? w->parent : w->owner);
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->exStyle);
        default:
            break;
    }
    if (LONG_PTR* slot = LongSlotLocked(*w, index)) {
        return *slot;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return KzWinDefWindowProc(window, message, wParam, lParam, false);
}

void KzWinThreadEnding(DWORD threadId) {
    // As Windows does at a thread's end, its windows are destroyed in the
    // usual order (WM_DESTROY parents first, WM_NCDESTROY children first), on
    // the thread itself. A procedure may make windows meanwhile: a few rounds,
    // then whatever is left is only forgotten.
    for (int round = 0; round < 8; ++round) {
        // Roots are listed afresh each round, since a procedure's WM_DESTROY or WM_NCDESTROY may
        // create new windows on this thread; the loop stops early once none are left.
        const std::vector<HWND> roots = RootWindowsOf(threadId);
        if (roots.empty()) {
            break;
        }
        for (HWND window : roots) {
            // A root listed at the start of the round may already be gone. For example, a
            // top-level window owned by an earlier root is destroyed first by that root's
            // DestroyWindow.
            if (IsWindow(window)) {
                DestroyWindow(window);
            }
        }
    }
    State& s = TheState();
    std::vector<std::shared_ptr<SentMessage>> unanswered;
    std::vector<HWND> forgotten;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        std::vector<HWND> owned;
        // Handles are collected first because ForgetWindowLocked erases from s.windows, which
        // would break this loop's iteration.
        for (const auto& [value, w] : s.windows) {
            if (w.threadId == threadId) {
                owned.push_back(w.hwnd);
            }
        }
        // No messages are sent to these leftover windows; they are only removed, and their waiting
        // sent messages join the list to be answered.
        for (HWND window : owned) {
            ForgetWindowLocked(s, window, &unanswered);
            forgotten.push_back(window);
        }
        // The queue goes last: any sent messages left in it are answered too, and the thread keeps
        // no queue after its end.
        auto queue = s.queues.find(threadId);
        if (queue != s.queues.end()) {
            unanswered.insert(unanswered.end(), queue->second->sent.begin(),
                              queue->second->sent.end());
            s.queues.erase(queue);
        }
    }
    // Answering, and the cleanup done by KzUserWindowGone, happen after the lock is released, as
    // in SendNcDestroy.
    AnswerZero(unanswered);
    for (HWND window : forgotten) {
        KzUserWindowGone(window);
    }
}

std::vector<std::string> KzWinOpenWindows(ULONG processId) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    std::vector<std::string> lines;
    // One line per window of the process, naming its class; an empty result means the process has
    // no windows left.
    for (const auto& [value, w] : s.windows) {
        if (w.processId == processId) {
            lines.push_back("window of class \"" + w.className + "\"");
        }
    }
    return lines;
}

std::vector<std::string> KzWinRegisteredClasses(ULONG processId) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    std::vector<std::string> lines;
    // One line per class registered under this process id; system classes are kept under
    // kSystemClassProcess and appear only when that id is asked for.
    for (const ClassRecord& c : s.classes) {
        if (c.processId == processId) {
            lines.push_back("window class \"" + c.name + "\"");
        }
    }
    return lines;
}
