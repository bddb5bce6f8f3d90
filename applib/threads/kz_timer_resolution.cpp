#include "applib/threads/kz_timer_resolution.h"

#include <atomic>

#include "applib/support/kz_locks.h"
#include "applib/threads/kz_thread_manager.h"
#include "platform/win32/mm_time.h"

namespace {

struct ResolutionState {
    KzCriticalSection lock;
    std::uint32_t references = 0;
};

// One count per program (each has its own copy of the module), made on first
// use and kept while it runs; a copy that is unloaded frees it (FreeState).
std::atomic<ResolutionState*> g_state{nullptr};

ResolutionState& State() {
    static ResolutionState* const state = [] {
        auto* made = new ResolutionState;
        g_state.store(made);
        return made;
    }();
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

void KzTimerResolution::FreeState() {
    delete g_state.exchange(nullptr);
}
