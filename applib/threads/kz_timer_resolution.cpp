#include "applib/threads/kz_timer_resolution.h"

#include <mutex>

#include "applib/support/kz_locks.h"
#include "applib/threads/kz_thread_manager.h"
#include "devmgr/support/kzdm_process_local.h"
#include "platform/win32/mm_time.h"

namespace {

struct ResolutionState {
    KzCriticalSection lock;
    std::uint32_t references = 0;
};

// One count per program, made on first use and kept while it runs.
KzDMProcessLocal<ResolutionState*> g_state{nullptr};
std::mutex g_stateLock;  // held only to make the state

ResolutionState& State() {
    std::lock_guard<std::mutex> hold(g_stateLock);
    ResolutionState*& state = g_state.Ref();
    if (state == nullptr) {
        state = new ResolutionState;
    }
    return *state;
}

constexpr UINT kPeriodMs = 1;

}  // namespace

void KzTimerResolution::Acquire() {
    ResolutionState& state = State();
    KzLock hold(state.lock);
    if (state.references++ == 0) {
        timeBeginPeriod(kPeriodMs);
    }
}

void KzTimerResolution::Release() {
    ResolutionState& state = State();
    KzLock hold(state.lock);
    if (state.references == 0) {
        return;
    }
    if (--state.references == 0) {
        // Under this lock: a thread of the table that acquires or releases
        // meanwhile waits at most the 100 ms that the table gives each
        // thread, and the table takes no lock of ours while it waits.
        KzThreadManager::DestroyAll();
        timeEndPeriod(kPeriodMs);
    }
}
