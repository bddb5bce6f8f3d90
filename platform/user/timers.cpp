// Timers on the machine's clock: each is a record in its thread's queue that
// GetMessage and PeekMessage turn into WM_TIMER once due.
#include <algorithm>

#include "platform/kernel/clock.h"
#include "platform/user/user.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

// Windows raises a shorter period to this.
constexpr UINT kMinimumPeriodMs = 10;

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    State& s = TheState();
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        DWORD threadId = GetCurrentThreadId();
        if (window != nullptr) {
            WindowRecord* w = WindowLocked(s, window);
            if (w == nullptr || w->threadId != threadId) {
                SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
                return 0;
            }
        }
        queue = QueueLocked(s, threadId);
        if (window == nullptr) {
            // A thread timer gets an id of its own, unless it replaces one.
            const bool replaces = std::any_of(
                queue->timers.begin(), queue->timers.end(),
                [&](const TimerRecord& t) { return t.hwnd == nullptr && t.id == id && id != 0; });
            if (!replaces) {
                id = 1;
                while (std::any_of(queue->timers.begin(), queue->timers.end(),
                                   [&](const TimerRecord& t) { return t.id == id; })) {
                    ++id;
                }
            }
        }
        const UINT period = std::max(elapse, kMinimumPeriodMs);
        TimerRecord record{window, id, period, KzClockNowMs() + period, proc};
        auto same =
            std::find_if(queue->timers.begin(), queue->timers.end(),
                         [&](const TimerRecord& t) { return t.hwnd == window && t.id == id; });
        if (same != queue->timers.end()) {
            *same = record;  // setting it again starts its period anew
        } else {
            queue->timers.push_back(record);
        }
    }
    KeSetEvent(&queue->wake, IO_NO_INCREMENT, FALSE);
    return window == nullptr ? id : (id != 0 ? id : 1);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.queues.find(GetCurrentThreadId());
    if (it != s.queues.end()) {
        auto& timers = it->second->timers;
        auto found = std::find_if(timers.begin(), timers.end(), [&](const TimerRecord& t) {
            return t.hwnd == window && t.id == id;
        });
        if (found != timers.end()) {
            timers.erase(found);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
