/*
 * Keeps the id of one thread of its function and hands start, wait and running checks to the
 * manager's table; the id is cleared only by a wait that does not time out.
 */
#include "applib/threads/kz_thread.h"

KzThread::~KzThread() {
    // A thread still running after the default stop wait loses its table entry through Kill and is
    // left to end; exchange clears the id so nothing names it afterwards.
    if (KzFailed(Stop()) && threadId_.load() != 0) {
        KzThreadManager::Instance()->Kill(threadId_.exchange(0));
    }
}

bool KzThread::IsRunning() {
    const std::uint32_t id = threadId_.load();
    return id != 0 && KzThreadManager::Instance()->IsRunning(id);
}

KzResult KzThread::Start() {
    if (threadId_.load() != 0) {
        // A wait of 0 ms collects a previous thread that already ended; one still running answers
        // KZ_E_WAIT_TIMEOUT, and no second thread starts.
        const KzResult stopped = Stop(0);
        if (KzFailed(stopped)) {
            return stopped;
        }
    }
    std::uint32_t id = 0;
    const KzResult started = KzThreadManager::Instance()->StartFunction(function_, user_, &id);
    threadId_.store(id);
    return started;
}

KzResult KzThread::Stop(std::uint32_t ms) {
    const std::uint32_t id = threadId_.load();
    if (id == 0) {
        return 0;
    }
    const KzResult result = KzThreadManager::Instance()->Wait(id, ms);
    if (result != KZ_E_WAIT_TIMEOUT) {
        threadId_.store(0);
    }
    return result;
}
