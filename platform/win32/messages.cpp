// The message calls: GetMessageA, DispatchMessageA, PostMessageA,
// SendMessageA, PostQuitMessage and MsgWaitForMultipleObjects over the
// per-thread queues.
#include <algorithm>

#include "platform/kernel/clock.h"
#include "platform/kernel/wait.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_waitable.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

bool InFilter(State& s, const MSG& m, HWND window, UINT filterMin, UINT filterMax) {
    const bool anyMessage = filterMin == 0 && filterMax == 0;
    return (window == nullptr || IsDescendantLocked(s, window, m.hwnd)) &&
           (anyMessage || (m.message >= filterMin && m.message <= filterMax));
}

enum class Found { Message, Quit, BadWindow, Nothing };

// With the lock held: takes the next posted message in the filter, or the
// quit request, off the queue.
Found TakePostedLocked(State& s, ThreadQueue& queue, LPMSG message, HWND window, UINT filterMin,
                       UINT filterMax) {
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (InFilter(s, *it, window, filterMin, filterMax)) {
            *message = *it;
            queue.posted.erase(it);
            return Found::Message;
        }
    }
    if (queue.quit) {
        queue.quit = false;
        *message = MSG{nullptr,
                       WM_QUIT,
                       static_cast<WPARAM>(queue.quitCode),
                       0,
                       static_cast<DWORD>(KzClockNowMs()),
                       {0, 0}};
        return Found::Quit;
    }
    if (window != nullptr) {
        auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
        if (it == s.windows.end() || it->second.threadId != queue.threadId) {
            return Found::BadWindow;
        }
    }
    return Found::Nothing;
}

void Wait(PKEVENT event) {
    KeWaitForSingleObject(event, UserRequest, UserMode, FALSE, nullptr);
}

std::shared_ptr<ThreadQueue> MyQueue() {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    return QueueLocked(s, GetCurrentThreadId());
}

// Whether the queue holds a message of a kind in the wake mask.
bool HasWakingMessage(const ThreadQueue& queue, DWORD wakeMask) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    const bool posted = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0 &&
                        (!queue.posted.empty() || queue.quit);
    const bool sent = (wakeMask & QS_SENDMESSAGE) != 0 && !queue.sent.empty();
    return posted || sent;
}

}  // namespace

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    State& s = TheState();
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    for (;;) {
        HandleSentMessages(*queue);
        Found found;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            found = TakePostedLocked(s, *queue, message, window, filterMin, filterMax);
        }
        switch (found) {
            case Found::Message:
                return TRUE;
            case Found::Quit:
                return FALSE;
            case Found::BadWindow:
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            case Found::Nothing:
                Wait(&queue->wake);
                break;
        }
    }
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;  // no keyboard messages to translate
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) {
        return 0;
    }
    const auto window = FindWindow(message->hwnd);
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
    if (record->threadId == GetCurrentThreadId()) {
        return record->proc(window, message, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    if (!QueueSent(sent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // While it waits, the caller answers what other threads send to it, so
    // two threads that send to each other do not wait forever.
    const std::shared_ptr<ThreadQueue> mine = MyQueue();
    PVOID objects[2] = {&sent->done, &mine->wake};
    for (;;) {
        const NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode,
                                                         FALSE, nullptr, nullptr);
        if (status == STATUS_WAIT_0) {
            return sent->result;
        }
        HandleSentMessages(*mine);
    }
}

void PostQuitMessage(int exitCode) {
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    {
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        queue->quit = true;
        queue->quitCode = exitCode;
    }
    KeSetEvent(&queue->wake, IO_NO_INCREMENT, FALSE);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    const std::shared_ptr<ThreadQueue> queue = MyQueue();
    const LONGLONG deadline = KzClockNow() - KzRelativeMs(milliseconds);
    for (;;) {
        if (HasWakingMessage(*queue, wakeMask)) {
            // Objects signalled now still come first.
            const DWORD polled =
                count == 0 ? WAIT_TIMEOUT : KzWinWaitForObjects(count, handles, false, 0, nullptr);
            return polled == WAIT_TIMEOUT ? WAIT_OBJECT_0 + count : polled;
        }
        DWORD remaining = INFINITE;
        if (milliseconds != INFINITE) {
            remaining =
                static_cast<DWORD>((std::max<LONGLONG>(0, deadline - KzClockNow()) + 9999) / 10000);
        }
        const DWORD result = KzWinWaitForObjects(count, handles, false, remaining, &queue->wake);
        if (result != WAIT_OBJECT_0 + count) {
            return result;  // an object, the time-out or a failure
        }
        // The queue's wake-up: look again, as it may be for a message that is
        // already taken or of a kind the mask leaves out.
    }
}
