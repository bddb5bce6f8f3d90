// Per-thread kernel state: created on a simulated thread's first kernel call
// (per fiber, fiber_local.h).
#include "platform/kernel/thread_state.h"

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/fiber_local.h"
#include "platform/kernel/list.h"
#include "platform/ob/object.h"

KzThreadState::KzThreadState() {
    waiter.thread = this;
    InitializeListHead(&mutants);
}

KzThreadState::~KzThreadState() {
    // A thread that ends still owning mutants abandons them, so no waiter
    // waits for an owner that is gone (user threads do this at their end).
    KzRundownMutantsOf(this);
    // A thread object made on demand for a thread the stand-in did not create
    // lives as long as the thread.
    if (ownsThreadObject && thread != nullptr) {
        ObDereferenceObject(thread);
    }
}

namespace {

KzFiberLocal<KzThreadState> g_state;

}  // namespace

KzThreadState* KzCurrentThreadState() {
    return &g_state.Get();
}
