// The window manager's tables, sent messages and their answers.
#include "platform/win32/user_window_state.h"

#include "platform/win32/threads.h"

namespace kz_win_user {

State& TheState() {
    // Never destroyed: user threads may still touch it while statics go away.
    static State* state = new State;
    return *state;
}

// Caller holds s.lock. A queue is made on first use for any thread id. The shared_ptr lets
// QueueSent keep the queue to set its wake event after the lock is released.
std::shared_ptr<ThreadQueue> QueueLocked(State& s, DWORD threadId) {
    auto& slot = s.queues[threadId];
    if (!slot) {
        slot = std::make_shared<ThreadQueue>(threadId);
    }
    return slot;
}

// Caller holds s.lock; the pointer stays valid until that entry is erased, so use it only under
// the lock.
WindowRecord* WindowLocked(State& s, HWND window) {
    auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
    return it == s.windows.end() ? nullptr : &it->second;
}

// Answers a copy, so the caller may read it after the lock is released even if the window is
// removed meanwhile.
std::optional<WindowRecord> FindWindow(HWND window) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
    if (it == s.windows.end()) {
        return std::nullopt;
    }
    return it->second;
}

// A window counts as its own descendant. At most 64 steps up the parent chain, so a cycle ends
// with false instead of looping.
bool IsDescendantLocked(State& s, HWND ancestor, HWND window) {
    for (int depth = 0; window != nullptr && depth < 64; ++depth) {
        if (window == ancestor) {
            return true;
        }
        auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(window));
        window = it == s.windows.end() ? nullptr : it->second.parent;
    }
    return false;
}

// False, with nothing queued, when the window is unknown; the message goes to the queue of the
// window's own thread.
bool QueueSent(const std::shared_ptr<SentMessage>& message) {
    State& s = TheState();
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.windows.find(reinterpret_cast<ULONG_PTR>(message->hwnd));
        if (it == s.windows.end()) {
            return false;
        }
        queue = QueueLocked(s, it->second.threadId);
        queue->sent.push_back(message);
    }
    KeSetEvent(&queue->wake, IO_NO_INCREMENT, FALSE);
    return true;
}

// The procedure runs without s.lock held. A notify message's payload, kept alive by the shared
// message, is passed as lParam. A missing window or procedure answers 0; only a non-notify sender
// is signalled through done.
void HandleSent(const std::shared_ptr<SentMessage>& message) {
    const auto window = FindWindow(message->hwnd);
    LRESULT result = 0;
    if (window && window->proc != nullptr) {
        const LPARAM lParam = message->notify && !message->payload.empty()
                                  ? reinterpret_cast<LPARAM>(message->payload.data())
                                  : message->lParam;
        result = window->proc(message->hwnd, message->message, message->wParam, lParam);
    }
    if (!message->notify) {
        message->result = result;
        KeSetEvent(&message->done, IO_NO_INCREMENT, FALSE);
    }
}

// One message is taken under the lock and handled outside it, so a procedure may send messages
// itself; messages queued meanwhile are handled before this returns.
void HandleSentMessages(ThreadQueue& queue) {
    State& s = TheState();
    for (;;) {
        std::shared_ptr<SentMessage> next;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (queue.sent.empty()) {
                return;
            }
            next = std::move(queue.sent.front());
            queue.sent.pop_front();
        }
        HandleSent(next);
    }
}

// Releases waiting senders with 0 without running any procedure; notify messages have no waiting
// sender and are skipped.
void AnswerZero(const std::vector<std::shared_ptr<SentMessage>>& answered) {
    for (const auto& message : answered) {
        if (!message->notify) {
            message->result = 0;
            KeSetEvent(&message->done, IO_NO_INCREMENT, FALSE);
        }
    }
}

}  // namespace kz_win_user

using namespace kz_win_user;

// Queues without waiting for an answer; false when the window does not exist.
bool KzWinSendNotifyMessage(HWND window, UINT message, WPARAM wParam,
                            std::vector<std::uint8_t> payload) {
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->notify = true;
    sent->payload = std::move(payload);
    return QueueSent(sent);
}
