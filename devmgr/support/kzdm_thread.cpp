/*
 * Wraps one thread-manager id: Start creates the thread and stores its id, Wait joins it within a
 * time limit and clears the id whatever the outcome, and the queries and priority change go to the
 * manager only while an id is held.
 */
#include "devmgr/support/kzdm_thread.h"

#include "shared/kz_user_results.h"

KzDMThread::~KzDMThread() {
    Stop();
}

bool KzDMThread::IsRunning() {
    return id_ != 0 && GetThreadManager()->IsRunning(id_);
}

std::uint32_t KzDMThread::Start() {
    return GetThreadManager()->CreateThread(0, reinterpret_cast<void*>(function_), argument_, &id_);
}

std::uint32_t KzDMThread::Wait(std::uint32_t timeoutMs) {
    if (id_ == 0) {
        return 0;
    }
    const std::uint32_t result = GetThreadManager()->WaitThread(id_, timeoutMs);
    // On a timeout the manager waits a short grace period and drops the entry; the late thread
    // itself is not terminated.
    if (result == KZ_E_WAIT_TIMEOUT) {
        GetThreadManager()->KillThread(id_);
    }
    id_ = 0;
    return result;
}

void KzDMThread::SetPriority(std::uint32_t level) {
    if (IsRunning()) {
        GetThreadManager()->SetThreadPriority(id_, level);
    }
}

std::uint32_t KzDMThread::GetOSThreadId() {
    return id_ != 0 ? GetThreadManager()->GetOSThreadId(id_) : 0;
}
