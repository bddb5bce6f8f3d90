// The start, stop, pause and resume logic and the thread routine that
// KzWorkerThread and KzCallbackThread share. The two classes keep separate
// method tables; this template works on either one's fields.
#pragma once

#include "kernel/driver/threads/saved_irql_lock.h"
#include "platform/kernel/wait.h"
#include "platform/kit/kernel_event.h"

template <class T>
struct KzThreadCore {
    static constexpr ULONG kStopAcknowledgeMs = 700;

    // The object's spin lock, with the previous level kept in the object.
    static void Lock(T& t) { KzAcquireSavingIrql(&t.lock, &t.lockIrql); }
    static void Unlock(T& t) { KzReleaseSavedIrql(&t.lock, &t.lockIrql); }

    static bool EventsExist(T& t) {
        Lock(t);
        bool exist = t.stoppedEvent != nullptr && t.wakeEvent != nullptr &&
                     t.resumeEvent != nullptr && t.startedEvent != nullptr;
        Unlock(t);
        return exist;
    }

    static void CloseEvents(T& t) {
        Lock(t);
        KernelEvent* events[4] = {t.stoppedEvent, t.wakeEvent, t.resumeEvent, t.startedEvent};
        t.stoppedEvent = t.wakeEvent = t.resumeEvent = t.startedEvent = nullptr;
        Unlock(t);
        for (KernelEvent* event : events) {
            delete event;
        }
    }

    static bool CreateEvents(T& t) {
        CloseEvents(t);
        KernelEvent* events[4];
        bool complete = true;
        for (KernelEvent*& event : events) {
            event = new (NonPagedPool) KernelEvent(SynchronizationEvent, FALSE);
            complete = complete && event != nullptr;
        }
        if (!complete) {
            for (KernelEvent* event : events) {
                delete event;
            }
            return false;
        }
        Lock(t);
        t.stoppedEvent = events[0];
        t.wakeEvent = events[1];
        t.resumeEvent = events[2];
        t.startedEvent = events[3];
        Unlock(t);
        return true;
    }

    static bool Start(T& t) {
        t.controlMutex.Wait();
        if (t.thread.IsStarted()) {
            // A thread that ended by itself (abort) leaves its object behind;
            // one that still runs must be stopped first.
            LARGE_INTEGER poll;
            poll.QuadPart = 0;
            if (t.thread.Wait(&poll) != STATUS_SUCCESS) {
                t.controlMutex.Release();
                return false;
            }
            t.thread.Release();
        }
        if (!CreateEvents(t)) {
            t.controlMutex.Release();
            return false;
        }
        if (!NT_SUCCESS(t.thread.Start(&Routine, &t))) {
            CloseEvents(t);
            t.controlMutex.Release();
            return false;
        }
        // The thread signals startedEvent as its first act. Waiting on the
        // thread object too means a thread that ends before that cannot leave
        // the starter waiting for ever.
        PVOID objects[2] = {t.startedEvent->Object(), t.thread.Object()};
        KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                 nullptr);
        t.controlMutex.Release();
        return true;
    }

    static bool Stop(T& t) {
        t.controlMutex.Wait();
        if (!t.running || !EventsExist(t)) {
            t.controlMutex.Release();
            return true;
        }
        t.running = false;
        Resume(t);  // a paused thread must wake to see the stop
        t.wakeEvent->Set(T::kSignalIncrement);
        t.stoppedEvent->WaitMs(kStopAcknowledgeMs);
        t.thread.Wait();
        t.thread.Release();
        CloseEvents(t);
        t.controlMutex.Release();
        return true;
    }

    static NTSTATUS Pause(T& t) {
        if (t.paused) {
            return STATUS_SUCCESS;
        }
        Lock(t);
        if (t.resumeEvent == nullptr) {
            Unlock(t);
            return STATUS_UNSUCCESSFUL;
        }
        t.resumeEvent->Clear();
        t.paused = true;
        Unlock(t);
        return STATUS_SUCCESS;
    }

    static NTSTATUS Resume(T& t) {
        if (!t.paused) {
            return STATUS_SUCCESS;
        }
        Lock(t);
        if (t.resumeEvent == nullptr) {
            Unlock(t);
            return STATUS_UNSUCCESSFUL;
        }
        t.paused = false;
        t.resumeEvent->Set(T::kSignalIncrement);
        Unlock(t);
        return STATUS_SUCCESS;
    }

    [[noreturn]] static void End(T& t) {
        if (t.stoppedEvent != nullptr) {
            t.stoppedEvent->Set(T::kSignalIncrement);
        }
        t.thread.Terminate(STATUS_SUCCESS);
    }

    static bool StopSeen(T& t) { return !t.running || t.abort; }

    // The thread routine; the context is the object.
    static VOID Routine(PVOID context) {
        T& t = *static_cast<T*>(context);
        t.running = true;
        t.startedEvent->Set(T::kSignalIncrement);
        if (t.resumeEvent == nullptr) {
            return;
        }
        bool waitForResume = t.paused;
        for (;;) {
            if (waitForResume) {
                t.resumeEvent->Wait();
                // A stop wakes a paused thread only so that it ends: it must
                // not run (a thread never resumed never calls Run).
                if (StopSeen(t)) {
                    End(t);
                }
                t.OnResume();
            }
            // Stop may have cleared `paused` before this thread read it: look
            // at the stop before every pass, not only after one.
            if (StopSeen(t)) {
                End(t);
            }
            t.RunOnce();
            if (StopSeen(t)) {
                End(t);
            }
            waitForResume = t.paused;
            if (waitForResume) {
                t.OnPause();
            }
        }
    }
};
