// Internal to the Win32 stand-in: the window manager's state (classes,
// windows, per-thread queues) behind one host mutex that is held only while
// the tables are read or changed, never while a window procedure runs or a
// thread waits.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/win32/win_user.h"

namespace kz_win_user {

// A message sent to a window of another thread. The sender waits on `done`
// unless the message is a notification, which carries its own data: lParam
// points into `payload` while the procedure runs.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool notify = false;
    std::vector<std::uint8_t> payload;
    LRESULT result = 0;
    KEVENT done;
    SentMessage() { KeInitializeEvent(&done, NotificationEvent, FALSE); }
};

// A WM_TIMER source of a thread: due on the machine's clock (milliseconds).
struct TimerRecord {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT periodMs = 0;
    ULONGLONG dueMs = 0;
    TIMERPROC proc = nullptr;
};

// A WH_GETMESSAGE hook of a thread.
struct HookRecord {
    HHOOK handle = nullptr;
    HOOKPROC proc = nullptr;
};

struct ThreadQueue {
    explicit ThreadQueue(DWORD id) : threadId(id) {
        KeInitializeEvent(&wake, SynchronizationEvent, FALSE);
    }
    DWORD threadId;
    KEVENT wake;  // set whenever work arrives
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::vector<TimerRecord> timers;
    std::vector<HookRecord> hooks;
    HWND focus = nullptr;
    HWND active = nullptr;
};

struct WindowRecord {
    HWND hwnd = nullptr;
    std::string className;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    ULONG processId = 0;
    DWORD threadId = 0;
    HWND parent = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // in the parent's client coordinates (screen ones for a top-level window)
    std::u16string text;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;  // a child's control id (the menu argument of its creation)
    HWND owner = nullptr;
    std::vector<std::uint8_t> extra;  // the class's window extra bytes
    bool wide = false;                // made by the W form
    HBRUSH background = nullptr;      // the class's background brush
};

struct ClassRecord {
    std::string name;
    HINSTANCE instance = nullptr;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int wndExtra = 0;
    HBRUSH background = nullptr;
    ATOM atom = 0;
    ULONG processId = 0;
};

struct State {
    std::mutex lock;
    std::map<ULONG_PTR, WindowRecord> windows;
    std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::vector<ClassRecord> classes;
    ULONG_PTR nextWindow = 0x00010010;
    ULONG_PTR nextHook = 0x00020010;
    ATOM nextAtom = 0xC000;
};

State& TheState();

// With the lock held: the thread's queue, made when missing.
std::shared_ptr<ThreadQueue> QueueLocked(State& s, DWORD threadId);
// With the lock held: whether `window` is `ancestor` or one of its descendants.
bool IsDescendantLocked(State& s, HWND ancestor, HWND window);
// The process id that owns the system's window classes (the controls).
inline constexpr ULONG kSystemClassProcess = 0;
// With the lock held: a window's record, or null.
WindowRecord* WindowLocked(State& s, HWND window);
// A copy of a window's record, or nothing.
std::optional<WindowRecord> FindWindow(HWND window);
// Queues a sent message for the window's thread; false when the window is gone.
bool QueueSent(const std::shared_ptr<SentMessage>& message);
// Runs one sent message's procedure on the calling (owning) thread and
// answers it.
void HandleSent(const std::shared_ptr<SentMessage>& message);
// Handles every message sent to the calling thread so far.
void HandleSentMessages(ThreadQueue& queue);
// Answers 0 to each message in `answered` whose sender waits.
void AnswerZero(const std::vector<std::shared_ptr<SentMessage>>& answered);

}  // namespace kz_win_user

// Frees what the window manager keeps of a window beside its record (its
// surface, its scroll bars) once the window is gone (platform/user).
void KzUserWindowGone(HWND window);

// Registers the system's window classes (the controls and dialogs) once, before
// the first window is made (platform/user).
void KzUserRegisterControlClasses();

// Delivers a notification to a window on its own thread without waiting: the
// procedure gets lParam pointing at a copy of `payload`. False when the
// window is gone.
bool KzWinSendNotifyMessage(HWND window, UINT message, WPARAM wParam,
                            std::vector<std::uint8_t> payload);
