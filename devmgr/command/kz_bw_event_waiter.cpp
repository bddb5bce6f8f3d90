/*
 * Waits for the proxy's notification events on whichever thread calls Run, and turns each event
 * into a callback. The constructor makes six events: an auto-reset stop event, four manual-reset
 * events that are handed to the proxy, and an auto-reset done event. Run resets all six, marks the
 * waiter running, registers five events through the owner, and loops. Stop, called from another
 * thread, signals the stop event and waits for done, which Run sets as it leaves. The lock guards
 * the callback, its context and the running state; Call copies the callback out under the lock and
 * invokes it outside the lock, so a callback can itself call Stop.
 */
#include "devmgr/command/kz_bw_event_waiter.h"

#include "devmgr/command/kz_bw_control.h"
#include "devmgr/support/kzdm_trace.h"

KzBwEventWaiter::KzBwEventWaiter(KzBwControl& owner) : owner_(owner) {
    events_[kStop] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (Event e : {kRemoval, kSpareA, kArrival, kSpareB}) {
        events_[e] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    events_[kDone] = CreateEventA(nullptr, FALSE, TRUE, nullptr);
}

KzBwEventWaiter::~KzBwEventWaiter() {
    Stop();
    for (HANDLE event : events_) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
}

void KzBwEventWaiter::SetCallback(KzBwNotifyCallback fn, void* context) {
    KzDMLock hold(lock_);
    fn_ = fn;
    context_ = context;
}

bool KzBwEventWaiter::IsRunning() {
    KzDMLock hold(lock_);
    return running_;
}

void KzBwEventWaiter::Call(std::uint32_t code) {
    KzBwNotifyCallback fn;
    void* context;
    {
        KzDMLock hold(lock_);
        fn = fn_;
        context = context_;
    }
    if (fn != nullptr) {
        fn(code, context);
    }
}

bool KzBwEventWaiter::Run() {
    // If any event is missing, Run returns false before the waiter is marked running, and done is
    // not set.
    for (HANDLE event : events_) {
        if (event == nullptr) {
            return false;  // an event that could not be made: nothing to wait on
        }
    }
    for (Event e : {kStop, kRemoval, kSpareA, kArrival, kSpareB, kDone}) {
        ResetEvent(events_[e]);
    }
    {
        // Marked running before the registration, so that a Stop from now on
        // signals the stop event (after the reset above) and waits for done.
        KzDMLock hold(lock_);
        // With no callback, nothing is registered with the proxy. Done is set so that a later Stop
        // has nothing to wait for.
        if (fn_ == nullptr) {
            SetEvent(events_[kDone]);
            return true;
        }
        running_ = true;
        loopThread_ = GetCurrentThreadId();
    }
    // The && makes Loop run only after the registration succeeded.
    const bool ok =
        owner_.RegisterNotifyEvents(events_[kStop], events_[kRemoval], events_[kSpareA],
                                    events_[kArrival], events_[kSpareB]) == KZ_CLIENT_OK &&
        Loop();
    // The events are cleared even when the registration failed or the wait failed.
    owner_.ClearNotifyEvents();
    {
        KzDMLock hold(lock_);
        running_ = false;
        loopThread_ = 0;
    }
    SetEvent(events_[kDone]);
    return ok;
}

bool KzBwEventWaiter::Loop() {
    // The order differs from events_: arrival comes third here, so WAIT_OBJECT_0 + 2 is arrival.
    // When several events are signalled together, the lowest index is reported, so stop wins over
    // the others.
    const HANDLE waits[] = {events_[kStop], events_[kRemoval], events_[kArrival], events_[kSpareA],
                            events_[kSpareB]};
    for (;;) {
        switch (WaitForMultipleObjects(5, waits, FALSE, INFINITE)) {
            case WAIT_OBJECT_0:
                return true;
            case WAIT_OBJECT_0 + 1:
                // The event is reset before the callback runs. A signal that arrives during the
                // callback therefore stays set and is caught by the next wait.
                ResetEvent(events_[kRemoval]);
                Call(KZ_BW_NOTIFY_REMOVAL);
                break;
            case WAIT_OBJECT_0 + 2:
                ResetEvent(events_[kArrival]);
                Call(KZ_BW_NOTIFY_ARRIVAL);
                break;
            case WAIT_OBJECT_0 + 3:
                ResetEvent(events_[kSpareA]);
                Call(KZ_BW_NOTIFY_SPARE);
                break;
            case WAIT_OBJECT_0 + 4:
                // The second spare event is only cleared; no callback is made for it.
                ResetEvent(events_[kSpareB]);
                break;
            default:
                // Reached on WAIT_FAILED or any other unexpected result.
                return false;
        }
    }
}

bool KzBwEventWaiter::Stop() {
    {
        KzDMLock hold(lock_);
        // Dropped first, so a Call that reads the callback after this point finds none. A call
        // that already copied the callback still completes.
        fn_ = nullptr;
        context_ = nullptr;
        if (!running_) {
            return true;
        }
        SetEvent(events_[kStop]);
        if (loopThread_ == GetCurrentThreadId()) {
            return true;  // a callback stopping its own loop: it ends when the callback returns
        }
    }
    // Done is set by Run after it clears the proxy's events.
    if (WaitForSingleObject(events_[kDone], KZ_BW_WAITER_STOP_MS) == WAIT_OBJECT_0) {
        return true;
    }
    KzDMTrace(KZDM_TRACE_ERROR, "KzBwEventWaiter did not stop within %u ms.\n",
              static_cast<unsigned>(KZ_BW_WAITER_STOP_MS));
    return false;
}
