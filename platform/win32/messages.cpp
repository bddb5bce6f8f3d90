// The message calls: GetMessageA, DispatchMessageA, PostMessageA,
// SendMessageA, PostQuitMessage and MsgWaitForMultipleObjects over the
// per-thread queues.
#include <algorithm>

#include "platform/kernel/clock.h"
#include "platform/kernel/wait.h"
#include "platform/user/user.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_waitable.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

// A window filter also matches the window's descendants. A range of 0 to 0 admits every message.
bool InFilter(State& s, const MSG& m, HWND window, UINT filterMin, UINT filterMax) {
    const bool anyMessage = filterMin == 0 && filterMax == 0;
    return (window == nullptr || IsDescendantLocked(s, window, m.hwnd)) &&
           (anyMessage || (m.message >= filterMin && m.message <= filterMax));
}

// BadWindow means the filter window is unknown or belongs to another thread's queue. It is
// reported only when nothing else was found.
enum class Found { Message, Quit, BadWindow, Nothing };

// With the lock held: takes the next posted message in the filter, or the
// quit request, off the queue.
Found TakePostedLocked(State& s, ThreadQueue& queue, LPMSG message, HWND window, UINT filterMin,
                       UINT filterMax, bool remove = true) {
    // The oldest matching message is taken. Messages outside the filter stay in place, so filtered
    // reads can take messages out of posting order.
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (InFilter(s, *it, window, filterMin, filterMax)) {
            *message = *it;
            if (remove) {
                queue.posted.erase(it);
            }
            return Found::Message;
        }
    }
    // The quit request ignores the filter and comes after any matching posted message. Taking it
    // clears it, while a peek without removal leaves it set.
    if (queue.quit) {
        queue.quit = !remove;
        *message = MSG{nullptr,
                       WM_QUIT,
                       static_cast<WPARAM>(queue.quitCode),
                       0,
                       static_cast<DWORD>(KzClockNowMs()),
                       {0, 0}};
        return Found::Quit;
    }
    // The window is checked only here, so matching posted messages and the quit request are still
    // answered after the window is gone.
    if (window != nullptr) {
        auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
        if (it == s.windows.end() || it->second.threadId != queue.threadId) {
            return Found::BadWindow;
        }
    }
    // Timers come last: a due one becomes a WM_TIMER and is due again a
    // period later.
    const bool timersPass =
        (filterMin == 0 && filterMax == 0) || (WM_TIMER >= filterMin && WM_TIMER <= filterMax);
    const ULONGLONG now = KzClockNowMs();
    // The first due timer in list order wins. It is rescheduled from now, not from its old due
    // time: with a period of 100, a timer due at 1000 and taken at 1250 is next due at 1350, so a
    // late timer fires once and not in a burst.
    for (TimerRecord& t : queue.timers) {
        if (timersPass && t.dueMs <= now &&
            (window == nullptr || IsDescendantLocked(s, window, t.hwnd))) {
            *message = MSG{
                t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now),
                {0, 0}};
            if (remove) {
                t.dueMs = now + t.periodMs;
            }
            return Found::Message;
        }
    }
    return Found::Nothing;
}

// With the lock held: the time until the queue's next timer is due, in
// milliseconds (INFINITE without timers).
DWORD NextTimerLocked(const ThreadQueue& queue) {
    const ULONGLONG now = KzClockNowMs();
    // ~0 stands for "no timer", which turns into INFINITE below.
    ULONGLONG next = ~0ULL;
    for (const TimerRecord& t : queue.timers) {
        next = std::min(next, t.dueMs);
    }
    if (next == ~0ULL) {
        return INFINITE;
    }
    // A timer already due gives 0. A later one gives the gap: due at 1500 and now 1200 gives 300.
    // The gap is capped at INFINITE - 1, so a distant timer is not read as no timer.
    return next <= now ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(next - now, INFINITE - 1));
}

// Waits for the queue's wake-up, or until its next timer is due.
void Wait(State& s, ThreadQueue& queue) {
    // The time is computed under the lock, and the wait happens without it, so posters can take
    // the lock and set the event.
    DWORD milliseconds;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        milliseconds = NextTimerLocked(queue);
    }
    if (milliseconds == INFINITE) {
        KeWaitForSingleObject(&queue.wake, UserRequest, UserMode, FALSE, nullptr);
        return;
    }
    LARGE_INTEGER timeout;
    // A negative timeout is relative, in 100-ns units: 300 ms becomes -3,000,000.
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeWaitForSingleObject(&queue.wake, UserRequest, UserMode, FALSE, &timeout);
}

// Lets the thread's WH_GETMESSAGE hooks see (and change) a message about to
// be answered. The first hook is called; it calls the next through
// CallNextHookEx.
void RunGetMessageHooks(ThreadQueue& queue, LPMSG message, bool remove) {
    // The hook is read under the lock but called after the lock is released, so it can itself use
    // the message calls.
    HOOKPROC first = nullptr;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        if (queue.hooks.empty()) {
            return;
        }
        first = queue.hooks.back().proc;  // the hook set last runs first
    }
    first(HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(message));
}

// Returns the caller's queue, as QueueLocked gives it, held by shared_ptr so that callers keep it
// while they wait without the lock.
std::shared_ptr<ThreadQueue> MyQueue() {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    return QueueLocked(s, GetCurrentThreadId());
}

// Whether the queue holds a message of a kind in the wake mask.
bool HasWakingMessage(const ThreadQueue& queue, DWORD wakeMask) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // A pending quit counts as a posted message for waking.
    const bool posted = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0 &&
                        (!queue.posted.empty() || queue.quit);
    const bool sent = (wakeMask & QS_SENDMESSAGE) != 0 && !queue.sent.empty();
    return posted || sent;
}

}  // namespace

