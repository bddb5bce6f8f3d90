// WH_GETMESSAGE hooks of a thread, and the key state that the test driver sets.
#include <algorithm>
#include <array>
#include <atomic>

#include "platform/user/user.h"
#include "platform/win32/threads.h"
#include "platform/win32/user_window_state.h"

using namespace kz_win_user;

namespace {

// Keys held down, machine-wide (the one keyboard of the simulated desktop).
std::array<std::atomic<bool>, 256> g_keysDown{};

}  // namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    if (idHook != WH_GETMESSAGE) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    // Only a hook of the calling thread is offered: a hook in another
    // thread would run its procedure on the wrong thread.
    if (proc == nullptr || (threadId != 0 && threadId != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    auto queue = QueueLocked(s, GetCurrentThreadId());
    HookRecord record{reinterpret_cast<HHOOK>(s.nextHook), proc};
    s.nextHook += 4;
    queue->hooks.push_back(record);
    return record.handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    for (auto& [id, queue] : s.queues) {
        auto& hooks = queue->hooks;
        auto it = std::find_if(hooks.begin(), hooks.end(),
                               [&](const HookRecord& h) { return h.handle == hook; });
        if (it != hooks.end()) {
            hooks.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    HOOKPROC next = nullptr;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> hold(s.lock);
        auto it = s.queues.find(GetCurrentThreadId());
        if (it != s.queues.end()) {
            auto& hooks = it->second->hooks;
            // The chain runs from the hook set last to the first one.
            for (std::size_t i = hooks.size(); i-- > 0;) {
                if (hooks[i].handle == hook) {
                    next = i > 0 ? hooks[i - 1].proc : nullptr;
                    break;
                }
            }
        }
    }
    return next != nullptr ? next(code, wParam, lParam) : 0;
}

SHORT GetAsyncKeyState(int key) {
    if (key < 0 || key >= 256) {
        return 0;
    }
    return g_keysDown[static_cast<std::size_t>(key)].load() ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetKeyState(int key) {
    return GetAsyncKeyState(key);
}

void KzUserSetKeyDown(int key, bool down) {
    if (key >= 0 && key < 256) {
        g_keysDown[static_cast<std::size_t>(key)].store(down);
    }
}
