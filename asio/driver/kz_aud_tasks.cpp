/*
 * Runs the waiting thread that the header describes. The object and its thread share one State
 * through a shared_ptr, and at Start the thread gets its own heap-held copy of that pointer, which
 * it frees on exit. RegisterCallback edits the entry list under the state's lock, and the thread
 * runs the enabled entries under that same lock. The thread copies the event handles once at its
 * start, so SetNotificationEvent must come before Start.
 */
#include "asio/driver/kz_aud_tasks.h"

#include "platform/win32/threads.h"

KzAudTasks::State::~State() {
    if (stopEvent != nullptr) {
        CloseHandle(stopEvent);
    }
}

KzAudTasks::KzAudTasks() : state_(std::make_shared<State>()) {
    // If CreateEventA fails, stopEvent stays null and Start refuses.
    state_->stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

KzAudTasks::~KzAudTasks() {
    Stop();
}

void KzAudTasks::SetNotificationEvent(HANDLE event) {
    state_->notification = event;
}

void KzAudTasks::RegisterCallback(bool enabled, KzAudTaskCallback callback, void* context) {
    State& s = *state_;
    s.lock.Lock();
    bool known = false;
    for (Entry& entry : s.entries) {
        if (entry.callback == callback && entry.context == context) {
            entry.enabled = enabled;
            known = true;
        }
    }
    if (!known) {
        s.entries.push_back({enabled, callback, context});
    }
    s.lock.Unlock();
}

std::size_t KzAudTasks::CallbackCount() {
    state_->lock.Lock();
    const std::size_t count = state_->entries.size();
    state_->lock.Unlock();
    return count;
}

bool KzAudTasks::Start(int threadPriority, DWORD /*priorityClass*/) {
    if (thread_ != nullptr || state_->stopEvent == nullptr) {
        return false;
    }
    state_->stopping = false;
    ResetEvent(state_->stopEvent);
    // The thread takes ownership of this copy; it is deleted here only when no thread could be
    // made.
    auto* held = new std::shared_ptr<State>(state_);
    unsigned id = 0;
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadProc, held, 0, &id);
    if (thread == 0) {
        delete held;
        return false;
    }
    thread_ = reinterpret_cast<HANDLE>(thread);
    threadId_ = id;
    SetThreadPriority(thread_, threadPriority);
    return true;
}

void KzAudTasks::Stop() {
    if (thread_ == nullptr) {
        return;
    }
    state_->stopping = true;
    SetEvent(state_->stopEvent);
    // A thread stuck in a host callback is reported and left to end alone;
    // it holds its own state, so nothing it touches goes away under it.
    KzWinWaitOrLeaveThread(thread_, kStopWaitMs, "KzAudTasks::Stop");
    CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
}

unsigned KzAudTasks::ThreadProc(void* argument) {
    std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(argument));
    State& s = **held;
    const HANDLE events[2] = {s.stopEvent, s.notification};
    // With no notification event, the thread waits on the stop event alone and never runs a
    // callback.
    const DWORD count = s.notification != nullptr ? 2 : 1;
    while (!s.stopping) {
        const DWORD answer = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        if (s.stopping || answer == WAIT_FAILED) {
            break;
        }
        // WAIT_OBJECT_0 is the stop event, and the loop head then sees stopping and ends.
        if (answer != WAIT_OBJECT_0 + 1) {
            continue;
        }
        s.lock.Lock();
        for (const Entry& entry : s.entries) {
            // stopping is checked again for each entry, so a Stop during a run skips the callbacks
            // that remain.
            if (entry.enabled && !s.stopping) {
                entry.callback(entry.context);
            }
        }
        s.lock.Unlock();
        // Manual-reset: a signal that came while the callbacks ran is served
        // by the state they read.
        ResetEvent(s.notification);
    }
    return 0;
}