// Errors answer -1, not FALSE, so a loop that tests only for nonzero would go on after a failure.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    State& s = TheState();
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    for (;;) {
        // Messages sent by other threads are handled at the start of every round, before any
        // posted message is looked at.
        HandleSentMessages(*queue);
        Found found;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            found = TakePostedLocked(s, *queue, message, window, filterMin, filterMax);
        }
        switch (found) {
            case Found::Message:
                RunGetMessageHooks(*queue, message, true);
                return TRUE;
            case Found::Quit:
                return FALSE;
            case Found::BadWindow:
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            case Found::Nothing:
                // After the wake-up or a due timer, the loop looks again, since another call may
                // already have taken what woke it.
                Wait(s, *queue);
                break;
        }
    }
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = TheState();
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    HandleSentMessages(*queue);
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    Found found;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        found = TakePostedLocked(s, *queue, message, window, filterMin, filterMax, remove);
    }
    // Hooks see only real messages, never the quit request.
    if (found == Found::Message) {
        RunGetMessageHooks(*queue, message, remove);
    }
    // A quit request answers TRUE with WM_QUIT in *message, the same as a message.
    return found == Found::Message || found == Found::Quit ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = TheState();
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Posting to a thread requires its queue to exist already, whereas PostMessageA gets the
        // queue through QueueLocked.
        auto it = s.queues.find(threadId);
        if (it == s.queues.end()) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        queue = it->second;
        queue->posted.push_back(
            MSG{nullptr, message, wParam, lParam, static_cast<DWORD>(KzClockNowMs()), {0, 0}});
    }
    // The event is set after the lock is released, so the woken thread can take the lock at once.
    KeSetEvent(&queue->wake, IO_NO_INCREMENT, FALSE);
    return TRUE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;  // no keyboard messages to translate
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr) {
        return 0;
    }
    // A timer with a procedure calls it, with or without a window.
    if (message->message == WM_TIMER && message->lParam != 0) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam,
                                                     message->time);
        return 0;
    }
    // Thread messages (no window) have nowhere to go and answer 0.
    if (message->hwnd == nullptr) {
        return 0;
    }
    const auto window = FindWindow(message->hwnd);
    // Only the window's own thread may dispatch to it.
    if (!window || window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return window->proc(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    State& s = TheState();
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A null window posts a thread message to the caller's own queue.
        DWORD threadId = GetCurrentThreadId();
        if (window != nullptr) {
            auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
            if (it == s.windows.end()) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            threadId = it->second.threadId;
        }
        queue = QueueLocked(s, threadId);
        queue->posted.push_back(
            MSG{window, message, wParam, lParam, static_cast<DWORD>(KzClockNowMs()), {0, 0}});
    }
    KeSetEvent(&queue->wake, IO_NO_INCREMENT, FALSE);
    return TRUE;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto record = FindWindow(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Sending to a window of the calling thread calls its procedure directly, without the queue.
    if (record->threadId == GetCurrentThreadId()) {
        return record->proc(window, message, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    // If QueueSent fails, the window is treated as invalid and the send answers 0.
    if (!QueueSent(sent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // While it waits, the caller answers what other threads send to it, so
    // two threads that send to each other do not wait forever.
    const std::shared_ptr<ThreadQueue> mine = MyQueue();
    // Index 0 is the answer; index 1 is the caller's own queue, woken when others send to it.
    PVOID objects[2] = {&sent->done, &mine->wake};
    for (;;) {
        const NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode,
                                                         FALSE, nullptr, nullptr);
        if (status == STATUS_WAIT_0) {
            return sent->result;
        }
        // Woken by its own queue: answer what was sent, then wait again for the answer.
        HandleSentMessages(*mine);
    }
}

void PostQuitMessage(int exitCode) {
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    {
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        // Repeated calls leave a single quit request carrying the last exit code.
        queue->quit = true;
        queue->quitCode = exitCode;
    }
    KeSetEvent(&queue->wake, IO_NO_INCREMENT, FALSE);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    // Only the "any object" form is offered.
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    // Clock values are in 100-ns ticks, judging by the division below. The deadline is used only
    // when milliseconds is not INFINITE.
    const LONGLONG deadline = KzClockNow() - KzRelativeMs(milliseconds);
    for (;;) {
        if (HasWakingMessage(*queue, wakeMask)) {
            // Objects signalled now still come first.
            const DWORD polled =
                count == 0 ? WAIT_TIMEOUT : KzWinWaitForObjects(count, handles, false, 0, nullptr);
            // WAIT_OBJECT_0 + count stands for the queue: with two handles it is WAIT_OBJECT_0 +
            // 2.
            return polled == WAIT_TIMEOUT ? WAIT_OBJECT_0 + count : polled;
        }
        DWORD remaining = INFINITE;
        if (milliseconds != INFINITE) {
            // The ticks left are rounded up to whole milliseconds: 15,000 ticks gives 2 ms, and a
            // passed deadline gives 0.
            remaining =
                static_cast<DWORD>((std::max<LONGLONG>(0, deadline - KzClockNow()) + 9999) / 10000);
        }
        // The queue's wake event is the extra object after the handles, at index count.
        const DWORD result = KzWinWaitForObjects(count, handles, false, remaining, &queue->wake);
        if (result != WAIT_OBJECT_0 + count) {
            return result;  // an object, the time-out or a failure
        }
        // The queue's wake-up: look again, as it may be for a message that is
        // already taken or of a kind the mask leaves out.
    }
}
