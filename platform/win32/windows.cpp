// Window classes and windows: registration, creation, destruction, user data,
// and what a thread's end does to its windows and queue.
#include <algorithm>
#include <cstdio>

#include "platform/win32/device_database.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_resources.h"
#include "platform/win32/user_threads.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

constexpr DWORD ERROR_INVALID_INDEX = 1413;

ClassRecord* FindClassLocked(State& s, ULONG processId, std::string_view name, HINSTANCE instance) {
    ClassRecord* anyInstance = nullptr;
    for (ClassRecord& c : s.classes) {
        if (c.processId == processId && KzWinEqualNoCase(c.name, name)) {
            if (c.instance == instance) {
                return &c;
            }
            anyInstance = &c;
        }
    }
    return instance == nullptr ? anyInstance : nullptr;
}

// Takes a window out of the tables: its posted messages are dropped and the
// messages still sent to it are handed back for an answer.
void ForgetWindowLocked(State& s, HWND window,
                        std::vector<std::shared_ptr<SentMessage>>* unanswered) {
    auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
    if (it == s.windows.end()) {
        return;
    }
    auto queue = s.queues.find(it->second.threadId);
    if (queue != s.queues.end()) {
        auto& posted = queue->second->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(),
                                    [window](const MSG& m) { return m.hwnd == window; }),
                     posted.end());
        auto& sent = queue->second->sent;
        for (auto m = sent.begin(); m != sent.end();) {
            if ((*m)->hwnd == window) {
                unanswered->push_back(*m);
                m = sent.erase(m);
            } else {
                ++m;
            }
        }
    }
    s.windows.erase(it);
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr || *windowClass->lpszClassName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const ULONG processId = KzWinCurrentProcess()->Id();
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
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
    ClassRecord* found = FindClassLocked(s, processId, className, instance);
    if (found == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (const auto& [value, w] : s.windows) {
        if (w.processId == processId && KzWinEqualNoCase(w.className, found->name)) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    s.classes.erase(s.classes.begin() + (found - s.classes.data()));
    return TRUE;
}

HWND KzWinCreateWindow(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                       LPVOID param, const KzWinWideCreateTexts* wide) {
    const ULONG processId = KzWinCurrentProcess()->Id();
    const DWORD threadId = GetCurrentThreadId();
    State& s = TheState();
    WindowRecord record;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        ClassRecord* c = className ? FindClassLocked(s, processId, className, instance) : nullptr;
        if (c == nullptr) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        if (parent != nullptr && s.windows.count(reinterpret_cast<ULONG_PTR>(parent)) == 0) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        record.hwnd = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 4;
        record.className = c->name;
        record.instance = instance;
        record.proc = c->proc;
        record.processId = processId;
        record.threadId = threadId;
        record.parent = parent;
        record.style = style;
        record.exStyle = exStyle;
        record.rect = RECT{x, y, x + width, y + height};
        record.title = windowName ? windowName : "";
        s.windows[reinterpret_cast<ULONG_PTR>(record.hwnd)] = record;
        QueueLocked(s, threadId);
    }
    // A window made by the W form gets its texts in UTF-16, as a W program reads them.
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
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

BOOL DestroyWindow(HWND window) {
    const auto record = FindWindow(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (record->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    State& s = TheState();
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (const auto& [value, w] : s.windows) {
            if (w.parent == window) {
                children.push_back(w.hwnd);
            }
        }
    }
    for (HWND child : children) {
        DestroyWindow(child);
    }
    record->proc(window, WM_DESTROY, 0, 0);
    record->proc(window, WM_NCDESTROY, 0, 0);
    std::vector<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        ForgetWindowLocked(s, window, &unanswered);
    }
    AnswerZero(unanswered);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return FindWindow(window) ? TRUE : FALSE;
}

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

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
    if (it == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    const LONG_PTR previous = it->second.userData;
    it->second.userData = value;
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    const auto record = FindWindow(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return record->userData;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

HWND GetActiveWindow() {
    return nullptr;  // no window of the simulated desktop has the keyboard focus
}

void KzWinThreadEnding(DWORD threadId) {
    State& s = TheState();
    std::vector<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        std::vector<HWND> owned;
        for (const auto& [value, w] : s.windows) {
            if (w.threadId == threadId) {
                owned.push_back(w.hwnd);
            }
        }
        for (HWND window : owned) {
            ForgetWindowLocked(s, window, &unanswered);
        }
        auto queue = s.queues.find(threadId);
        if (queue != s.queues.end()) {
            unanswered.insert(unanswered.end(), queue->second->sent.begin(),
                              queue->second->sent.end());
            s.queues.erase(queue);
        }
    }
    AnswerZero(unanswered);
}

std::vector<std::string> KzWinOpenWindows(ULONG processId) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    std::vector<std::string> lines;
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
    for (const ClassRecord& c : s.classes) {
        if (c.processId == processId) {
            lines.push_back("window class \"" + c.name + "\"");
        }
    }
    return lines;
}
